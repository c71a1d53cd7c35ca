// Column profiles in one streaming pass, with capped distinct sets and frequency tables and a seeded sample.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "commands/sheets/csv_parts.hpp"
#include "commands/sheets/exact_sum.hpp"
#include "commands/sheets/internal.hpp"
#include "commands/sheets/source.hpp"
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

struct ColumnProfileAccumulator {
  std::unordered_set<std::string> distinct;
  std::unordered_map<std::string, std::uint64_t> frequencies;
  std::uint64_t non_null = 0, nulls = 0, numbers = 0, dates = 0, texts = 0;
  ExactSum sum;
  double min = 0, max = 0;
  bool has_range = false, distinct_capped = false, frequencies_capped = false;
  // The text of the last cell when it was new to the distinct set, else null: a set that is exactly full is
  // capped only when a cell came after the one that filled it.
  const std::string* last_new = nullptr;
  // When the frequency table fills inside a later part of a file read in parts, that part is read again for
  // this column, from the table as it stood before the part.
  bool frequencies_replay = false;

  bool unique_capped() const { return distinct_capped || (distinct.size() == kProfileDistinctCap && !last_new); }

  void count_frequency(const std::string& text) {
    if (frequencies_capped) return;
    if (frequencies.size() < kFrequencyCap) {
      ++frequencies[text];
    } else if (auto it = frequencies.find(text); it != frequencies.end()) {
      ++it->second;
    } else {
      frequencies_capped = true;
    }
  }

  // Takes in the column of the rows that follow this one's in the file. Answers whether the frequency table
  // fills inside those rows, so that they must be counted again (one by one) from this table.
  bool merge(ColumnProfileAccumulator&& o) {
    if (o.non_null > 0 && !distinct_capped) {
      if (o.distinct_capped) {
        distinct_capped = true;
      } else {
        const bool first = o.last_new && !distinct.contains(*o.last_new);
        distinct.merge(o.distinct);  // a moved node keeps its address, so last_new stays valid
        last_new = first ? o.last_new : nullptr;
        if (distinct.size() > kProfileDistinctCap) distinct_capped = true;
      }
      if (distinct_capped) distinct.clear();
    }
    non_null += o.non_null;
    nulls += o.nulls;
    numbers += o.numbers;
    dates += o.dates;
    texts += o.texts;
    sum.merge(o.sum);
    if (o.has_range) {
      if (!has_range) {
        min = o.min;
        max = o.max;
        has_range = true;
      } else {
        min = std::min(min, o.min);
        max = std::max(max, o.max);
      }
    }
    bool replay = false;
    if (frequencies_capped || frequencies_replay || o.frequencies.empty()) {
    } else if (frequencies.empty()) {  // nothing counted before: the part counted exactly what one pass would
      frequencies = std::move(o.frequencies);
      frequencies_capped = o.frequencies_capped;
    } else if (!o.frequencies_capped) {
      std::size_t added = 0;
      for (const auto& [t, n] : o.frequencies) added += !frequencies.contains(t);
      if (frequencies.size() + added <= kFrequencyCap)
        for (const auto& [t, n] : o.frequencies) frequencies[t] += n;
      else
        replay = true;
    } else {
      replay = true;
    }
    if (replay) frequencies_replay = true;
    return replay;
  }
};

Json rounded(double x) { return six_decimals(x); }

class Profile {
 public:
  explicit Profile(std::size_t k) : k_(k) {}
  void set_header(std::vector<std::string> h) {
    width_ = std::max(width_, h.size());
    if (h.size() > kProfileMaxColumns) h.resize(kProfileMaxColumns);
    header_ = std::move(h);
  }

  void row(std::uint64_t number, LazyRow& cells) {
    ++row_count_;
    width_ = std::max(width_, cells.size());
    const std::size_t width = std::min(cells.size(), kProfileMaxColumns);
    if (cols_.size() < width) cols_.resize(width);
    for (std::size_t i = 0; i < width; ++i) {
      const SheetCell& c = cells.at(i);
      auto& p = cols_[i];
      if (c.empty()) {
        ++p.nulls;
        continue;
      }
      ++p.non_null;
      if (c.is_date) {
        ++p.dates;
      } else if (c.number) {
        ++p.numbers;
        p.sum.add(*c.number);
        if (!p.has_range) {
          p.min = p.max = *c.number;
          p.has_range = true;
        } else {
          p.min = std::min(p.min, *c.number);
          p.max = std::max(p.max, *c.number);
        }
      } else {
        ++p.texts;
      }
      if (!p.distinct_capped) {
        if (p.distinct.size() >= kProfileDistinctCap) {
          p.distinct_capped = true;
        } else {
          auto [it, added] = p.distinct.insert(c.text);
          p.last_new = added ? &*it : nullptr;
        }
      }
      if (!c.number && !c.is_date) p.count_frequency(c.text);
    }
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

  // Takes in the profile of the rows that follow this one's in the file; `replay` receives the columns whose
  // frequency tables must be counted again over those rows.
  void merge(Profile&& o, std::vector<std::size_t>& replay) {
    row_count_ += o.row_count_;
    width_ = std::max(width_, o.width_);
    if (cols_.size() < o.cols_.size()) cols_.resize(o.cols_.size());
    for (std::size_t i = 0; i < o.cols_.size(); ++i)
      if (cols_[i].merge(std::move(o.cols_[i]))) replay.push_back(i);
  }

  // Counts the frequencies of the replayed columns over one row of the part being read again.
  void replay_row(LazyRow& cells, const std::vector<std::size_t>& columns) {
    for (auto i : columns) {
      if (i >= cells.size()) continue;
      const SheetCell& c = cells.at(i);
      if (!c.empty() && !c.number && !c.is_date) cols_[i].count_frequency(c.text);
    }
  }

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
  static std::vector<std::string> row_texts(LazyRow& cells) {
    const std::size_t width = std::min(cells.size(), kProfileMaxColumns);
    std::vector<std::string> out;
    out.reserve(width);
    for (std::size_t i = 0; i < width; ++i) out.push_back(cells.at(i).text);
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
      else if (a.numbers > 0 && a.numbers >= a.texts && a.numbers >= a.dates)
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
      c["null_ratio"] = rounded(static_cast<double>(nulls) / static_cast<double>(div == 0 ? 1 : div));
      if (a.unique_capped())
        c["unique"] = ">=" + std::to_string(kProfileDistinctCap);
      else
        c["unique"] = a.distinct.size();
      if (a.has_range && a.numbers > 0) {
        c["min"] = rounded(a.min);
        c["max"] = rounded(a.max);
        c["mean"] = rounded(a.sum.value() / static_cast<double>(a.numbers));
        c["sum"] = rounded(a.sum.value());
      }
      if (type == "text" && !a.frequencies.empty()) {
        std::vector<std::pair<const std::string*, std::uint64_t>> list;
        list.reserve(a.frequencies.size());
        for (const auto& [t, n] : a.frequencies) list.emplace_back(&t, n);
        std::sort(list.begin(), list.end(), [](const auto& x, const auto& y) {
          return x.second != y.second ? x.second > y.second : *x.first < *y.first;
        });
        Json top = Json::array();
        for (std::size_t i = 0; i < list.size() && i < 5; ++i)
          top.push_back(Json{{"count", list[i].second}, {"value", *list[i].first}});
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
  static constexpr std::uint64_t kSeed = 0x9e3779b97f4a7c15ULL;
  bool sampling_ = true;
  std::uint64_t row_count_ = 0, offered_ = 0, state_ = kSeed;
  Json head_ = Json::array();
  std::vector<std::pair<std::uint64_t, std::vector<std::string>>> reservoir_;
};

}  // namespace

namespace {

Result<std::string> profile_in_parts(const std::string& path, const CsvParts& split, std::size_t k) {
  Profile whole(k);
  whole.set_header(split.header);
  const std::size_t n = split.ranges.size();
  std::vector<Profile> parts(n, whole);
  for (auto& p : parts) p.set_sampling(false);
  std::vector<std::vector<std::uint64_t>> marks(n);
  std::vector<std::uint64_t> records;
  auto err = scan_csv_parts(
      split,
      [&](std::size_t i, CsvReader& reader) {
        LazyRow row;
        std::vector<std::string_view> fields;
        std::size_t count = 0;
        for (std::uint64_t r = 0;; ++r) {
          if (r % kMarkEvery == 0) marks[i].push_back(reader.offset());
          if (!reader.next(fields, count)) break;
          row.reset_text(&fields, count);
          parts[i].row(0, row);
        }
      },
      &records);
  if (!err.empty()) return fail("Failed to read csv row: " + err);
  std::vector<std::vector<std::size_t>> replay(n);
  for (std::size_t i = 0; i < n; ++i) whole.merge(std::move(parts[i]), replay[i]);
  parts.clear();
  // A column's table fills in at most one part, so the parts read again touch separate columns.
  std::vector<std::size_t> again;
  for (std::size_t i = 0; i < n; ++i)
    if (!replay[i].empty()) again.push_back(i);
  std::vector<std::string> replay_errors(again.size());
  run_parallel(again.size(), [&](std::size_t a) {
    const std::size_t i = again[a];
    CsvReader reader;
    reader.open_range(split.file.fd(), split.ranges[i].begin, split.ranges[i].end);
    LazyRow row;
    std::vector<std::string_view> fields;
    std::size_t count = 0;
    while (reader.next(fields, count)) {
      row.reset_text(&fields, count);
      whole.replay_row(row, replay[i]);
    }
    replay_errors[a] = reader.error();
  });
  for (const auto& e : replay_errors)
    if (!e.empty()) return fail("Failed to read csv row: " + e);
  // The sample: the rows one pass would keep, read again from the nearest mark before each.
  auto [head_rows, slot_rows] = whole.sample_rows();
  std::vector<std::uint64_t> first(n, 1);  // the row number of each part's first record
  for (std::size_t i = 1; i < n; ++i) first[i] = first[i - 1] + records[i - 1];
  CsvReader reader;
  LazyRow row;
  std::vector<std::string_view> fields;
  std::size_t count = 0;
  auto texts_of = [&](std::uint64_t r) -> Result<std::vector<std::string>> {
    std::size_t i = static_cast<std::size_t>(std::upper_bound(first.begin(), first.end(), r) - first.begin()) - 1;
    const std::uint64_t local = r - first[i], mark = local / kMarkEvery;
    reader.open_range(split.file.fd(), marks[i][mark], split.ranges[i].end);
    for (std::uint64_t skip = local - mark * kMarkEvery + 1; skip > 0; --skip)
      if (!reader.next(fields, count))
        return fail("Failed to read csv row: " + (reader.error().empty() ? std::string("the file changed while it was read") : reader.error()));
    row.reset_text(&fields, count);
    return Profile::row_texts(row);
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
  return encode(whole.answer(path, "csv"));
}

}  // namespace

Result<std::string> profile_sheet_text(const std::string& path, const std::optional<std::string>& sheet,
                                       std::optional<std::size_t> sample_size, const ScanOptions& options) {
  std::size_t k = sample_size.value_or(10);
  k = std::clamp<std::size_t>(k, 1, 50);
  if (auto split = split_csv(path, options)) return profile_in_parts(path, *split, k);
  Profile prof(k);
  bool header = true;
  std::uint64_t n = 0;
  LazyRow row;
  RowVisitor v;
  v.record = [&](const std::vector<std::string_view>& fields, std::size_t count) {
    if (header) {
      prof.set_header(std::vector<std::string>(fields.begin(), fields.begin() + static_cast<long>(count)));
      header = false;
      return true;
    }
    row.reset_text(&fields, count);
    prof.row(++n, row);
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
    row.reset_wb(cells);
    prof.row(++n, row);
    return true;
  };
  auto name = walk_sheet(path, sheet, v);
  if (!name) return std::unexpected(name.error());
  return encode(prof.answer(path, *name));
}

Result<Answer> sheet_profile(const SheetProfileArgs& a) {
  std::optional<std::size_t> k;
  if (a.sample_size) k = a.sample_size->value;
  auto r = profile_sheet_text(expand_tilde(a.path), a.sheet, k, ScanOptions{});
  if (!r) return std::unexpected(r.error());
  return Answer(*r);
}

}  // namespace varnok::sheets
