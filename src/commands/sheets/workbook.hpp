#pragma once
// Readers of XLSX, XLSB, XLS and ODS workbooks: sheet names in order and a sheet's used range as typed cells.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "commands/sheets/cells.hpp"

namespace varnok::sheets {

// The cells of one sheet that hold a value, kept sparse so that a stray far-away cell costs nothing.
class SheetData {
 public:
  // Errors (as a message) when the sheet grows past the cell budget.
  Result<void> add(std::uint32_t row, std::uint32_t col, WbCell&& cell);
  void finish();
  bool empty() const { return rows_.empty(); }
  std::uint64_t height() const { return empty() ? 0 : std::uint64_t{last_row_} - first_row_ + 1; }
  std::uint32_t width() const { return empty() ? 0 : last_col_ - first_col_ + 1; }
  // Calls `row` for each row of the used range, top to bottom, with `width()` cells; stops when it returns false.
  void for_each_row(const std::function<bool(std::span<const WbCell>)>& row) const;

 private:
  struct Row {
    std::uint32_t number;
    std::vector<std::pair<std::uint32_t, WbCell>> cells;
  };
  std::vector<Row> rows_;
  std::uint32_t first_row_ = UINT32_MAX, last_row_ = 0, first_col_ = UINT32_MAX, last_col_ = 0;
  std::uint64_t cells_ = 0;
  bool sorted_ = true;
};

// Where the named sheet stands in `names` (exact match), or the readers' "not found" message.
Result<std::size_t> sheet_position(const std::vector<std::string>& names, const std::string& name);

class WorkbookReader {
 public:
  virtual ~WorkbookReader() = default;
  virtual const std::vector<std::string>& sheet_names() const = 0;
  virtual Result<SheetData> read_sheet(const std::string& name) = 0;
};

// The reader's own message on failure ("Cannot detect file format" when no format opens the file).
Result<std::unique_ptr<WorkbookReader>> open_workbook(const std::string& path);

Result<std::unique_ptr<WorkbookReader>> open_xlsx(const std::string& path);
Result<std::unique_ptr<WorkbookReader>> open_xlsb(const std::string& path);
Result<std::unique_ptr<WorkbookReader>> open_xls(const std::string& path);
Result<std::unique_ptr<WorkbookReader>> open_ods(const std::string& path);

}  // namespace varnok::sheets
