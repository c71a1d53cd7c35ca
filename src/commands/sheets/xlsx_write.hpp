#pragma once
// Typed cell writing into XLSX workbooks, new or existing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/sheets.hpp"
#include "commands/sheets/edit.hpp"

namespace varnok::sheets {

// Days from 1970-01-01 in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
// Stores a text as a formula, boolean, date, number or text.
void set_cell_from_text(EditSheet& sheet, std::uint32_t col, std::uint32_t row, std::string_view text);

Result<std::string> write_xlsx_cells(const std::string& path, const std::optional<std::string>& sheet,
                                     const std::optional<Rows>& rows, const std::optional<std::vector<CellEdit>>& cells,
                                     const std::optional<std::string>& start_cell,
                                     const std::optional<std::string>& mode);

}  // namespace varnok::sheets
