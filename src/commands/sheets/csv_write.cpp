/*
 * Puts rows and single cells into a delimited text file by two routes. One reads the file into a
 * Grid, sets the new values and replaces the whole file; the other scans the file for its
 * delimiter, quoting, line end and record count, then adds finished lines at its end.
 * append_csv_rows takes the second when the file exists, holds a record and no single cells are
 * given, and otherwise hands over to write_csv_cells. Both lock an existing file before reading
 * it, so what they learned still holds when the new file is put in place.
 */
#include "commands/sheets/csv_write.hpp"

#include <cctype>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/sheets/cells.hpp"
#include "commands/sheets/csv.hpp"
#include "commands/sheets/csv_journal.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"

namespace varnok::sheets {

namespace {
// Padding makes the file rows x width fields; past this a single reference could ask for gigabytes.
constexpr std::uint64_t kMaxGridFields = 20'000'000;
}  // namespace

// Addresses count from 1, so a row or column of 0 must not come in. Rows stay ragged: C2 in an
// empty grid makes row 1 with no fields and row 2 with three.
void place_grid_cell(std::uint32_t col, std::uint32_t row, std::string text, Grid& grid) {
  if (grid.size() < row) grid.resize(row);
  auto& r = grid[row - 1];
  if (r.size() < col) r.resize(col);
  r[col - 1] = std::move(text);
}

// Short records are padded with empty fields: a alone at width 3 becomes a,, and a line feed.
// Fields beyond `width` are left out, so the caller passes the widest row.
void append_csv_record(std::string& out, const std::vector<std::string>& fields, std::size_t width, char delimiter) {
  // A bare line feed here would be a blank line, which csv_shape does not count as a record, so
  // later row numbers would shift.
  if (width == 1 && (fields.empty() || fields[0].empty())) {
    out += "\"\"\n";
    return;
  }
  for (std::size_t i = 0; i < width; ++i) {
    if (i) out += delimiter;
    if (i >= fields.size()) continue;
    const std::string& f = fields[i];
    bool quote = false;
    for (char c : f)
      if (c == delimiter || c == '"' || c == '\r' || c == '\n') {
        quote = true;
        break;
      }
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
}

Result<std::string> write_csv_cells(const std::string& path, const std::optional<SheetRows>& rows,
                                    const std::optional<std::vector<CellEdit>>& cells,
                                    const std::optional<std::string>& start_cell, bool append) {
  CellAddress start{1, 1};
  if (start_cell)
    if (auto a = parse_cell_ref(*start_cell)) start = *a;
  // Every reference is checked before the file is read or written.
  std::vector<CellAddress> refs;
  // refs[k] belongs to (*cells)[k], an order the placing loop below relies on.
  if (cells) {
    for (const auto& c : *cells) {
      auto a = parse_cell_ref(c.ref);
      if (!a) return fail("bad_cell_ref: '" + c.ref + "'");
      refs.push_back(*a);
    }
  }
  Grid grid;
  std::error_code ec;
  // Held until the new file is in place: no append runs into the file being read, and a dead one's tail is
  // cut off before the content is taken over.
  std::optional<CsvWriteLock> lock;
  // A new file: a tab for .tsv, else the comma; an existing one keeps the delimiter it is read with.
  char delimiter = ',';
  // Looking for a dot or a slash keeps a dot in a directory name from counting: in a.tsv/data the
  // last hit is the slash, so the comma stays.
  if (auto dot = path.find_last_of("./"); dot != std::string::npos && path[dot] == '.') {
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "tsv") delimiter = '\t';
  }
  // The existing content is kept whenever the file exists, so rows placed at a start cell do not lose the rest.
  if (std::filesystem::exists(std::filesystem::status(path, ec))) {
    auto taken = CsvWriteLock::take(path);
    if (!taken) return fail("Failed to open existing csv " + path + ": " + taken.error().line);
    // Moved to function scope, so the lock outlives this block and covers the replace near the
    // end.
    lock.emplace(std::move(*taken));
    CsvReader reader;
    // The settled size matters where the file may only be read: its dead tail is then still there
    // and must not be taken over.
    if (auto err = reader.open(path, lock->settled_size()); !err.empty())
      return fail("Failed to open existing csv " + path + ": " + err);
    delimiter = reader.delimiter();
    std::vector<std::string_view> fields;
    std::size_t count = 0;
    while (reader.next(fields, count)) grid.emplace_back(fields.begin(), fields.begin() + static_cast<long>(count));
    if (!reader.error().empty()) return fail("Failed to read existing csv row: " + reader.error());
  }
  if (append) {
    std::size_t last = grid.size();
    // Trailing records with nothing but empty fields count as free: of five records with the last
    // two empty, `last` ends at 3 and the new rows start at row 4.
    while (last > 0 && std::all_of(grid[last - 1].begin(), grid[last - 1].end(), [](const auto& f) { return f.empty(); }))
      --last;
    // The clamp keeps the cast within 32 bits; one past the last row is enough for the size check
    // below to refuse a row that holds cells.
    start.row = static_cast<std::uint32_t>(std::min<std::size_t>(last + 1, kMaxRows + std::size_t{1}));
  }
  // The final extent is worked out before the grid grows, so a far-off reference is refused
  // without allocating for it.
  std::uint64_t height = grid.size(), width = 0;
  for (const auto& r : grid) width = std::max<std::uint64_t>(width, r.size());
  if (rows)
    for (std::size_t i = 0; i < rows->size(); ++i)
      if (!(*rows)[i].empty()) {
        // Empty rows place no cells and so add nothing here. From C4, a second row of two values
        // gives height 5 and width 4.
        height = std::max<std::uint64_t>(height, start.row + i);
        width = std::max<std::uint64_t>(width, start.col + (*rows)[i].size() - 1);
      }
  for (const auto& a : refs) {
    height = std::max<std::uint64_t>(height, a.row);
    width = std::max<std::uint64_t>(width, a.col);
  }
  if (height > kMaxRows || width > kMaxCols || height * width > kMaxGridFields)
    return fail("csv_too_large: the written file would hold " + std::to_string(height) + " rows of " +
                std::to_string(width) + " fields; at most " + std::to_string(kMaxGridFields) +
                " fields are written");

  if (rows)
    for (std::size_t i = 0; i < rows->size(); ++i)
      for (std::size_t j = 0; j < (*rows)[i].size(); ++j)
        place_grid_cell(static_cast<std::uint32_t>(start.col + j), static_cast<std::uint32_t>(start.row + i),
                        std::string((*rows)[i][j]), grid);
  // Cells go in after the rows, so where both name one address the cell's value wins.
  if (cells)
    for (std::size_t k = 0; k < cells->size(); ++k) place_grid_cell(refs[k].col, refs[k].row, (*cells)[k].value, grid);

  // The widest row sets the width of the whole file; shorter records, old ones included, are
  // padded to it.
  std::size_t w = 0;
  for (const auto& r : grid) w = std::max(w, r.size());
  std::string out;
  std::uint64_t written = 0;
  for (const auto& r : grid) {
    append_csv_record(out, r, w, delimiter);
    // Counts the non-empty fields of the whole new file, kept ones too, not just those given in
    // this call.
    for (const auto& f : r) written += !f.empty();
  }
  if (auto err = write_file_atomic(path, out)) return fail("Failed to create csv " + path + ": " + io_error_detail(err));

  std::uint64_t given = rows ? rows->size() : 0;
  Json o = Json::object();
  o["format"] = "csv";
  o["message"] = "Wrote " + std::to_string(grid.size()) + " row(s) to " + path + ".";
  o["mode"] = "new";
  if (append) {
    o["appended_at"] = column_name(start.col) + std::to_string(start.row);
    o["mode"] = "append";
    o["message"] = "Appended " + std::to_string(given) + " row(s) to " + path + " from row " +
                   std::to_string(start.row) + ".";
  }
  o["path"] = path;
  o["status"] = "saved";
  o["written_cells"] = written;
  // Empty rows at the end of the input never reach the grid, so its size can be below the number
  // given.
  o["written_rows"] = std::max<std::uint64_t>(grid.size(), given);
  return encode(o);
}

namespace {

// How an existing delimited file is written, told by one pass over it.
struct CsvShape {
  char delimiter = ',';
  std::string line_end = "\n";
  bool quote_all = false;      // every field of the first record is quoted
  std::size_t width = 0;       // fields of the first record
  std::uint64_t records = 0;   // records up to the last one that is not a blank line
  std::uint64_t size = 0;
  bool ends_with_line_end = true;
  bool open_quote = false;     // the file ends inside a quoted field
};

// The file is streamed in blocks with the parser state carried across them, so a quoted field may
// span two blocks. The caller must hold the write lock, or the size and record count could be
// stale by the time of the append.
Result<CsvShape> csv_shape(const std::string& path) {
  CsvShape shape;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(os_error_detail(errno));
  struct stat st {};
  if (::fstat(::fileno(f), &st) != 0) {
    // Saved first, because fclose may change errno.
    const int e = errno;
    std::fclose(f);
    return fail(os_error_detail(e));
  }
  shape.delimiter = delimiter_of_file(path, ::fileno(f), static_cast<std::uint64_t>(st.st_size));
  const char d = shape.delimiter;
  std::string first;  // the first record, for its quoting
  bool in_first = true, line_has = false, first_cr = false;
  CsvState state = CsvState::FieldStart;
  std::uint64_t lines = 0;
  // Starting as a line feed makes an empty file count as ending with a line end.
  char prev = '\n';
  std::vector<char> buf(1 << 20);
  bool bom_checked = false;
  for (;;) {
    std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n == 0) break;
    std::size_t i = 0;
    if (!bom_checked) {
      bom_checked = true;
      // The mark is stepped over so that a quote right behind it still opens a field. shape.size
      // counts it all the same, since the append needs the full length.
      if (n >= 3 && std::memcmp(buf.data(), "\xEF\xBB\xBF", 3) == 0) i = 3;
    }
    shape.size += n;
    for (; i < n; ++i) {
      const char c = buf[i];
      // Taken before the step: a line feed is field text if the state was already Quoted when it
      // arrived.
      const bool inside = state == CsvState::Quoted;
      state = csv_step(state, c, d);
      if (c == '\n' && !inside) {
        // Blank lines are not counted: a, a blank line and b give 2 records. A line of nothing but
        // \r is blank too.
        if (line_has) shape.records = ++lines;
        if (in_first && line_has) {
          in_first = false;
          first_cr = prev == '\r';
        }
        line_has = false;
      } else if (c != '\r' || inside) {
        line_has = true;
      }
      // Leading blank lines and the closing line feed stay out, as line_has is false for them; a
      // \r before that line feed gets in and is stripped below.
      if (in_first && line_has && first.size() < (1u << 20)) first += c;
      prev = c;
    }
  }
  const bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) return fail(os_error_detail(EIO));
  // A last record without a line feed was not counted in the loop.
  if (line_has) shape.records = ++lines;
  shape.open_quote = state == CsvState::Quoted;
  shape.ends_with_line_end = prev == '\n';
  if (first_cr) shape.line_end = "\r\n";
  while (!first.empty() && first.back() == '\r') first.pop_back();
  if (!first.empty()) {
    shape.width = 1;
    shape.quote_all = true;
    CsvState s = CsvState::FieldStart;
    for (char c : first) {
      // One field that opens without a quote ends the all-quoted style. The delimiter inside
      // quotes does not add to the width: "a,b",c has 2 fields.
      if (s == CsvState::FieldStart && c != '"') shape.quote_all = false;
      const bool inside = s == CsvState::Quoted;
      s = csv_step(s, c, d);
      shape.width += !inside && c == d;
    }
    if (s == CsvState::FieldStart) shape.quote_all = false;  // an empty last field
  }
  return shape;
}

// With quote_all even an empty value gets quotes, to match the file. A quote inside is doubled:
// say "hi" becomes "say ""hi""".
void append_field(std::string& out, std::string_view f, const CsvShape& shape) {
  bool quote = shape.quote_all;
  for (char c : f)
    if (c == shape.delimiter || c == '"' || c == '\r' || c == '\n') quote = true;
  if (!quote) {
    out += f;
    return;
  }
  out += '"';
  for (char c : f) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

Result<std::string> append_csv_rows(const std::string& path, const std::optional<SheetRows>& rows,
                                    const std::optional<std::vector<CellEdit>>& cells,
                                    const std::optional<std::string>& start_cell) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(std::filesystem::status(path, ec));
  // Single cells may land anywhere in the file, which lines added at the end cannot do, so they
  // take the rewrite.
  if (!exists || cells) return write_csv_cells(path, rows, cells, start_cell, true);
  auto lock = CsvWriteLock::take(path);
  if (!lock) return fail("Failed to open existing csv " + path + ": " + lock.error().line);
  auto shape = csv_shape(path);
  if (!shape) return fail("Failed to open existing csv " + path + ": " + shape.error().line);
  // Added lines would be read as more text of the open field.
  if (shape->open_quote)
    return fail("Failed to append to csv " + path + ": the file ends inside a quoted field");
  if (shape->records == 0) {
    // flock treats a second open of the file as another holder, so keeping this lock would make
    // the rewrite wait on its own caller.
    lock->release();  // the rewrite takes it itself
    return write_csv_cells(path, rows, cells, start_cell, true);
  }
  std::uint32_t col = 1;
  if (start_cell)
    if (auto a = parse_cell_ref(*start_cell)) col = a->col;
  const std::uint64_t first_row = shape->records + 1;
  if (rows && !rows->empty() && first_row + rows->size() - 1 > kMaxRows)
    return fail("rows_beyond_sheet_limits: the appended rows would pass row 1048576");

  std::string out;
  // Without this, a file ending in a,b would run into a new record c,d as a,bc,d.
  if (!shape->ends_with_line_end) out += shape->line_end;
  std::uint64_t written = 0;
  std::optional<CellRange> block;
  const std::size_t n = rows ? rows->size() : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& row = (*rows)[i];
    // A row is padded to the first record's width, or goes past it when it reaches further. Two
    // values from column B at width 4 give empty, value, value, empty.
    const std::size_t fields = std::max<std::size_t>(shape->width, col - 1 + row.size());
    // `block` stays unset when no row holds a cell, and appended_range is then null.
    if (!row.empty())
      extend_range(block, {col, static_cast<std::uint32_t>(first_row + i),
                           static_cast<std::uint32_t>(col + row.size() - 1), static_cast<std::uint32_t>(first_row + i)});
    if (fields <= 1 && (row.empty() || row[0].empty())) {
      out += "\"\"";  // a lone empty field, which must not read back as a blank line
    } else {
      for (std::size_t k = 0; k < fields; ++k) {
        if (k) out += shape->delimiter;
        // k + 1 < col is tested first, since the unsigned k + 1 - col would wrap left of the start
        // column.
        if (k + 1 < col || k + 1 - col >= row.size()) {
          if (shape->quote_all) out += "\"\"";
          continue;
        }
        std::string_view f = row[k + 1 - col];
        written += !f.empty();
        append_field(out, f, *shape);
      }
    }
    out += shape->line_end;
  }
  // All lines go in one call, so they appear together or not at all. The expected size is the one
  // csv_shape measured under this lock.
  if (auto r = lock->append(shape->size, out); !r) return fail("Failed to write csv row: " + r.error().line);

  Json o = Json::object();
  o["appended_at"] = column_name(col) + std::to_string(first_row);
  o["appended_range"] = block ? Json(range_text(*block)) : Json(nullptr);
  o["format"] = "csv";
  o["message"] = "Appended " + std::to_string(n) + " row(s) to " + path + " from row " + std::to_string(first_row) + ".";
  o["mode"] = "append";
  o["path"] = path;
  o["status"] = "saved";
  o["written_cells"] = written;
  o["written_rows"] = n;
  return encode(o);
}

}  // namespace varnok::sheets
