// Column profiles in one streaming pass, with capped distinct sets and frequency tables and a seeded sample.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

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

struct ColumnProfileAccumulator {
  std::unordered_set<std::string> distinct;
  std::unordered_map<std::string, std::uint64_t> frequencies;
  std::uint64_t non_null = 0, nulls = 0, numbers = 0, dates = 0, texts = 0;
  double sum = 0, min = 0, max = 0;
  bool has_range = false, distinct_capped = false, frequencies_capped = false;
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
        p.sum += *c.number;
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
        if (p.distinct.size() >= kProfileDistinctCap)
          p.distinct_capped = true;
        else
          p.distinct.insert(c.text);
      }
      if (!c.number && !c.is_date && !p.frequencies_capped) {
        if (p.frequencies.size() < kFrequencyCap) {
          ++p.frequencies[c.text];
        } else if (auto it = p.frequencies.find(c.text); it != p.frequencies.end()) {
          ++it->second;
        } else {
          p.frequencies_capped = true;
        }
      }
    }
    // The row's texts are copied only when the sample keeps the row.
    auto texts = [&] {
      std::vector<std::string> out;
      out.reserve(width);
      for (std::size_t i = 0; i < width; ++i) out.push_back(cells.at(i).text);
      return out;
    };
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
      if (a.distinct_capped)
        c["unique"] = ">=" + std::to_string(kProfileDistinctCap);
      else
        c["unique"] = a.distinct.size();
      if (a.has_range && a.numbers > 0) {
        c["min"] = rounded(a.min);
        c["max"] = rounded(a.max);
        c["mean"] = rounded(a.sum / static_cast<double>(a.numbers));
        c["sum"] = rounded(a.sum);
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
  std::uint64_t row_count_ = 0, offered_ = 0, state_ = 0x9e3779b97f4a7c15ULL;
  Json head_ = Json::array();
  std::vector<std::pair<std::uint64_t, std::vector<std::string>>> reservoir_;
};

}  // namespace

Result<std::string> profile_sheet_text(const std::string& path, const std::optional<std::string>& sheet,
                                       std::optional<std::size_t> sample_size) {
  std::size_t k = sample_size.value_or(10);
  k = std::clamp<std::size_t>(k, 1, 50);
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
  auto r = profile_sheet_text(expand_tilde(a.path), a.sheet, k);
  if (!r) return std::unexpected(r.error());
  return Answer(*r);
}

}  // namespace varnok::sheets
