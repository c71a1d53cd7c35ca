#pragma once
// Readers of XLSX, XLSB, XLS and ODS workbooks: sheet names in order and a sheet's used range as typed cells.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// Receives the cells of one sheet in file order. Answers empty to go on, else the message that ends reading
// (kStopReading when the caller has seen enough, which is no failure).
class CellSink {
 public:
  virtual ~CellSink() = default;
  virtual std::string cell(std::uint32_t row, std::uint32_t col, WbCell&& cell) = 0;
};
inline const std::string kStopReading = "\x01stop";

// SheetData as a sink.
class SheetDataSink : public CellSink {
 public:
  explicit SheetDataSink(SheetData& data) : data_(data) {}
  std::string cell(std::uint32_t row, std::uint32_t col, WbCell&& cell) override;

 private:
  SheetData& data_;
};

// First pass of a streamed sheet: the used range, with the same limits and messages as SheetData, and whether
// the cells came in order (row by row, left to right, each once), which the second pass needs.
class SheetBounds : public CellSink {
 public:
  // The bounds a file states for itself, taken as found.
  static SheetBounds stated(const CellRange& range);
  std::string cell(std::uint32_t row, std::uint32_t col, WbCell&& cell) override;
  bool empty() const { return cells_ == 0; }
  bool in_order() const { return in_order_; }
  std::uint64_t height() const { return empty() ? 0 : std::uint64_t{last_row_} - first_row_ + 1; }
  std::uint32_t first_row() const { return first_row_; }
  std::uint32_t first_col() const { return first_col_; }
  std::uint32_t width() const { return empty() ? 0 : last_col_ - first_col_ + 1; }
  std::uint32_t last_col() const { return last_col_; }

 private:
  std::uint32_t first_row_ = UINT32_MAX, last_row_ = 0, first_col_ = UINT32_MAX, last_col_ = 0;
  std::uint32_t prev_row_ = 0, prev_col_ = 0;
  std::uint64_t cells_ = 0;
  bool in_order_ = true;
};

using RowFn = std::function<bool(std::span<const WbCell>)>;

// Second pass: hands the rows of the used range to `row`, empty rows between included, one row in memory.
class RowAssembler : public CellSink {
 public:
  RowAssembler(const SheetBounds& bounds, const RowFn& row);
  std::string cell(std::uint32_t row, std::uint32_t col, WbCell&& cell) override;
  // Hands over the last row; false when the caller stopped.
  bool finish();

 private:
  bool emit();
  const RowFn& row_fn_;
  std::uint32_t first_col_;
  std::vector<WbCell> cells_;
  std::uint32_t cur_ = 0, next_ = 0;
  bool stopped_ = false;
};

// Where the named sheet stands in `names` (exact match), or the readers' "not found" message.
Result<std::size_t> sheet_position(const std::vector<std::string>& names, const std::string& name);

class WorkbookReader {
 public:
  virtual ~WorkbookReader() = default;
  virtual const std::vector<std::string>& sheet_names() const = 0;
  virtual Result<SheetData> read_sheet(const std::string& name) = 0;
  // Calls `height` with the used range's number of rows, then `row` for each of its rows until it answers
  // false. Errors are the reader's messages. This one loads the sheet whole; streaming readers override it.
  virtual Result<void> stream_sheet(const std::string& name, const std::function<void(std::uint64_t)>& height,
                                    const RowFn& row);
  // The same for a caller that takes at most `limit` rows. A reader may then stop once it has them and take
  // the height from what the file states, so the rows below the head cost nothing.
  virtual Result<void> stream_head(const std::string& name, std::uint64_t limit,
                                   const std::function<void(std::uint64_t)>& height, const RowFn& row) {
    (void)limit;
    return stream_sheet(name, height, row);
  }
  // The same for a caller that reads to the end and can start over: a reader may hand out rows before it
  // knows the range for sure, and calls `restart` before it hands them out again from the top.
  virtual Result<void> stream_sheet_once(const std::string& name, const std::function<void()>& restart,
                                         const std::function<void(std::uint64_t)>& height, const RowFn& row) {
    (void)restart;
    return stream_sheet(name, height, row);
  }
};

// Two passes of `parse` (which feeds a sink the sheet's cells): the bounds, then the rows. Cells out of order
// fall back to `whole`, which loads the sheet. `quick`, when given, may find the bounds more cheaply than a
// parse; it answers false when it cannot (the parse then finds them).
Result<void> stream_in_two_passes(const std::function<Result<void>(CellSink&)>& parse,
                                  const std::function<bool(SheetBounds&)>& quick,
                                  const std::function<Result<SheetData>()>& whole,
                                  const std::function<void(std::uint64_t)>& height, const RowFn& row);

// A whole sheet in one pass of `parse_stated`, its rows cut to the range `stated` gives (asked at the first
// cell, so it must be known by then). The rows are the ones stream_in_two_passes gives whenever the first
// cell is on the stated first row, no cell lies left or right of the range or out of order, and the cells'
// leftmost and rightmost columns are the range's: rows go from the first cell's to the last cell's, so
// `height`, the stated one, may count more or fewer. Nothing is handed out before the first row is whole,
// and a first row that does not reach both of the range's edges ends the pass there. Otherwise, once a row
// is out, `restart` is called; the sheet is then read as stream_in_two_passes reads it with `parse`, `quick`
// and `whole`, without the count where the first pass got to the end and so knows the cells' bounds. A caller
// that stops early costs a count of the range, to learn whether the rows it took were cut right.
Result<void> stream_in_one_pass(const std::function<Result<void>(CellSink&)>& parse_stated,
                                const std::function<std::optional<CellRange>()>& stated,
                                const std::function<Result<void>(CellSink&)>& parse,
                                const std::function<bool(SheetBounds&)>& quick,
                                const std::function<Result<SheetData>()>& whole,
                                const std::function<void()>& restart,
                                const std::function<void(std::uint64_t)>& height, const RowFn& row);

// What a reader gives a head read.
struct HeadParse {
  // One pass over the sheet's cells, meant to end early. Its cells may lack what `fill` gives them later.
  std::function<Result<void>(CellSink&)> head;
  // Asked after `head`: the range the file states for the sheet, if any.
  std::function<std::optional<CellRange>()> stated;
  // Asked after `head`: false when its cells cannot be taken as they are, which sends the read to
  // stream_in_two_passes.
  std::function<bool()> settle;
  std::function<void(WbCell&)> fill;
  // Whether a stated range the head agrees with is taken; else the range is always counted.
  bool take_stated = true;
  // As stream_in_two_passes takes them.
  std::function<Result<void>(CellSink&)> parse;
  std::function<bool(SheetBounds&)> quick;
  std::function<Result<SheetData>()> whole;
};

// A head read in one pass, its cells held until the range is known. When the sheet ends within the head, the
// held cells give the range. Else the stated range is taken, when `take_stated` and the head agrees with it:
// the head's first row and its leftmost and rightmost columns are the range's edges, and neither a head cell
// nor the cell after the head lies outside it. The height and width are then the stated ones, whatever lies
// below the head. Otherwise the range is counted as stream_in_two_passes counts it, and the head is not
// parsed again.
Result<void> stream_head_in_one_pass(const HeadParse& parts, std::uint64_t limit,
                                     const std::function<void(std::uint64_t)>& height, const RowFn& row);

// The reader's own message on failure ("Cannot detect file format" when no format opens the file).
Result<std::unique_ptr<WorkbookReader>> open_workbook(const std::string& path);

// Why a workbook that a password encrypts cannot be read.
inline constexpr const char* kPasswordProtected =
    "the workbook is protected by a password; remove the password in a spreadsheet program and save it again";

Result<std::unique_ptr<WorkbookReader>> open_xlsx(const std::string& path);
Result<std::unique_ptr<WorkbookReader>> open_xlsb(const std::string& path);
Result<std::unique_ptr<WorkbookReader>> open_xls(const std::string& path);
Result<std::unique_ptr<WorkbookReader>> open_ods(const std::string& path);

}  // namespace varnok::sheets
