// Column profiles in one streaming pass, with capped distinct sets and frequency tables and a seeded sample.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <span>

#include "commands/sheets/csv_parts.hpp"
#include "commands/sheets/internal.hpp"
#include "commands/sheets/source.hpp"
#include "commands/sheets/tally.hpp"
#include "platform/paths.hpp"

namespace varnok::sheets {

namespace {

constexpr std::size_t kProfileDistinctCap = 50000;
constexpr std::size_t kFrequencyCap = 20000;
// Each profiled column keeps its own sets and tables, so a row of a million fields would cost gigabytes;
// columns past this are counted but not profiled, and the answer says so.
constexpr std::size_t kProfileMaxColumns = 1000;
// A part of a file read in parts notes where every so many of its records start, so that the sampled rows can
// be read again once the whole file's row count is known.
constexpr std::uint64_t kMarkEvery = 256;

// A classified cell of the row being read; an empty cell of a delimited record has no text, as
// cell_from_text keeps it.
struct ProfileCell {
  TextKind kind = TextKind::Empty;
  double number = 0;
  std::string_view text;
};

void classify_record(const std::vector<std::string_view>& fields, std::size_t count, std::vector<ProfileCell>& out,
                     const std::vector<CellHint>& hints) {
  out.resize(std::min(count, kProfileMaxColumns));
  for (std::size_t i = 0; i < out.size(); ++i) {
    ProfileCell& c = out[i];
    c.kind = classify_text(fields[i], c.number, i < hints.size() ? hints[i] : CellHint{});
    c.text = c.kind == TextKind::Empty ? std::string_view() : fields[i];
  }
}

void classify_row(LazyRow& row, std::vector<ProfileCell>& out) {
  out.resize(std::min(row.size(), kProfileMaxColumns));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const SheetCell& s = row.at(i);
    ProfileCell& c = out[i];
    c.kind = s.empty() ? TextKind::Empty : s.is_date ? TextKind::Date : s.number ? TextKind::Number : TextKind::Text;
    c.number = s.number.value_or(0);
    c.text = s.text;
  }
}

// What the parts of a file read in parts share per column, so that none fills a set or table that the whole
// file's answer leaves aside.
struct ColumnShare {
  DistinctBound distinct{kProfileDistinctCap};
  // The first part whose own frequency table capped: the tables of the parts after it are never merged.
  std::atomic<std::size_t> first_capped{SIZE_MAX};
};

struct ColumnProfileAccumulator {
  DistinctTexts distinct{kProfileDistinctCap};
  SlotTextTable frequencies;
  std::uint64_t non_null = 0, nulls = 0, dates = 0, texts = 0;
  NumberStats numbers;
  bool frequencies_capped = false;
  // When the frequency table fills inside a later part of a file read in parts, that part is read again for
  // this column, from the table as it stood before the part.
  bool frequencies_replay = false;

  // `share` and `part` when the cell is of part `part` of a file read in parts.
  void add(const ProfileCell& c, ColumnShare* share, std::size_t part) {
    if (c.kind == TextKind::Empty) {
      ++nulls;
      return;
    }
    ++non_null;
    if (c.kind == TextKind::Date)
      ++dates;
    else if (c.kind == TextKind::Number)
      numbers.add(c.number);
    else
      ++texts;
    bool counted = c.kind == TextKind::Text && !frequencies_capped;
    if (counted && share && share->first_capped.load(std::memory_order_relaxed) < part) counted = false;
    if (!counted && !distinct.open()) return;
    DistinctBound* bound = share ? &share->distinct : nullptr;
    if (c.kind == TextKind::Number) {
      // By value, so that "5" and "5.0" are one.
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof buf, c.number == 0 ? 0.0 : c.number);
      distinct.add(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), bound);
      return;
    }
    if (!counted) {
      distinct.add(c.text, bound);
      return;
    }
    const std::uint64_t hash = text_hash(c.text);  // once for both tables
    // A text the frequency table held already went into the distinct set too, unless that set has closed.
    const bool known = count_frequency(c.text, hash);
    if (known)
      distinct.add_again(bound);
    else if (distinct.open())
      distinct.add(c.text, hash, bound);
    if (frequencies_capped && share) {
      std::size_t first = share->first_capped.load(std::memory_order_relaxed);
      while (part < first && !share->first_capped.compare_exchange_weak(first, part, std::memory_order_relaxed)) {
      }
    }
  }

  // Answers whether the table held the text before.
  bool count_frequency(std::string_view text, std::uint64_t hash) {
    if (frequencies_capped) return false;
    if (frequencies.size() < kFrequencyCap) {
      bool added;
      ++frequencies.insert_count(text, hash, added);
      return !added;
    }
    if (std::uint64_t* n = frequencies.find_count(text, hash)) {
      ++*n;
      return true;
    }
    frequencies_capped = true;
    return false;
  }

  // Takes in the column of the rows that follow this one's in the file. Answers whether the frequency table
  // fills inside those rows, so that they must be counted again (one by one) from this table.
  bool merge(ColumnProfileAccumulator&& o) {
    distinct.merge(std::move(o.distinct));
    non_null += o.non_null;
    nulls += o.nulls;
    dates += o.dates;
    texts += o.texts;
    numbers.merge(o.numbers);
    bool replay = false;
    if (frequencies_capped || frequencies_replay || o.frequencies.empty()) {
    } else if (frequencies.empty()) {  // nothing counted before: the part counted exactly what one pass would
      frequencies = std::move(o.frequencies);
      frequencies_capped = o.frequencies_capped;
    } else if (!o.frequencies_capped) {
      std::size_t added = 0;
      for (std::size_t i = 0; i < o.frequencies.size(); ++i)
        added += frequencies.find(o.frequencies.text(i), o.frequencies.hash(i)) == SlotTextTable::npos;
      if (frequencies.size() + added <= kFrequencyCap) {
        for (std::size_t i = 0; i < o.frequencies.size(); ++i) {
          bool is_new;
          frequencies.count(frequencies.insert(o.frequencies.text(i), o.frequencies.hash(i), is_new)) +=
              o.frequencies.count(i);
        }
      } else {
        replay = true;
      }
    } else {
      replay = true;
    }
    if (replay) frequencies_replay = true;
    return replay;
  }
};

// The null ratio to six decimals; the numbers' own figures go out as they are.
Json ratio_json(double x) { return std::round(x * 1e6) / 1e6; }

// Aligned to a cache line: the profiles of a file read in parts sit side by side, one thread each.
class alignas(64) Profile {
 public:
  explicit Profile(std::size_t k) : k_(k) {}
  void set_header(std::vector<std::string> h) {
    width_ = std::max(width_, h.size());
    if (h.size() > kProfileMaxColumns) h.resize(kProfileMaxColumns);
    header_ = std::move(h);
  }

  // One data row of `count` cells, of which the first kProfileMaxColumns are classified in `cells`.
  void row(std::uint64_t number, const std::vector<ProfileCell>& cells, std::size_t count) {
    ++row_count_;
    width_ = std::max(width_, count);
    if (cols_.size() < cells.size()) cols_.resize(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
      cols_[i].add(cells[i], i < shared_.size() ? &shared_[i] : nullptr, part_);
    if (!sampling_) return;
    // The row's texts are copied only when the sample keeps the row.
    auto texts = [&] { return row_texts(cells); };
    if (head_.size() < k_) {
      head_.push_back(texts());
      return;
    }
    std::uint64_t n = offered_++;
    if (reservoir_.size() < k_) {
      reservoir_.emplace_back(number, texts());
      return;
    }
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    std::uint64_t j = state_ % (n + 1);
    if (j < k_) reservoir_[j] = {number, texts()};
  }

  // Parts of a file read in parts keep no sample: it is drawn once the whole file's rows are counted.
  void set_sampling(bool on) { sampling_ = on; }
  // Makes this the profile of part `part` of a file read in parts, sharing `columns` with the other parts.
  void share(std::span<ColumnShare> columns, std::size_t part) {
    shared_ = columns;
    part_ = part;
  }

  // Takes in the profiles of the parts of the file, in file order, a column on each thread. `replay[i]`
  // receives the columns whose frequency tables must be counted again over part i.
  void merge(std::vector<Profile>& parts, std::vector<std::vector<std::size_t>>& replay) {
    std::size_t columns = cols_.size();
    for (const auto& p : parts) {
      row_count_ += p.row_count_;
      width_ = std::max(width_, p.width_);
      columns = std::max(columns, p.cols_.size());
    }
    cols_.resize(columns);
    std::vector<std::size_t> replayed(columns, SIZE_MAX);
    const std::size_t threads = std::min<std::size_t>(columns, usable_cores());
    run_parallel(threads, [&](std::size_t t) {
      for (std::size_t c = t; c < columns; c += threads)
        for (std::size_t i = 0; i < parts.size(); ++i)
          if (c < parts[i].cols_.size() && cols_[c].merge(std::move(parts[i].cols_[c]))) replayed[c] = i;
    });
    replay.assign(parts.size(), {});
    for (std::size_t c = 0; c < columns; ++c)
      if (replayed[c] != SIZE_MAX) replay[replayed[c]].push_back(c);
  }

  // Counts the frequencies of the replayed columns over one record of the part being read again.
  void replay_record(const std::vector<std::string_view>& fields, std::size_t count,
                     const std::vector<std::size_t>& columns) {
    for (auto i : columns) {
      double x;
      if (i < count && classify_text(fields[i], x, i < hints_.size() ? hints_[i] : CellHint{}) == TextKind::Text)
        cols_[i].count_frequency(fields[i], text_hash(fields[i]));
    }
  }

  void set_hints(std::vector<CellHint> hints) { hints_ = std::move(hints); }
  const std::vector<CellHint>& hints() const { return hints_; }
  std::uint64_t row_count() const { return row_count_; }
  std::size_t sample_size() const { return k_; }

  // The row numbers that one pass keeps: the head, then the reservoir slots in their order.
  std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> sample_rows() const {
    std::vector<std::uint64_t> head, slots;
    for (std::uint64_t r = 1; r <= row_count_ && head.size() < k_; ++r) head.push_back(r);
    std::uint64_t offered = 0, state = kSeed;
    for (std::uint64_t r = k_ + 1; r <= row_count_; ++r) {
      const std::uint64_t n = offered++;
      if (slots.size() < k_) {
        slots.push_back(r);
        continue;
      }
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      if (const std::uint64_t j = state % (n + 1); j < k_) slots[j] = r;
    }
    return {head, slots};
  }

  void set_sample(Json head, std::vector<std::pair<std::uint64_t, std::vector<std::string>>> reservoir) {
    head_ = std::move(head);
    reservoir_ = std::move(reservoir);
  }

  // A sample row's texts, as the one-pass profile keeps them.
  static std::vector<std::string> row_texts(const std::vector<ProfileCell>& cells) {
    std::vector<std::string> out;
    out.reserve(cells.size());
    for (const auto& c : cells) out.emplace_back(c.text);
    return out;
  }

  Json answer(const std::string& path, const std::string& sheet) {
    std::size_t col_count = std::max(header_.size(), cols_.size());
    Json columns = Json::array();
    for (std::size_t p = 0; p < col_count; ++p) {
      Json c = Json::object();
      bool has = p < cols_.size();
      ColumnProfileAccumulator empty;
      const auto& a = has ? cols_[p] : empty;
      c["name"] = (p < header_.size() && !trim_unicode(header_[p]).empty()) ? header_[p] : "col" + std::to_string(p + 1);
      c["index"] = p;
      std::string type;
      if (!has || a.non_null == 0)
        type = "empty";
      else if (a.numbers.count > 0 && a.numbers.count >= a.texts && a.numbers.count >= a.dates)
        type = "number";
      else if (a.dates > 0 && a.dates >= a.texts)
        type = "date";
      else
        type = "text";
      c["type"] = type;
      c["non_null"] = a.non_null;
      std::uint64_t nulls = has ? a.nulls : row_count_;
      c["nulls"] = nulls;
      std::uint64_t div = a.non_null + nulls;
      c["null_ratio"] = ratio_json(static_cast<double>(nulls) / static_cast<double>(div == 0 ? 1 : div));
      if (a.distinct.capped())
        c["unique"] = ">=" + std::to_string(kProfileDistinctCap);
      else
        c["unique"] = a.distinct.size();
      if (a.numbers.count > 0) {
        const double sum = a.numbers.sum.value();
        c["min"] = number_json(a.numbers.min);
        c["max"] = number_json(a.numbers.max);
        c["mean"] = number_json(sum / static_cast<double>(a.numbers.count));
        c["sum"] = number_json(a.numbers.places.round(sum));  // at the decimals the column writes
      }
      if (type == "text" && !a.frequencies.empty()) {
        const SlotTextTable& f = a.frequencies;
        std::vector<std::size_t> list(f.size());
        for (std::size_t i = 0; i < list.size(); ++i) list[i] = i;
        const std::size_t shown = std::min<std::size_t>(list.size(), 5);
        std::partial_sort(list.begin(), list.begin() + static_cast<long>(shown), list.end(),
                          [&](std::size_t x, std::size_t y) {
                            return f.count(x) != f.count(y) ? f.count(x) > f.count(y) : f.text(x) < f.text(y);
                          });
        Json top = Json::array();
        for (std::size_t i = 0; i < shown; ++i)
          top.push_back(Json{{"count", f.count(list[i])}, {"value", f.text(list[i])}});
        c["top_values"] = std::move(top);
      }
      columns.push_back(std::move(c));
    }
    std::sort(reservoir_.begin(), reservoir_.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    Json distributed = Json::array();
    for (auto& [n, r] : reservoir_) distributed.push_back(r);
    Json sample = Json::object();
    sample["header"] = header_;
    sample["head"] = head_;
    sample["distributed"] = std::move(distributed);
    Json out = Json::object();
    out["col_count"] = std::max(col_count, width_);
    out["columns"] = std::move(columns);
    std::string note =
        "Profiled the full dataset natively (streaming); raw rows were NOT loaded into the caller context. Use "
        "sheet.query for exact aggregates, or sheet.read for a small raw subset.";
    if (width_ > kProfileMaxColumns) {
      out["columns_truncated"] = true;
      note += " Only the first " + std::to_string(kProfileMaxColumns) + " of " + std::to_string(width_) +
              " columns were profiled and sampled.";
    }
    out["note"] = std::move(note);
    out["path"] = path;
    out["row_count"] = row_count_;
    out["sample"] = std::move(sample);
    out["sheet"] = sheet;
    return out;
  }

 private:
  std::size_t k_;
  std::vector<std::string> header_;
  std::size_t width_ = 0;  // the widest row or header seen, profiled or not
  std::vector<ColumnProfileAccumulator> cols_;
  std::vector<CellHint> hints_;
  static constexpr std::uint64_t kSeed = 0x9e3779b97f4a7c15ULL;
  bool sampling_ = true;
  std::span<ColumnShare> shared_;
  std::size_t part_ = 0;
  std::uint64_t row_count_ = 0, offered_ = 0, state_ = kSeed;
  Json head_ = Json::array();
  std::vector<std::pair<std::uint64_t, std::vector<std::string>>> reservoir_;
};

}  // namespace

namespace {

// Nothing when a cut proved to lie inside quotes.
std::optional<Result<std::string>> profile_in_parts(const std::string& path, const CsvParts& split,
                                                    std::size_t k) {
  Profile whole(k);
  whole.set_header(split.header);
  whole.set_hints(part_hints(split, split.delimiter));
  const std::vector<CellHint>& hints = whole.hints();
  const std::size_t n = split.ranges.size();
  std::vector<Profile> parts(n, whole);
  // Columns past the header's are profiled without sharing: the same answer, only slower.
  std::vector<ColumnShare> shared(std::min(split.header.size(), kProfileMaxColumns));
  for (auto& s : shared) s.distinct.set_parts(n);
  for (std::size_t i = 0; i < n; ++i) {
    parts[i].set_sampling(false);
    parts[i].share(shared, i);
  }
  std::vector<std::vector<std::uint64_t>> marks(n);
  std::vector<std::uint64_t> records;
  auto err = scan_csv_parts(
      split,
      [&](std::size_t i, CsvReader& reader) {
        std::vector<ProfileCell> cells;
        std::vector<std::string_view> fields;
        std::size_t count = 0;
        for (std::uint64_t r = 0;; ++r) {
          if (r % kMarkEvery == 0) marks[i].push_back(reader.offset());
          if (!reader.next(fields, count)) break;
          classify_record(fields, count, cells, hints);
          parts[i].row(0, cells, count);
        }
      },
      &records);
  if (!err) return std::nullopt;
  if (!err->empty()) return fail("Failed to read csv row: " + *err);
  std::vector<std::vector<std::size_t>> replay;
  whole.merge(parts, replay);
  parts.clear();
  // A column's table fills in at most one part, so the parts read again touch separate columns.
  std::vector<std::size_t> again;
  for (std::size_t i = 0; i < n; ++i)
    if (!replay[i].empty()) again.push_back(i);
  std::vector<std::string> replay_errors(again.size());
  run_parallel(again.size(), [&](std::size_t a) {
    const std::size_t i = again[a];
    CsvReader reader;
    reader.open_range(split.file.fd(), split.ranges[i].begin, split.ranges[i].end, split.delimiter);
    std::vector<std::string_view> fields;
    std::size_t count = 0;
    while (reader.next(fields, count)) whole.replay_record(fields, count, replay[i]);
    replay_errors[a] = reader.error();
  });
  for (const auto& e : replay_errors)
    if (!e.empty()) return fail("Failed to read csv row: " + e);
  // The sample: the rows one pass would keep, read again from the nearest mark before each.
  auto [head_rows, slot_rows] = whole.sample_rows();
  std::vector<std::uint64_t> first(n, 1);  // the row number of each part's first record
  for (std::size_t i = 1; i < n; ++i) first[i] = first[i - 1] + records[i - 1];
  CsvReader reader;
  std::vector<ProfileCell> cells;
  std::vector<std::string_view> fields;
  std::size_t count = 0;
  auto texts_of = [&](std::uint64_t r) -> Result<std::vector<std::string>> {
    std::size_t i = static_cast<std::size_t>(std::upper_bound(first.begin(), first.end(), r) - first.begin()) - 1;
    const std::uint64_t local = r - first[i], mark = local / kMarkEvery;
    // Read no further than the next mark: the row lies before it.
    reader.open_range(split.file.fd(), marks[i][mark],
                      mark + 1 < marks[i].size() ? marks[i][mark + 1] : split.ranges[i].end, split.delimiter);
    for (std::uint64_t skip = local - mark * kMarkEvery + 1; skip > 0; --skip)
      if (!reader.next(fields, count))
        return fail("Failed to read csv row: " + (reader.error().empty() ? std::string("the file changed while it was read") : reader.error()));
    classify_record(fields, count, cells, hints);
    return Profile::row_texts(cells);
  };
  Json head = Json::array();
  for (auto r : head_rows) {
    auto t = texts_of(r);
    if (!t) return std::unexpected(t.error());
    head.push_back(std::move(*t));
  }
  std::vector<std::pair<std::uint64_t, std::vector<std::string>>> reservoir;
  for (auto r : slot_rows) {
    auto t = texts_of(r);
    if (!t) return std::unexpected(t.error());
    reservoir.emplace_back(r, std::move(*t));
  }
  whole.set_sample(std::move(head), std::move(reservoir));
  Json out = whole.answer(path, "csv");
  out["delimiter"] = std::string(1, split.delimiter);
  return encode(out);
}

}  // namespace

Result<std::string> profile_sheet_text(const std::string& path, const std::optional<std::string>& sheet,
                                       std::optional<std::size_t> sample_size, const ScanOptions& options) {
  std::size_t k = sample_size.value_or(10);
  k = std::clamp<std::size_t>(k, 1, 50);
  // Cuts taken on trust first; when one proves to lie inside quotes, the file is cut again with quotes
  // counted.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto split = split_csv(path, options, attempt == 1);
    if (!split) break;
    if (auto answer = profile_in_parts(path, *split, k)) return std::move(*answer);
  }
  Profile prof(k);
  bool header = true;
  std::uint64_t n = 0;
  LazyRow row;
  std::vector<ProfileCell> classified;
  std::vector<CellHint> hints;
  HintedRows held;
  held.decided = [&](const std::vector<CellHint>& h) {
    hints = h;
    row.set_hints(&hints);
  };
  held.record = [&](const std::vector<std::string_view>& fields, std::size_t count) {
    classify_record(fields, count, classified, hints);
    prof.row(++n, classified, count);
  };
  held.wb_row = [&](std::span<const WbCell> cells) {
    row.reset_wb(cells);
    classify_row(row, classified);
    prof.row(++n, classified, cells.size());
  };
  std::optional<char> delimiter;
  RowVisitor v;
  v.wb_restart = [&] {
    prof = Profile(k);
    header = true;
    n = 0;
    held.reset();
  };
  v.on_delimiter = [&](char d) {
    delimiter = d;
    held.delimiter = d;
  };
  v.record = [&](const std::vector<std::string_view>& fields, std::size_t count) {
    if (header) {
      prof.set_header(std::vector<std::string>(fields.begin(), fields.begin() + static_cast<long>(count)));
      header = false;
      return true;
    }
    held.take_record(fields, count);
    return true;
  };
  v.wb_row = [&](std::span<const WbCell> cells) {
    if (header) {
      std::vector<std::string> h;
      for (const auto& c : cells) h.push_back(workbook_cell_text(c));
      prof.set_header(std::move(h));
      header = false;
      return true;
    }
    held.take_wb(cells);
    return true;
  };
  auto name = walk_sheet(path, sheet, v);
  if (!name) return std::unexpected(name.error());
  held.finish();
  Json out = prof.answer(path, *name);
  if (delimiter) out["delimiter"] = std::string(1, *delimiter);
  return encode(out);
}

Result<Answer> sheet_profile(const SheetProfileArgs& a) {
  std::optional<std::size_t> k;
  if (a.sample_size) k = a.sample_size->value;
  auto r = profile_sheet_text(expand_tilde(a.path), a.sheet, k, ScanOptions{});
  if (!r) return std::unexpected(r.error());
  return Answer(*r);
}

}  // namespace varnok::sheets
