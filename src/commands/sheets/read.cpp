/*
 * Turns the rows of a delimited file or a workbook sheet into one encoded JSON answer. The lambdas
 * handed to walk_sheet share the local counters and the row array: each row passes through one of
 * them, and the totals are put into the answer once the walk has ended. A row limit bounds the
 * rows kept, but for delimited text it does not shorten the walk.
 */
#include "commands/sheets.hpp"
#include "commands/sheets/internal.hpp"
#include "commands/sheets/source.hpp"
#include "platform/paths.hpp"

namespace varnok::sheets {

Result<std::string> read_sheet_text(const std::string& path, const std::optional<std::string>& sheet,
                                    std::optional<std::size_t> max_rows) {
  Json rows = Json::array();
  std::uint64_t total = 0;
  std::size_t col_count = 0;
  std::uint64_t pending = 0;
  auto room = [&] { return !max_rows || rows.size() < *max_rows; };
  std::optional<char> delimiter;
  RowVisitor v;
  v.on_delimiter = [&](char d) { delimiter = d; };
  v.record = [&](const std::vector<std::string_view>& fields, std::size_t count) {
    // Counted before the limit is tested, and the lambda keeps returning true, so the total covers
    // every record: 10 records under a limit of 3 give 3 rows and a total of 10.
    ++total;
    if (room()) {
      Json row = Json::array();
      for (std::size_t i = 0; i < count; ++i) row.push_back(std::string(fields[i]));
      col_count = std::max(col_count, count);
      rows.push_back(std::move(row));
    }
    return true;
  };
  v.wb_height = [&](std::uint64_t h) { total = h; };
  // A limit lets a workbook reader stop after the head; the total of a large XLSX sheet then is the range its
  // file states, where the first rows agree with it.
  if (max_rows) v.wb_row_limit = *max_rows;
  v.wb_row = [&](std::span<const WbCell> cells) {
    if (!room()) return false;
    Json row = Json::array();
    for (const auto& c : cells) {
      // Counts only cells of rows that are kept, so the note below does not speak of cells past
      // the limit.
      pending += c.kind == WbCell::Kind::Error && c.text == kNeedsRecalculation;
      row.push_back(workbook_cell_text(c));
    }
    // The widest row kept sets the count; shorter rows are not padded to it.
    col_count = std::max(col_count, cells.size());
    rows.push_back(std::move(row));
    return true;
  };
  auto name = walk_sheet(path, sheet, v);
  if (!name) return std::unexpected(name.error());
  Json out = Json::object();
  out["col_count"] = col_count;
  if (delimiter) out["delimiter"] = std::string(1, *delimiter);
  if (pending) {
    out["needs_recalculation"] = pending;
    out["note"] = std::string("Cells shown as ") + kNeedsRecalculation +
                  " hold formulas whose results the file does not hold; they are computed when the workbook is "
                  "opened and recalculated in a spreadsheet program.";
  }
  out["path"] = path;
  out["row_count"] = rows.size();
  out["rows"] = std::move(rows);
  out["sheet"] = *name;
  out["total_rows"] = total;
  // Strictly greater: 3 rows under a limit of 3 are complete, 4 are cut.
  out["truncated"] = max_rows ? total > *max_rows : false;
  return encode(out);
}

Result<Answer> sheet_read(const SheetReadArgs& a) {
  std::optional<std::size_t> limit;
  if (a.max_rows) limit = a.max_rows->value;
  auto r = read_sheet_text(expand_tilde(a.path), a.sheet, limit);
  if (!r) return std::unexpected(r.error());
  return Answer(*r);
}

}  // namespace varnok::sheets
