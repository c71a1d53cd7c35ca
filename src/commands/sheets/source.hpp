#pragma once
// Walking the rows of a delimited file or of a workbook sheet's used range, with the reading commands' errors.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/sheets/cells.hpp"
#include "commands/sheets/csv_parts.hpp"

namespace varnok::sheets {

struct RowVisitor {
  // A delimited record: its first `count` fields. Return false to stop reading early.
  std::function<bool(const std::vector<std::string_view>& fields, std::size_t count)> record;
  // A row of the used range, `width` cells.
  std::function<bool(std::span<const WbCell> cells)> wb_row;
  // Called once before the rows of a workbook sheet with the number of rows of its used range.
  std::function<void(std::uint64_t)> wb_height;
  // The most rows of a workbook sheet the caller takes, when it takes a head only: the reader may then stop
  // after them and take the height from what the file states.
  std::optional<std::uint64_t> wb_row_limit;
  // Set by a caller that reads every row and can forget them: a workbook reader may then hand out rows in one
  // pass over the range the sheet states, and calls this before it hands them out again from the top when the
  // cells do not bear the range out. `wb_height` then is the stated range's height, which the rows may fall
  // short of or pass.
  std::function<void()> wb_restart;
  // Called once before the records of a delimited file with the delimiter it is read with.
  std::function<void(char)> on_delimiter;
};

// Largest sheet file read (the readers stream, so this bounds time rather than memory).
inline constexpr std::uint64_t kSheetFileMaxBytes = 2048ull * 1024 * 1024;

// Empty when the path names a regular file within kSheetFileMaxBytes, else why not ("not a regular file",
// "Is a directory (os error 21)", "file too large (limit 2048 MiB)", or the open error).
std::string sheet_file_problem(const std::string& path);

// Checks the path exists, then reads it; gives the sheet name ("csv" for delimited text).
Result<std::string> walk_sheet(const std::string& path, const std::optional<std::string>& sheet, const RowVisitor& v);

// The line of a query that names a column the header lacks: the header's columns, its row and the delimiter
// it was split on (none for a workbook sheet).
std::string missing_column_error(const std::string& name, const std::vector<std::string>& header,
                                 std::optional<char> delimiter);

// The hints of a delimited file's columns from its first kHintRows data records, read from the parts in order.
std::vector<CellHint> part_hints(const CsvParts& parts, char delimiter);

// Holds the first data rows of a sheet (kHintRows at most) until their columns' hints are known, then hands
// them and every later row on: `decided` first, then `record` or `wb_row` for each row in order.
class HintedRows {
 public:
  std::function<void(const std::vector<CellHint>&)> decided;
  std::function<void(const std::vector<std::string_view>& fields, std::size_t count)> record;
  std::function<void(std::span<const WbCell> cells)> wb_row;
  char delimiter = ',';

  void take_record(const std::vector<std::string_view>& fields, std::size_t count);
  void take_wb(std::span<const WbCell> cells);
  // Decides with what is held, if not yet, and hands the held rows on.
  void finish();
  void reset();

 private:
  void vote(std::size_t column, std::string_view text);
  void decide();
  std::vector<ColumnVotes> votes_;
  std::vector<std::vector<std::string>> held_texts_;
  std::vector<std::vector<WbCell>> held_cells_;
  bool done_ = false;
};

// Lazily classified cells of one data row, so a query classifies only the columns it looks at.
class LazyRow {
 public:
  void reset_text(const std::vector<std::string_view>* fields, std::size_t count);
  void reset_wb(std::span<const WbCell> cells);
  // The columns' hints, kept by the caller for as long as the row is used; none: every column's default.
  void set_hints(const std::vector<CellHint>* hints) { hints_ = hints; }
  CellHint hint(std::size_t i) const { return hints_ && i < hints_->size() ? (*hints_)[i] : CellHint{}; }
  // The cell's date as days since 1899-12-30, when it is a date.
  bool date(std::size_t i, double& serial);
  std::size_t size() const { return size_; }
  const SheetCell& at(std::size_t i);
  std::string text(std::size_t i);  // the cell's text as held in rows mode

  // What an aggregate or an ordering test needs of a cell, without copying the text of a delimited field.
  struct Value {
    bool empty = true;  // trimmed text empty and no number
    std::optional<double> number;
    std::string_view text;  // as written (empty when `empty`)
  };
  const Value& value(std::size_t i);
  // The field as written, for a delimited record; the cell's text for a workbook row.
  std::string_view raw(std::size_t i) { return fields_ ? (*fields_)[i] : std::string_view(at(i).text); }

 private:
  void grow(std::size_t n);
  const std::vector<std::string_view>* fields_ = nullptr;
  std::span<const WbCell> wb_;
  std::size_t size_ = 0;
  std::vector<SheetCell> cells_;
  std::vector<std::uint32_t> stamp_;
  std::vector<Value> values_;
  std::vector<std::uint32_t> value_stamp_;
  const std::vector<CellHint>* hints_ = nullptr;
  std::uint32_t gen_ = 1;
};

}  // namespace varnok::sheets
