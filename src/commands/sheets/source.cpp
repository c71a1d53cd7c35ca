/*
 * Feeds rows to the reading commands and classifies their cells no sooner than needed. walk_sheet
 * picks the reader by file format and passes each row to the visitor's callbacks. A LazyRow is
 * then pointed at one row at a time and classifies a cell when it is first asked for. Column
 * hints, which steer that classification, come from votes over the first rows: part_hints reads
 * them from the file's parts, while HintedRows holds streamed rows back until the vote is decided.
 */
#include "commands/sheets/source.hpp"

#include <filesystem>

#include "commands/sheets/csv.hpp"
#include "commands/sheets/csv_parts.hpp"
#include "commands/sheets/workbook.hpp"
#include "core/regular_file.hpp"

namespace varnok::sheets {

std::string sheet_file_problem(const std::string& path) {
  RegularFile file;
  if (auto ec = open_regular_file(path, kSheetFileMaxBytes, file)) return file_limit_detail(ec, kSheetFileMaxBytes);
  return {};
}

Result<std::string> walk_sheet(const std::string& path, const std::optional<std::string>& sheet, const RowVisitor& v) {
  // Checked first, because system calls end a path at its first NUL and would look at a different,
  // shorter name.
  if (path_has_nul(path)) return fail(kNulInPathError);
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return fail("file_not_found: " + path);
  if (sheet_format_of(path) == SheetFormat::DelimitedText) {
    CsvReader reader;
    if (auto err = reader.open(path); !err.empty()) return fail("Failed to open csv " + path + ": " + err);
    if (v.on_delimiter) v.on_delimiter(reader.delimiter());
    std::vector<std::string_view> fields;
    std::size_t count = 0;
    // The same vector is refilled for each record, so a visitor must copy what it wants to keep.
    while (reader.next(fields, count))
      if (!v.record(fields, count)) return std::string("csv");
    // The loop ends the same way at the end of the file and on a read error, so the error is asked
    // for afterwards. A visitor that stops early skips this and gets the name.
    if (!reader.error().empty()) return fail("Failed to read csv row: " + reader.error());
    return std::string("csv");
  }
  if (auto problem = sheet_file_problem(path); !problem.empty())
    return fail("Failed to open spreadsheet " + path + ": " + problem);
  auto book = open_workbook(path);
  if (!book) return fail("Failed to open spreadsheet " + path + ": " + book.error().line);
  auto name = select_sheet((*book)->sheet_names(), sheet);
  if (!name) return name;
  auto height = [&](std::uint64_t h) {
    if (v.wb_height) v.wb_height(h);
  };
  auto row = [&](std::span<const WbCell> cells) { return v.wb_row(cells); };
  // A row limit takes precedence over a restart callback when both are set.
  auto streamed = v.wb_row_limit ? (*book)->stream_head(*name, *v.wb_row_limit, height, row)
                  : v.wb_restart ? (*book)->stream_sheet_once(*name, v.wb_restart, height, row)
                                 : (*book)->stream_sheet(*name, height, row);
  if (!streamed) return fail("Failed to read sheet '" + *name + "': " + streamed.error().line);
  return *name;
}

// Keeps a pointer to the caller's fields, not a copy, so they must stay in place until the next
// reset.
void LazyRow::reset_text(const std::vector<std::string_view>* fields, std::size_t count) {
  fields_ = fields;
  wb_ = {};
  size_ = count;
  grow(count);
  // Moving to a new generation makes every cached cell stale at once, with no clearing: a cell
  // stamped 7 is classified again when the generation is 8.
  ++gen_;
}

void LazyRow::reset_wb(std::span<const WbCell> cells) {
  fields_ = nullptr;
  wb_ = cells;
  size_ = cells.size();
  grow(size_);
  ++gen_;
}

// The reference points into a reused slot: the next reset and read of that column overwrite it.
const SheetCell& LazyRow::at(std::size_t i) {
  if (stamp_[i] != gen_) {
    if (fields_)
      cell_from_text((*fields_)[i], cells_[i], hint(i));
    else
      cell_from_workbook(wb_[i], cells_[i], hint(i));
    stamp_[i] = gen_;
  }
  return cells_[i];
}

std::string LazyRow::text(std::size_t i) { return at(i).text; }

// Never shrinks, so the slots are reused from row to row. New stamps are 0, which differs from the
// starting generation of 1, so new slots count as not yet classified.
void LazyRow::grow(std::size_t n) {
  if (cells_.size() >= n) return;
  cells_.resize(n);
  stamp_.resize(n, 0);
  values_.resize(n);
  value_stamp_.resize(n, 0);
}

const LazyRow::Value& LazyRow::value(std::size_t i) {
  Value& v = values_[i];
  if (value_stamp_[i] == gen_) return v;
  value_stamp_[i] = gen_;
  // A delimited field that has not been classified is judged here without building its cell, which
  // spares a copy of the text. If at() has already done the work for this row, its cell is used
  // instead.
  if (fields_ && stamp_[i] != gen_) {
    double x = 0;
    const std::string_view text = (*fields_)[i];
    const TextKind kind = classify_text(text, x, hint(i));
    v.empty = kind == TextKind::Empty;
    v.number = kind == TextKind::Number ? std::optional<double>(x) : std::nullopt;
    v.text = v.empty ? std::string_view() : text;
    return v;
  }
  const SheetCell& c = at(i);
  v.empty = c.empty();
  v.number = c.number;
  v.text = c.text;
  return v;
}

bool LazyRow::date(std::size_t i, double& serial) {
  // A workbook date cell already holds its number, so it is converted directly; other cells go
  // through classification and their column's hint.
  if (!fields_ && wb_[i].kind == WbCell::Kind::DateTime) {
    serial = workbook_date_serial(wb_[i].number);
    return true;
  }
  return cell_date(at(i), hint(i), serial);
}

std::string missing_column_error(const std::string& name, const std::vector<std::string>& header,
                                 std::optional<char> delimiter) {
  std::string line = "column_not_found: '" + name + "' is not a column of the header (row 1";
  if (delimiter) {
    line += ", split on ";
    // A tab is named in words, as it would not show between quotes; a semicolon reads: split on
    // ';'.
    line += *delimiter == '\t' ? std::string("tabs") : "'" + std::string(1, *delimiter) + "'";
  }
  line += "), whose columns are: ";
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (i) line += ", ";
    line += "'" + header[i] + "'";
  }
  if (header.empty()) line += "none";
  return line;
}

std::vector<CellHint> part_hints(const CsvParts& parts, char delimiter) {
  std::vector<ColumnVotes> votes(parts.header.size());
  std::size_t rows = 0;
  CsvReader reader;
  std::vector<std::string_view> fields;
  std::size_t count = 0;
  for (const auto& range : parts.ranges) {
    reader.open_range(parts.file.fd(), range.begin, range.end, parts.delimiter);
    // The row count is tested before the next record is read, and it runs on across parts, so the
    // limit holds for the file and not for each part.
    while (rows < kHintRows && reader.next(fields, count)) {
      ++rows;
      // A record wider than the header gets votes for its extra columns too.
      if (votes.size() < count) votes.resize(count);
      for (std::size_t i = 0; i < count; ++i) votes[i].add(fields[i]);
    }
    if (rows >= kHintRows) break;
  }
  std::vector<CellHint> hints;
  for (const auto& v : votes) hints.push_back(v.decide(delimiter));
  return hints;
}

void HintedRows::vote(std::size_t column, std::string_view text) {
  // Grows to fit the column: a vote for column 4 with 2 columns known makes 5.
  if (votes_.size() <= column) votes_.resize(column + 1);
  votes_[column].add(text);
}

void HintedRows::take_record(const std::vector<std::string_view>& fields, std::size_t count) {
  if (done_) {
    record(fields, count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) vote(i, fields[i]);
  // Copied into owned strings, because the caller's views are refilled with the next record while
  // these rows wait.
  held_texts_.emplace_back(fields.begin(), fields.begin() + static_cast<long>(count));
  if (held_texts_.size() >= kHintRows) finish();
}

void HintedRows::take_wb(std::span<const WbCell> cells) {
  if (done_) {
    wb_row(cells);
    return;
  }
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (cells[i].kind == WbCell::Kind::Text) vote(i, cells[i].text);
  held_cells_.emplace_back(cells.begin(), cells.end());
  if (held_cells_.size() >= kHintRows) finish();
}

void HintedRows::decide() {
  std::vector<CellHint> hints;
  for (const auto& v : votes_) hints.push_back(v.decide(delimiter));
  done_ = true;
  if (decided) decided(hints);
}

// Has to be called after the last row as well: a sheet with fewer than kHintRows data rows never
// fills the hold, and its rows would not be handed on. Further calls do nothing until a reset.
void HintedRows::finish() {
  if (done_) return;
  decide();
  std::vector<std::string_view> fields;
  for (const auto& texts : held_texts_) {
    // These views point into the held strings, so the hold is cleared only after every row has
    // been handed on.
    fields.assign(texts.begin(), texts.end());
    record(fields, fields.size());
  }
  for (const auto& cells : held_cells_) wb_row(cells);
  held_texts_.clear();
  held_cells_.clear();
}

// Makes ready for the rows to come again from the top: they are held and voted on anew, and
// `decided` is called a second time. The callbacks and the delimiter stay set.
void HintedRows::reset() {
  votes_.clear();
  held_texts_.clear();
  held_cells_.clear();
  done_ = false;
}

}  // namespace varnok::sheets
