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
void append_csv_record(std::string& out, const std::vector<std::string>& fields, std::size_t width,
                       char delimiter = ',');

Result<std::string> write_csv_cells(const std::string& path, const std::optional<SheetRows>& rows,
                                    const std::optional<std::vector<CellEdit>>& cells,
                                    const std::optional<std::string>& start_cell, bool append = false);

// Mode "append": the rows go after the last record that holds anything, from the start cell's column. With rows
// alone the file keeps every byte it has and gains lines at its end in its own delimiter, quoting and line end.
Result<std::string> append_csv_rows(const std::string& path, const std::optional<SheetRows>& rows,
                                    const std::optional<std::vector<CellEdit>>& cells,
                                    const std::optional<std::string>& start_cell);

}  // namespace varnok::sheets
