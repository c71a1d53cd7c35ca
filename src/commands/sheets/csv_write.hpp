#pragma once
// Writing rows and single cells into delimited text files.
#include <optional>
#include <string>
#include <vector>

#include "commands/sheets.hpp"

namespace varnok::sheets {

using Grid = std::vector<std::vector<std::string>>;
void place_grid_cell(std::uint32_t col, std::uint32_t row, std::string text, Grid& grid);
// One record: fields quoted only where needed, a lone empty field as "".
void append_csv_record(std::string& out, const std::vector<std::string>& fields, std::size_t width);

Result<std::string> write_csv_cells(const std::string& path, const std::optional<SheetRows>& rows,
                                    const std::optional<std::vector<CellEdit>>& cells,
                                    const std::optional<std::string>& start_cell);

}  // namespace varnok::sheets
