#pragma once
// Typed cell writing into XLSX workbooks, new or existing.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/sheets.hpp"
#include "commands/sheets/edit.hpp"
#include "commands/sheets/recalc.hpp"

namespace varnok::sheets {

// Days from 1970-01-01 in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
// What a text becomes in a cell: `text` is the text as sent for Text, the formula without "=" for Formula
// (both views into the argument); `number` holds a Number, a Date's serial or a Bool as 0/1. The empty text
// is Blank: no value at all, so spreadsheet programs do not count the cell as filled.
struct CellValue {
  enum class Kind : std::uint8_t { Text, Formula, Bool, Date, Number, Blank };
  Kind kind = Kind::Text;
  double number = 0;
  std::string_view text;
};
// In a 1904 workbook a date's serial counts from 1904-01-01; an earlier date stays text there.
CellValue classify_cell_text(std::string_view text, bool date1904 = false);
// Stores a text as a formula, boolean, date, number or text.
void set_cell_from_text(EditSheet& sheet, std::uint32_t col, std::uint32_t row, std::string_view text);

// The cells of one write, checked before anything is touched: the block of rows from the start cell, and the
// single cells sorted by row and column (two writes to one cell in their given order).
struct PlannedEdit {
  std::uint32_t row, col;
  std::size_t order;
  std::string_view value;
};
struct WritePlan {
  const SheetRows* rows = nullptr;
  CellAddress start{1, 1};
  std::vector<PlannedEdit> edits;
  std::uint64_t written = 0;       // every text of every row plus every single cell
  std::optional<CellRange> used;   // the cells written; none when nothing is
};
// The checks in the editing writer's order: "rows_beyond_sheet_limits: …", then "bad_cell_ref: '…'".
Result<WritePlan> plan_write(const std::optional<SheetRows>& rows, const std::optional<std::vector<CellEdit>>& cells,
                             const std::optional<std::string>& start_cell);

// The planned rows that write something, in increasing order.
class PlanRows {
 public:
  explicit PlanRows(const WritePlan& plan);
  std::optional<std::uint32_t> next() const;
  struct Row {
    std::uint32_t number = 0;
    std::optional<RowRef> block;  // its first text goes to the start column
    std::span<const PlannedEdit> edits;
  };
  Row take();

 private:
  void skip_empty();
  const WritePlan& plan_;
  std::size_t block_ = 0, edit_ = 0;
};

// Has the sheet written streamed when the workbook is saved: the planned rows merged into it, every other row
// copied as it stands. False (nothing set) when the sheet's layout needs the whole-document writer.
Result<bool> stream_into_sheet(EditWorkbook& wb, EditSheet& sheet, const WritePlan& plan);

// A new workbook (one sheet Sheet1, then the named sheet when it has another name) streamed to the path; the
// answer and the errors are those of write_xlsx_cells in its "new" mode.
Result<std::string> stream_new_xlsx(const std::string& path, const std::optional<std::string>& sheet,
                                    const std::optional<SheetRows>& rows, const std::optional<std::vector<CellEdit>>& cells,
                                    const std::optional<std::string>& start_cell);

// Mode "append" places the rows after the last used row of the sheet. Formulas of a workbook that holds any
// get results fit for the new values (see recalc.hpp).
Result<std::string> write_xlsx_cells(const std::string& path, const std::optional<std::string>& sheet,
                                     const std::optional<SheetRows>& rows, const std::optional<std::vector<CellEdit>>& cells,
                                     const std::optional<std::string>& start_cell,
                                     const std::optional<std::string>& mode,
                                     FormulaPass pass = FormulaPass::Compute);

}  // namespace varnok::sheets
