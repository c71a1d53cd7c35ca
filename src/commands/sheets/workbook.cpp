#include "commands/sheets/workbook.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace varnok::sheets {

namespace {
constexpr std::uint64_t kMaxCells = 20'000'000;
// Past this many held cells a head read stops holding and streams in two passes instead.
constexpr std::size_t kMaxHeadCells = 1'000'000;
const std::string kHeadGaveUp = "\x01head";

struct HeldCell {
  std::uint32_t row, col;
  WbCell cell;
};

// The first `limit` rows of a sheet, from its first row with a value, held with their exact bounds; the cell
// that comes after them is kept too, since it tells whether the stated range holds it.
class HeadSink : public CellSink {
 public:
  explicit HeadSink(std::uint64_t limit) : limit_(limit) {}
  std::string cell(std::uint32_t row, std::uint32_t col, WbCell&& cell) override {
    if (next_) return kStopReading;
    if (cell.kind == WbCell::Kind::Empty) return {};
    if (auto e = seen_.cell(row, col, WbCell{cell.kind, 0, {}}); !e.empty()) return e;
    if (!seen_.in_order()) return kHeadGaveUp;
    if (row - seen_.first_row() >= limit_) {
      next_ = HeldCell{row, col, std::move(cell)};
      return kStopReading;
    }
    if (cells_.size() >= kMaxHeadCells) return kHeadGaveUp;
    cells_.push_back({row, col, std::move(cell)});
    return {};
  }
  // Whether the sheet goes on below the head.
  bool more() const { return next_.has_value(); }
  // The bounds of every cell seen, the one after the head included.
  const SheetBounds& seen() const { return seen_; }
  bool agrees_with(const CellRange& r) const {
    auto inside = [&](std::uint32_t row, std::uint32_t col) {
      return row >= r.first_row && row <= r.last_row && col >= r.first_col && col <= r.last_col;
    };
    if (seen_.empty() || seen_.first_row() != r.first_row || !inside(next_->row, next_->col)) return false;
    if (cells_.empty()) return true;
    std::uint32_t lo = UINT32_MAX, hi = 0;
    for (const auto& c : cells_) {
      if (!inside(c.row, c.col)) return false;
      lo = std::min(lo, c.col), hi = std::max(hi, c.col);
    }
    return lo == r.first_col && hi == r.last_col;
  }
  // Hands the held cells to `rows`, then the one after them, which lets the rows between them out.
  Result<void> replay(CellSink& rows, const std::function<void(WbCell&)>& fill) {
    auto give = [&](HeldCell& c) {
      if (fill) fill(c.cell);
      return rows.cell(c.row, c.col, std::move(c.cell));
    };
    for (auto& c : cells_)
      if (auto e = give(c); !e.empty()) return fail(e);
    if (next_)
      if (auto e = give(*next_); !e.empty()) return fail(e);
    return {};
  }

 private:
  std::uint64_t limit_;
  SheetBounds seen_;
  std::vector<HeldCell> cells_;
  std::optional<HeldCell> next_;
};

const std::string kStartOver = "\x01over";

// Rows cut to the range a sheet states, handed out as its cells come, while the cells' own bounds are kept
// to tell whether the cut was the one they give.
class StatedRowsSink : public CellSink {
 public:
  StatedRowsSink(const std::function<std::optional<CellRange>()>& stated,
                 const std::function<void(std::uint64_t)>& height, const RowFn& row)
      : stated_(stated), height_(height), row_(row) {}
  std::string cell(std::uint32_t row, std::uint32_t col, WbCell&& cell) override {
    if (cell.kind == WbCell::Kind::Empty) return {};
    if (auto e = seen_.cell(row, col, WbCell{cell.kind, 0, {}}); !e.empty()) return e;
    if (!seen_.in_order()) return kStartOver;
    if (!rows_) {
      auto range = stated_();
      if (!range || range->first_row != row) return kStartOver;
      range_ = *range;
      rows_.emplace(SheetBounds::stated(range_), row_);
      first_lo_ = col;
    }
    // Rows are cut by columns only, so a row below the stated ones is handed out as the count would give it.
    if (col < range_.first_col || col > range_.last_col) return kStartOver;
    if (row == range_.first_row) {
      first_hi_ = col;
    } else if (!handed_) {
      // Nothing is out before the first row is whole. A stated range wider than the first row is most often
      // one that formatted cells without values widen, which would cost a read again from the top: the range
      // is counted instead.
      if (first_lo_ != range_.first_col || first_hi_ != range_.last_col) return kStartOver;
      hand_out();
    }
    return rows_->cell(row, col, std::move(cell));
  }
  bool started() const { return rows_.has_value(); }
  // Whether any row may be out.
  bool handed() const { return handed_; }
  // Whether `b`, the bounds of the whole sheet, cut rows as the stated range did: rows go from the first to
  // the last cell's, whatever the range states below.
  bool cut_as(const SheetBounds& b) const {
    return !b.empty() && b.in_order() && b.first_row() == range_.first_row && b.first_col() == range_.first_col &&
           b.last_col() == range_.last_col;
  }
  const SheetBounds& seen() const { return seen_; }
  void finish() {
    if (!handed_) hand_out();
    rows_->finish();
  }

 private:
  void hand_out() {
    handed_ = true;
    height_(range_.last_row - range_.first_row + 1);
  }
  const std::function<std::optional<CellRange>()>& stated_;
  const std::function<void(std::uint64_t)>& height_;
  const RowFn& row_;
  SheetBounds seen_;
  CellRange range_{};
  std::uint32_t first_lo_ = 0, first_hi_ = 0;  // the first row's leftmost and rightmost columns
  bool handed_ = false;
  std::optional<RowAssembler> rows_;
};
}  // namespace

Result<void> SheetData::add(std::uint32_t row, std::uint32_t col, WbCell&& cell) {
  if (cell.kind == WbCell::Kind::Empty) return {};
  if (row == 0 || col == 0 || row > kMaxRows || col > kMaxCols)
    return fail("cell outside the sheet limits (row " + std::to_string(row) + ", column " + std::to_string(col) + ")");
  if (++cells_ > kMaxCells) return fail("the sheet holds more than " + std::to_string(kMaxCells) + " cells");
  if (rows_.empty() || rows_.back().number != row) {
    if (!rows_.empty() && rows_.back().number > row) sorted_ = false;
    rows_.push_back(Row{row, {}});
  }
  auto& cells = rows_.back().cells;
  if (!cells.empty() && cells.back().first >= col) sorted_ = false;
  cells.emplace_back(col, std::move(cell));
  first_row_ = std::min(first_row_, row);
  last_row_ = std::max(last_row_, row);
  first_col_ = std::min(first_col_, col);
  last_col_ = std::max(last_col_, col);
  return {};
}

void SheetData::finish() {
  if (sorted_) return;
  // Rows or cells out of order: merge rows with the same number, later cells winning.
  std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return a.number < b.number; });
  std::vector<Row> merged;
  for (auto& r : rows_) {
    if (!merged.empty() && merged.back().number == r.number) {
      for (auto& c : r.cells) merged.back().cells.push_back(std::move(c));
    } else {
      merged.push_back(std::move(r));
    }
  }
  for (auto& r : merged) {
    std::stable_sort(r.cells.begin(), r.cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::uint32_t, WbCell>> uniq;
    for (auto& c : r.cells) {
      if (!uniq.empty() && uniq.back().first == c.first)
        uniq.back() = std::move(c);
      else
        uniq.push_back(std::move(c));
    }
    r.cells = std::move(uniq);
  }
  rows_ = std::move(merged);
  sorted_ = true;
}

void SheetData::for_each_row(const std::function<bool(std::span<const WbCell>)>& row) const {
  if (rows_.empty()) return;
  std::vector<WbCell> cells(width());
  const WbCell blank;
  auto it = rows_.begin();
  for (std::uint64_t r = first_row_; r <= last_row_; ++r) {
    for (auto& c : cells) c.kind = WbCell::Kind::Empty, c.text.clear();
    if (it != rows_.end() && it->number == r) {
      for (const auto& [col, cell] : it->cells) cells[col - first_col_] = cell;
      ++it;
    }
    if (!row(cells)) return;
  }
}

std::string SheetDataSink::cell(std::uint32_t row, std::uint32_t col, WbCell&& cell) {
  auto r = data_.add(row, col, std::move(cell));
  return r ? std::string() : r.error().line;
}

std::string SheetBounds::cell(std::uint32_t row, std::uint32_t col, WbCell&& cell) {
  if (cell.kind == WbCell::Kind::Empty) return {};
  if (row == 0 || col == 0 || row > kMaxRows || col > kMaxCols)
    return "cell outside the sheet limits (row " + std::to_string(row) + ", column " + std::to_string(col) + ")";
  if (++cells_ > kMaxCells) return "the sheet holds more than " + std::to_string(kMaxCells) + " cells";
  if (cells_ > 1 && (row < prev_row_ || (row == prev_row_ && col <= prev_col_))) in_order_ = false;
  prev_row_ = row;
  prev_col_ = col;
  first_row_ = std::min(first_row_, row);
  last_row_ = std::max(last_row_, row);
  first_col_ = std::min(first_col_, col);
  last_col_ = std::max(last_col_, col);
  return {};
}

SheetBounds SheetBounds::stated(const CellRange& range) {
  SheetBounds b;
  b.first_row_ = range.first_row, b.last_row_ = range.last_row;
  b.first_col_ = range.first_col, b.last_col_ = range.last_col;
  b.cells_ = 1;
  return b;
}

RowAssembler::RowAssembler(const SheetBounds& bounds, const RowFn& row)
    : row_fn_(row), first_col_(bounds.first_col()), cells_(bounds.width()), next_(bounds.first_row()) {}

bool RowAssembler::emit() {
  if (!row_fn_(cells_)) return false;
  for (auto& c : cells_) c.kind = WbCell::Kind::Empty, c.text.clear();
  return true;
}

std::string RowAssembler::cell(std::uint32_t row, std::uint32_t col, WbCell&& cell) {
  if (cell.kind == WbCell::Kind::Empty) return {};
  if (row != cur_) {
    if (cur_ && !emit()) return stopped_ = true, kStopReading;
    if (cur_) next_ = cur_ + 1;
    for (; next_ < row; ++next_)
      if (!emit()) return stopped_ = true, kStopReading;
    cur_ = row;
  }
  // Only a reader whose two passes disagree gets here; better an error than a cell out of place.
  if (col < first_col_ || col - first_col_ >= cells_.size() || row < cur_) return "the sheet changed while it was read";
  cells_[col - first_col_] = std::move(cell);
  return {};
}

bool RowAssembler::finish() {
  if (stopped_) return false;
  if (cur_ && !emit()) return false;
  cur_ = 0;
  return true;
}

Result<void> WorkbookReader::stream_sheet(const std::string& name, const std::function<void(std::uint64_t)>& height,
                                          const RowFn& row) {
  auto data = read_sheet(name);
  if (!data) return std::unexpected(data.error());
  height(data->height());
  data->for_each_row(row);
  return {};
}

namespace {
// The first pass of a two-pass read.
Result<void> count_bounds(const std::function<Result<void>(CellSink&)>& parse,
                          const std::function<bool(SheetBounds&)>& quick, SheetBounds& bounds) {
  if (!quick || !quick(bounds)) {
    bounds = SheetBounds();
    if (auto r = parse(bounds); !r) return r;
  }
  return {};
}

// The second pass of a two-pass read, given the whole sheet's bounds: `parse` feeds the cells, and
// `last_row_whole` is false where it stops inside a row, which is then not handed out.
Result<void> stream_in_bounds(const SheetBounds& bounds, const std::function<Result<void>(CellSink&)>& parse,
                              const std::function<Result<SheetData>()>& whole,
                              const std::function<void(std::uint64_t)>& height, const RowFn& row,
                              bool last_row_whole = true) {
  if (!bounds.in_order()) {
    auto data = whole();
    if (!data) return std::unexpected(data.error());
    height(data->height());
    data->for_each_row(row);
    return {};
  }
  height(bounds.height());
  if (bounds.empty()) return {};
  RowAssembler rows(bounds, row);
  if (auto r = parse(rows); !r) {
    if (r.error().line == kStopReading) return {};
    return r;
  }
  if (last_row_whole) rows.finish();
  return {};
}
}  // namespace

Result<void> stream_in_two_passes(const std::function<Result<void>(CellSink&)>& parse,
                                  const std::function<bool(SheetBounds&)>& quick,
                                  const std::function<Result<SheetData>()>& whole,
                                  const std::function<void(std::uint64_t)>& height, const RowFn& row) {
  SheetBounds bounds;
  if (auto r = count_bounds(parse, quick, bounds); !r) return r;
  return stream_in_bounds(bounds, parse, whole, height, row);
}

Result<void> stream_head_in_one_pass(const HeadParse& parts, std::uint64_t limit,
                                     const std::function<void(std::uint64_t)>& height, const RowFn& row) {
  auto two_passes = [&] { return stream_in_two_passes(parts.parse, parts.quick, parts.whole, height, row); };
  // A head of no rows still reads one, so that the stated range is checked against something.
  HeadSink head(std::max<std::uint64_t>(limit, 1));
  if (auto r = parts.head(head); !r && r.error().line != kStopReading) {
    if (r.error().line == kHeadGaveUp) return two_passes();
    return r;
  }
  if (parts.settle && !parts.settle()) return two_passes();
  SheetBounds bounds = head.seen();
  if (head.more()) {
    auto range = parts.stated();
    if (parts.take_stated && range && head.agrees_with(*range)) {
      bounds = SheetBounds::stated(*range);
    } else {
      // Counted afresh: the head's cells come again from the top.
      bounds = SheetBounds();
      if (auto r = count_bounds(parts.parse, parts.quick, bounds); !r) return r;
    }
  }
  // Below the head only its first cell was read, so its row is not whole.
  return stream_in_bounds(
      bounds, [&](CellSink& rows) { return head.replay(rows, parts.fill); }, parts.whole, height, row,
      !head.more());
}

Result<void> stream_in_one_pass(const std::function<Result<void>(CellSink&)>& parse_stated,
                                const std::function<std::optional<CellRange>()>& stated,
                                const std::function<Result<void>(CellSink&)>& parse,
                                const std::function<bool(SheetBounds&)>& quick,
                                const std::function<Result<SheetData>()>& whole,
                                const std::function<void()>& restart,
                                const std::function<void(std::uint64_t)>& height, const RowFn& row) {
  StatedRowsSink sink(stated, height, row);
  auto r = parse_stated(sink);
  const bool stopped = !r && r.error().line == kStopReading;
  if (!r && !stopped && r.error().line != kStartOver) return r;
  if (r && !sink.started()) {
    height(0);
    return {};
  }
  if (r && sink.cut_as(sink.seen())) {
    sink.finish();
    return {};
  }
  if (r || stopped) {
    // Read to the end, the cells' own bounds are known, so the rows need one more pass only. A caller that
    // stopped has what it wants; whether it was cut right takes the whole sheet's bounds.
    SheetBounds bounds = sink.seen();
    if (stopped) {
      bounds = SheetBounds();
      if (auto c = count_bounds(parse, quick, bounds); !c) return c;
      if (sink.cut_as(bounds)) return {};
    }
    if (sink.handed()) restart();
    return stream_in_bounds(bounds, parse, whole, height, row);
  }
  if (sink.handed()) restart();
  return stream_in_two_passes(parse, quick, whole, height, row);
}

namespace {

std::uint32_t cfb_u32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A compound file (the container of .xls files) holding an EncryptedPackage stream: an OOXML workbook that
// a password encrypts. Only the header's first 109 FAT sectors are followed, which covers files of several GB.
bool is_encrypted_package(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  auto read_at = [&](std::uint64_t at, unsigned char* out, std::size_t n) {
    return ::fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
  };
  bool found = false;
  unsigned char head[512];
  if (read_at(0, head, sizeof head) && std::memcmp(head, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0) {
    const unsigned shift = head[0x1E] | (head[0x1F] << 8);
    if (shift == 9 || shift == 12) {
      const std::size_t sector = std::size_t{1} << shift;
      std::vector<std::uint32_t> fat;
      std::vector<unsigned char> buf(sector);
      const std::uint32_t fat_sectors = std::min<std::uint32_t>(cfb_u32(head + 0x2C), 109);
      for (std::uint32_t i = 0; i < fat_sectors; ++i) {
        const std::uint32_t sid = cfb_u32(head + 0x4C + 4 * i);
        if (sid >= 0xFFFFFFFA || !read_at((std::uint64_t{sid} + 1) * sector, buf.data(), sector)) break;
        for (std::size_t k = 0; k < sector; k += 4) fat.push_back(cfb_u32(buf.data() + k));
      }
      // The directory's chain, each entry a 128-byte record that starts with its UTF-16 name.
      std::uint32_t sid = cfb_u32(head + 0x30);
      for (std::size_t steps = 0; sid < fat.size() && steps < fat.size() && !found; ++steps, sid = fat[sid]) {
        if (!read_at((std::uint64_t{sid} + 1) * sector, buf.data(), sector)) break;
        for (std::size_t e = 0; e + 128 <= sector && !found; e += 128) {
          const unsigned len = buf[e + 0x40] | (buf[e + 0x41] << 8);
          std::string name;
          for (unsigned k = 0; k + 2 < len && k < 64; k += 2) name += static_cast<char>(buf[e + k]);
          found = name == "EncryptedPackage";
        }
      }
    }
  }
  std::fclose(f);
  return found;
}

}  // namespace

Result<std::unique_ptr<WorkbookReader>> open_workbook(const std::string& path) {
  if (is_encrypted_package(path)) return fail(kPasswordProtected);
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  std::string ext = (dot == std::string::npos || (slash != std::string::npos && dot < slash)) ? "" : path.substr(dot + 1);
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") return open_xlsx(path);
  if (ext == "xlsb") return open_xlsb(path);
  if (ext == "xls" || ext == "xla") return open_xls(path);
  if (ext == "ods") return open_ods(path);
  for (auto opener : {open_xls, open_xlsx, open_xlsb, open_ods}) {
    auto r = opener(path);
    if (r) return r;
  }
  return fail("Cannot detect file format");
}

Result<std::size_t> sheet_position(const std::vector<std::string>& names, const std::string& name) {
  std::size_t i = 0;
  while (i < names.size() && names[i] != name) ++i;
  if (i == names.size()) return fail("Worksheet '" + name + "' not found");
  return i;
}

}  // namespace varnok::sheets
