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
// What a text becomes in a cell: `text` is the text as sent for Text, the formula without "=" for Formula
// (both views into the argument); `number` holds a Number, a Date's serial or a Bool as 0/1.
struct CellValue {
  enum class Kind : std::uint8_t { Text, Formula, Bool, Date, Number };
  Kind kind = Kind::Text;
  double number = 0;
  std::string_view text;
};
CellValue classify_cell_text(std::string_view text);
// Stores a text as a formula, boolean, date, number or text.
void set_cell_from_text(EditSheet& sheet, std::uint32_t col, std::uint32_t row, std::string_view text);

// A new workbook (one sheet Sheet1, then the named sheet when it has another name) streamed to the path; the
// answer and the errors are those of write_xlsx_cells in its "new" mode.
Result<std::string> stream_new_xlsx(const std::string& path, const std::optional<std::string>& sheet,
                                    const std::optional<SheetRows>& rows, const std::optional<std::vector<CellEdit>>& cells,
                                    const std::optional<std::string>& start_cell);

Result<std::string> write_xlsx_cells(const std::string& path, const std::optional<std::string>& sheet,
                                     const std::optional<SheetRows>& rows, const std::optional<std::vector<CellEdit>>& cells,
                                     const std::optional<std::string>& start_cell,
                                     const std::optional<std::string>& mode);

}  // namespace varnok::sheets
