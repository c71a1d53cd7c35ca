// The query engine: filter data rows, then hold the first matches or aggregate them overall or per group.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "commands/sheets/csv_parts.hpp"
#include "commands/sheets/internal.hpp"
#include "commands/sheets/source.hpp"
#include "commands/sheets/tally.hpp"
#include "platform/paths.hpp"

namespace varnok::sheets {

namespace {

constexpr std::size_t kDistinctCap = 200000;
// A file read in parts is cut into this many parts per core, taken in turn by the cores.
constexpr unsigned kPartsPerCore = 4;
// From this many groups on, their table and accumulators outgrow the nearer caches: rows are then taken in
// batches of kBatch, the slots of a batch's keys asked for together, then the accumulators of their groups,
// so that the waits for memory overlap instead of adding up.
constexpr std::size_t kBatchFrom = 4096, kBatch = 32;

// The numbers of the aggregates over one group, each op keeping only what its value is made of: a sum on a
// cache line of its own, so that its additions touch that line only; counts and bounds in a half line. The
// distinct texts are kept apart, only for the aggregates that count them, so a group of a plain sum holds no
// set.
struct alignas(64) LineSum {
  ExactSum sum;
};
static_assert(sizeof(LineSum) == 64);

struct alignas(32) Stats {
  std::uint64_t value_count = 0, numbers = 0;
  double min = 0, max = 0;  // when numbers > 0, for min and max

  void bound(double x) {
    if (numbers++ == 0) {
      min = max = x;
    } else {
      if (min > x) min = x;
      if (x > max) max = x;
    }
  }
  // Takes in the stats of the rows that follow this one's in the file.
  void merge(const Stats& o) {
    value_count += o.value_count;
    if (o.numbers == 0) return;
    if (numbers == 0) {
      min = o.min;
      max = o.max;
    } else {
      if (min > o.min) min = o.min;
      if (o.max > max) max = o.max;
    }
    numbers += o.numbers;
  }
};

// What an aggregate's value is made of.
enum class Kind { Sum, Mean, Bounds, Count, Distinct, None };

struct Resolved {
  std::optional<std::size_t> column;
  std::string op, name;
  std::size_t distinct = SIZE_MAX;  // the op counts distinct values: its set's place among a group's sets
  Kind kind = Kind::None;
  // Its places among a group's sums and stats, for the kinds that keep them.
  std::size_t sum = SIZE_MAX, stats = SIZE_MAX;
};

// A key of several columns is held as each text after its length, so that no text can run into the next.
void append_key_text(std::string& key, std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  key.append(reinterpret_cast<const char*>(&n), sizeof n);
  key.append(text);
}

std::string_view key_text(std::string_view& key) {
  std::uint32_t n;
  std::memcpy(&n, key.data(), sizeof n);
  std::string_view text = key.substr(sizeof n, n);
  key.remove_prefix(sizeof n + n);
  return text;
}

// Aligned to a cache line: the states of a file read in parts sit side by side, one thread each.
class alignas(64) Query {
 public:
  explicit Query(const QueryArgs& q) : q_(q) {
    std::uint64_t lim = q.limit.value_or(100);
    row_limit_ = lim == 0 ? 1 : std::min<std::uint64_t>(lim, 5000);
    aggregating_ = q.aggregate.has_value();
    if (q.filter) {
      for (const auto& c : q.filter->conditions) {
        Cond cc;
        cc.column = lookup(c.column);  // resolved again after the header
        cc.op = lower_unicode(c.op);
        cc.test = test_of(cc.op);
        cond_.push_back(std::move(cc));
      }
      const auto& m = q.filter->match;
      any_ = m.size() == 3 && (m[0] | 0x20) == 'a' && (m[1] | 0x20) == 'n' && (m[2] | 0x20) == 'y';
    }
  }

  // The header's names; a column named in the query that it lacks is kept for missing().
  void set_header(std::vector<std::string> headers) {
    headers_ = std::move(headers);
    places_.assign(headers_.size(), WrittenPlaces{});
    missing_.reset();
    for (std::size_t i = 0; i < headers_.size(); ++i) {
      index_.try_emplace(lower_unicode(trim_unicode(headers_[i])), i);
      index_.try_emplace(column_letters(i), i);
    }
    if (q_.filter)
      for (std::size_t i = 0; i < cond_.size(); ++i) cond_[i].column = lookup(q_.filter->conditions[i].column);
    if (q_.aggregate) {
      for (const auto& spec : *q_.aggregate) {
        Resolved r;
        if (spec.column) r.column = lookup(*spec.column);
        if (spec.column && !r.column) note_missing(*spec.column);
        r.op = lower_unicode(spec.op);
        if (needs_distinct(r.op)) r.distinct = distinct_per_group_++;
        r.kind = r.column ? kind_of(r.op) : Kind::None;  // without a column no cell reaches it
        if (r.kind == Kind::Sum || r.kind == Kind::Mean) r.sum = sums_per_group_++;
        if (r.kind == Kind::Mean || r.kind == Kind::Bounds || r.kind == Kind::Count)
          r.stats = stats_per_group_++;
        if (spec.as)
          r.name = *spec.as;
        else if (!spec.column)
          r.name = r.op;
        else
          r.name = r.op + "_" + *spec.column;
        aggs_.push_back(std::move(r));
      }
      if (aggs_.empty()) aggs_.push_back(Resolved{std::nullopt, "count", "count", SIZE_MAX, Kind::None});
    }
    if (q_.filter)
      for (std::size_t i = 0; i < cond_.size(); ++i)
        if (!cond_[i].column) note_missing(q_.filter->conditions[i].column);
    if (q_.group_by) group_cols_ = resolve(*q_.group_by);
    if (q_.columns) selected_ = resolve(*q_.columns);
    set_hints({});
  }

  // The first column the query names that the header lacks.
  const std::optional<std::string>& missing() const { return missing_; }

  // How each column writes its numbers and dates; the filter values are read the same way.
  void set_hints(std::vector<CellHint> hints) {
    hints_ = std::move(hints);
    if (!q_.filter) return;
    for (std::size_t i = 0; i < cond_.size(); ++i) {
      Cond& cc = cond_[i];
      const Json& value = q_.filter->conditions[i].value;
      const CellHint hint = cc.column && *cc.column < hints_.size() ? hints_[*cc.column] : CellHint{};
      cc.hint = hint;
      cc.x.reset();
      cc.date.reset();
      double v;
      if (value.is_number()) {
        cc.x = value.get<double>();
      } else if (value.is_string()) {
        const std::string_view t = trim_unicode(value.get_ref<const std::string&>());
        if (parse_number_text(t, hint.decimal, v))
          cc.x = v;
        else if (parse_date_text(t, hint.order, v))
          cc.date = v;
      }
    }
  }

  void process(LazyRow& row) {
    ++total_;
    row.set_hints(&hints_);
    if (!cond_.empty()) {
      bool pass;
      if (any_) {
        pass = false;
        for (std::size_t i = 0; i < cond_.size() && !pass; ++i) pass = matches(i, row);
      } else {
        pass = true;
        for (std::size_t i = 0; i < cond_.size() && pass; ++i) pass = matches(i, row);
      }
      if (!pass) return;
    }
    ++matched_;
    if (aggregating_) {
      std::string_view key;
      if (group_cols_.size() == 1) {
        const std::size_t c = group_cols_[0];
        key = c < row.size() ? trim_unicode(row.raw(c)) : std::string_view();
      } else if (!group_cols_.empty()) {
        key_.clear();  // reused row after row
        for (auto c : group_cols_)
          append_key_text(key_, c < row.size() ? trim_unicode(row.raw(c)) : std::string_view());
        key = key_;
      }
      std::size_t g = 0;  // with no group columns, once made, the one group of every row
      if (!group_cols_.empty() || groups_.empty()) {
        const std::uint64_t hash = text_hash(key);
        if (distinct_per_group_ == 0 && (!pending_.empty() || groups_.size() >= kBatchFrom)) {
          hold(row, key, hash);
          return;
        }
        bool added;
        g = groups_.insert(key, hash, added);
        if (added) add_group();
      }
      ++groups_.count(g);
      for (std::size_t a = 0; a < aggs_.size(); ++a) {
        if (!aggs_[a].column || *aggs_[a].column >= row.size() || aggs_[a].kind == Kind::None) continue;
        const LazyRow::Value& cell = row.value(*aggs_[a].column);
        if (cell.empty) continue;
        take(aggs_[a], g, cell.number.has_value(), cell.number.value_or(0));
        if (aggs_[a].distinct != SIZE_MAX) {
          DistinctTexts& d = distinct_[g * distinct_per_group_ + aggs_[a].distinct];
          if (d.open()) {
            char buf[32];
            const std::string_view k = distinct_key(cell, buf);
            d.add(k, text_hash(k));
          }
        }
      }
      return;
    }
    if (rows_.size() < row_limit_) {
      Json r = Json::array();
      if (!selected_) {
        for (std::size_t i = 0; i < row.size(); ++i) r.push_back(row.at(i).text);
      } else {
        for (auto c : *selected_) r.push_back(c < row.size() ? row.at(c).text : std::string());
      }
      rows_.push_back(std::move(r));
    }
  }

  // Takes in the rows still held in a batch: before merge or answer.
  void finish() {
    if (pending_.empty()) return;
    const std::size_t na = aggs_.size();
    std::string_view keys = pending_keys_;
    // The slots were asked for as the rows came; now the entries and accumulators of their groups.
    for (Pending& p : pending_) {
      bool added;
      p.group = groups_.probe(keys.substr(p.key_at, p.key_size), p.hash, added);
      if (added) add_group();
      groups_.prefetch_entry(p.group);
      if (sums_per_group_ > 0) __builtin_prefetch(&sums_[p.group * sums_per_group_]);
      if (stats_per_group_ > 0) __builtin_prefetch(&stats_[p.group * stats_per_group_]);
    }
    const Seen* seen = pending_seen_.data();
    for (Pending& p : pending_) {
      const std::string_view key = keys.substr(p.key_at, p.key_size);
      if (!groups_.holds(p.group, key, p.hash)) {  // another key of the same tag
        bool added;
        p.group = groups_.insert(key, p.hash, added);
        if (added) add_group();
      }
      ++groups_.count(p.group);
      for (std::size_t a = 0; a < na; ++a, ++seen)
        if (seen->counted) take(aggs_[a], p.group, seen->has_number, seen->number);
    }
    pending_.clear();
    pending_keys_.clear();
    pending_seen_.clear();
  }

  // Whether the parts of a file may be taken in any order: exact sums and counts do not hang on it; the held
  // rows, the fill of a capped distinct set and a bound do (of 0 and -0, the first read stays).
  bool order_free() const {
    if (!aggregating_ || distinct_per_group_ != 0) return false;
    for (const auto& r : aggs_)
      if (r.kind == Kind::Bounds) return false;
    return true;
  }

  // Takes in the state of the rows that follow this one's in the file (the same query and header), or of any
  // rows when order_free().
  void merge(Query&& o) {
    finish();
    o.finish();
    total_ += o.total_;
    matched_ += o.matched_;
    for (std::size_t c = 0; c < places_.size() && c < o.places_.size(); ++c) places_[c].merge(o.places_[c]);
    for (auto& r : o.rows_) {
      if (rows_.size() >= row_limit_) break;
      rows_.push_back(std::move(r));
    }
    if (groups_.empty()) {
      groups_ = std::move(o.groups_);
      sums_ = std::move(o.sums_);
      stats_ = std::move(o.stats_);
      distinct_ = std::move(o.distinct_);
      return;
    }
    const std::size_t ns = sums_per_group_, nt = stats_per_group_, nd = distinct_per_group_;
    for (std::size_t og = 0; og < o.groups_.size(); ++og) {
      const std::size_t g = group_of(o.groups_.text(og), o.groups_.hash(og));
      groups_.count(g) += o.groups_.count(og);
      for (std::size_t k = 0; k < ns; ++k) sums_[g * ns + k].sum.merge(o.sums_[og * ns + k].sum);
      for (std::size_t k = 0; k < nt; ++k) stats_[g * nt + k].merge(o.stats_[og * nt + k]);
      for (std::size_t d = 0; d < nd; ++d) distinct_[g * nd + d].merge(std::move(o.distinct_[og * nd + d]));
    }
  }

  // The answer's compact JSON text.
  std::string answer(const std::string& path, const std::string& sheet,
                     std::optional<char> delimiter = std::nullopt) const {
    Json out = Json::object();
    if (delimiter) out["delimiter"] = std::string(1, *delimiter);
    out["path"] = path;
    out["sheet"] = sheet;
    out["total_rows"] = total_;
    out["matched_rows"] = matched_;
    if (!aggregating_) {
      Json cols = Json::array();
      if (!selected_)
        for (const auto& h : headers_) cols.push_back(h);
      else
        for (auto c : *selected_) cols.push_back(headers_[c]);
      out["columns"] = std::move(cols);
      out["returned"] = rows_.size();
      out["rows"] = rows_;
      return encode(out);
    }
    if (group_cols_.empty()) {
      // No row matched: no group, and the accumulators answer as new ones.
      out["aggregates"] = aggregates(groups_.find({}, text_hash({})));
      return encode(out);
    }
    std::vector<std::size_t> sorted(groups_.size());
    for (std::size_t g = 0; g < sorted.size(); ++g) sorted[g] = g;
    if (group_cols_.size() == 1) {
      std::sort(sorted.begin(), sorted.end(),
                [&](std::size_t a, std::size_t b) { return groups_.text(a) < groups_.text(b); });
    } else {
      std::sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
        std::string_view x = groups_.text(a), y = groups_.text(b);
        while (!x.empty() && !y.empty()) {
          const std::string_view tx = key_text(x), ty = key_text(y);
          if (tx != ty) return tx < ty;
        }
        return x.empty() && !y.empty();
      });
    }
    // The groups are written one by one into the text, each through one object whose members are set anew
    // for every group: the same text the whole answer built as one value gives, without a value per group.
    Json head = Json::object();
    Json by = Json::array();
    for (auto c : group_cols_) by.push_back(headers_[c]);
    head["group_by"] = std::move(by);
    head["group_count"] = groups_.size();
    std::string text = encode(head);
    text.back() = ',';
    text += "\"groups\":[";
    Json group = Json::object();
    Json& aggregates_of = group["aggregates"] = Json::object();
    Json& key_of = group["key"] = Json::object();
    Json& matched_of = group["matched_rows"];
    std::vector<Json*> value_of(aggs_.size()), text_of(group_cols_.size());
    for (std::size_t a = 0; a < aggs_.size(); ++a) value_of[a] = &aggregates_of[aggs_[a].name];
    for (std::size_t c = 0; c < group_cols_.size(); ++c)
      text_of[c] = &(key_of[headers_[group_cols_[c]]] = "");
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(text), ' ',
                                              Json::error_handler_t::replace);
    const std::size_t n = q_.limit ? std::min<std::uint64_t>(*q_.limit, sorted.size()) : sorted.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t g = sorted[i];
      // Aggregates of one name share a member, so the later value stands; key columns of one header alike.
      for (std::size_t a = 0; a < aggs_.size(); ++a) *value_of[a] = aggregate_value(a, g);
      std::string_view rest = groups_.text(g);
      for (std::size_t c = 0; c < group_cols_.size(); ++c)
        text_of[c]->get_ref<std::string&>().assign(group_cols_.size() == 1 ? rest : key_text(rest));
      matched_of = groups_.count(g);
      if (i > 0) text += ',';
      writer.dump(group, false, false, 0);
    }
    text += ']';
    const std::string tail = encode(out);
    text += ',';
    text.append(tail, 1);
    return text;
  }

 private:
  // The tests by their op words, told apart once rather than on every row.
  enum class Test { Eq, Ne, Lt, Le, Gt, Ge, In, Contains, NotContains, StartsWith, EndsWith, Empty, NotEmpty, Never };
  static Test test_of(const std::string& op) {
    if (op == "=" || op == "==" || op == "eq") return Test::Eq;
    if (op == "!=" || op == "<>" || op == "ne" || op == "neq") return Test::Ne;
    if (op == "<" || op == "lt") return Test::Lt;
    if (op == "<=" || op == "lte") return Test::Le;
    if (op == ">" || op == "gt") return Test::Gt;
    if (op == ">=" || op == "gte") return Test::Ge;
    if (op == "in") return Test::In;
    if (op == "contains") return Test::Contains;
    if (op == "not_contains") return Test::NotContains;
    if (op == "starts_with") return Test::StartsWith;
    if (op == "ends_with") return Test::EndsWith;
    if (op == "empty") return Test::Empty;
    if (op == "not_empty") return Test::NotEmpty;
    return Test::Never;
  }
  struct Cond {
    std::optional<std::size_t> column;
    std::string op;
    Test test = Test::Never;
    std::optional<double> x;     // the value's number, for the ordering tests
    std::optional<double> date;  // the value's date, when it is one and no number
    CellHint hint;               // its column's
  };

  static Kind kind_of(const std::string& op) {
    if (op == "sum") return Kind::Sum;
    if (op == "avg" || op == "mean" || op == "average") return Kind::Mean;
    if (op == "min" || op == "max") return Kind::Bounds;
    if (op == "count") return Kind::Count;
    if (needs_distinct(op)) return Kind::Distinct;
    return Kind::None;
  }

  // What a cell that is not empty adds to an accumulator of its kind.
  void take(const Resolved& r, std::size_t g, bool has_number, double x) {
    switch (r.kind) {
      case Kind::Sum:
        if (has_number) {
          sums_[g * sums_per_group_ + r.sum].sum.add(x);
          places_[*r.column].see(x);
        }
        break;
      case Kind::Mean:
        if (has_number) {
          ++stats_[g * stats_per_group_ + r.stats].numbers;
          sums_[g * sums_per_group_ + r.sum].sum.add(x);
        }
        break;
      case Kind::Bounds:
        if (has_number) stats_[g * stats_per_group_ + r.stats].bound(x);
        break;
      case Kind::Count: ++stats_[g * stats_per_group_ + r.stats].value_count; break;
      default: break;
    }
  }

  static bool needs_distinct(const std::string& op) {
    return op == "nunique" || op == "distinct" || op == "count_distinct";
  }

  std::optional<std::size_t> lookup(const std::string& name) const {
    auto it = index_.find(lower_unicode(trim_unicode(name)));
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

  std::vector<std::size_t> resolve(const std::vector<std::string>& names) {
    std::vector<std::size_t> out;
    for (const auto& n : names) {
      if (auto i = lookup(n))
        out.push_back(*i);
      else
        note_missing(n);
    }
    return out;
  }

  void note_missing(const std::string& name) {
    if (!missing_) missing_ = name;
  }

  // Numbers count by their value, so "5" and "5.0" are one; other cells by their text.
  static std::string_view distinct_key(const LazyRow::Value& cell, char (&buf)[32]) {
    if (!cell.number) return cell.text;
    const double x = *cell.number == 0 ? 0.0 : *cell.number;
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
  }

  bool matches(std::size_t i, LazyRow& row) const {
    const Cond& c = cond_[i];
    if (!c.column || *c.column >= row.size()) return false;
    switch (c.test) {
      case Test::Lt:
      case Test::Le:
      case Test::Gt:
      case Test::Ge: {
        double n, x;
        if (c.date) {
          if (!row.date(*c.column, n)) return false;
          x = *c.date;
        } else {
          const auto& number = row.value(*c.column).number;
          if (!c.x || !number) return false;
          n = *number;
          x = *c.x;
        }
        return c.test == Test::Lt ? n < x : c.test == Test::Le ? n <= x : c.test == Test::Gt ? n > x : n >= x;
      }
      case Test::Empty: return row.value(*c.column).empty;
      case Test::NotEmpty: return !row.value(*c.column).empty;
      case Test::Never: return false;
      default: break;
    }
    const SheetCell& cell = row.at(*c.column);
    const Json& value = q_.filter->conditions[i].value;
    switch (c.test) {
      case Test::Eq: return cell_equals(cell, value, c.hint);
      case Test::Ne: return !cell_equals(cell, value, c.hint);
      case Test::In:
        if (!value.is_array()) return false;
        for (const auto& e : value)
          if (cell_equals(cell, e, c.hint)) return true;
        return false;
      case Test::Contains:
      case Test::NotContains:
      case Test::StartsWith:
      case Test::EndsWith: {
        std::string hay = lower_unicode(cell.text), needle = lower_unicode(json_value_text(value));
        if (c.test == Test::Contains) return hay.find(needle) != std::string::npos;
        if (c.test == Test::NotContains) return hay.find(needle) == std::string::npos;
        if (c.test == Test::StartsWith) return hay.starts_with(needle);
        return hay.ends_with(needle);
      }
      default: return false;
    }
  }

  // The group of a key, made with empty accumulators when it is new.
  std::size_t group_of(std::string_view key, std::uint64_t hash) {
    bool added;
    const std::size_t g = groups_.insert(key, hash, added);
    if (added) add_group();
    return g;
  }

  // A row of a query without distinct sets, held until its batch is full.
  void hold(LazyRow& row, std::string_view key, std::uint64_t hash) {
    groups_.prefetch_slot(hash);
    pending_.push_back(
        {hash, static_cast<std::uint32_t>(pending_keys_.size()), static_cast<std::uint32_t>(key.size()), 0});
    pending_keys_.append(key);
    for (const auto& agg : aggs_) {
      Seen s;
      if (agg.column && *agg.column < row.size() && agg.kind != Kind::None) {
        const LazyRow::Value& cell = row.value(*agg.column);
        if (!cell.empty) {
          s.counted = true;
          if (cell.number) {
            s.has_number = true;
            s.number = *cell.number;
          }
        }
      }
      pending_seen_.push_back(s);
    }
    if (pending_.size() == kBatch) finish();
  }

  void add_group() {
    sums_.resize(sums_.size() + sums_per_group_);
    stats_.resize(stats_.size() + stats_per_group_);
    for (std::size_t d = 0; d < distinct_per_group_; ++d) distinct_.emplace_back(kDistinctCap);
  }

  // The value of aggregate a over group g, or over a group that holds no row when g is TextTable::npos.
  Json aggregate_value(std::size_t a, std::size_t g) const {
    const auto& r = aggs_[a];
    const bool none = g == TextTable::npos;
    const LineSum no_sum;
    const Stats no_stats;
    const ExactSum& sum = none || r.sum == SIZE_MAX ? no_sum.sum : sums_[g * sums_per_group_ + r.sum].sum;
    const Stats& st = none || r.stats == SIZE_MAX ? no_stats : stats_[g * stats_per_group_ + r.stats];
    // A sum prints at the decimals its column writes; an average is no written value.
    if (r.op == "sum") return number_json(r.kind == Kind::Sum ? places_[*r.column].round(sum.value()) : sum.value());
    if (r.op == "avg" || r.op == "mean" || r.op == "average")
      return st.numbers == 0 ? Json(nullptr) : number_json(sum.value() / static_cast<double>(st.numbers));
    if (r.op == "min") return st.numbers > 0 ? number_json(st.min) : Json(nullptr);
    if (r.op == "max") return st.numbers > 0 ? number_json(st.max) : Json(nullptr);
    if (r.op == "count") return r.column ? st.value_count : none ? 0 : groups_.count(g);
    if (r.distinct != SIZE_MAX) {
      if (none) return std::size_t{0};
      const DistinctTexts& d = distinct_[g * distinct_per_group_ + r.distinct];
      return d.capped() ? Json(">=" + std::to_string(kDistinctCap)) : Json(d.size());
    }
    return nullptr;
  }

  Json aggregates(std::size_t g) const {
    Json out = Json::object();
    for (std::size_t a = 0; a < aggs_.size(); ++a) out[aggs_[a].name] = aggregate_value(a, g);
    return out;
  }

  const QueryArgs& q_;
  std::vector<std::string> headers_;
  std::optional<std::string> missing_;
  std::vector<CellHint> hints_;
  std::vector<WrittenPlaces> places_;  // per column of the header
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<Resolved> aggs_;
  std::vector<Cond> cond_;
  bool any_ = false;
  std::vector<std::size_t> group_cols_;
  std::optional<std::vector<std::size_t>> selected_;
  Json rows_ = Json::array();
  // The groups by their keys (each entry's count is the group's matched rows); the sums of group g are
  // sums_[g * sums_per_group_ ...], its stats and distinct sets alike.
  TextTable groups_;
  std::vector<LineSum> sums_;
  std::vector<Stats> stats_;
  std::vector<DistinctTexts> distinct_;
  std::size_t sums_per_group_ = 0, stats_per_group_ = 0, distinct_per_group_ = 0;
  std::string key_;
  // The rows of the batch being gathered: their keys' hashes and places in pending_keys_, and what each
  // aggregate saw in them, aggs_.size() to a row.
  struct Pending {
    std::uint64_t hash;
    std::uint32_t key_at, key_size;
    std::size_t group;
  };
  struct Seen {
    double number = 0;
    bool counted = false, has_number = false;
  };
  std::vector<Pending> pending_;
  std::string pending_keys_;
  std::vector<Seen> pending_seen_;
  std::uint64_t total_ = 0, matched_ = 0, row_limit_ = 100;
  bool aggregating_ = false;
};

}  // namespace

Result<std::string> query_sheet_text(const std::string& path, const std::optional<std::string>& sheet,
                                     const QueryArgs& query, const ScanOptions& options) {
  // Cuts taken on trust first; when one proves to lie inside quotes, the file is cut again with quotes
  // counted.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto split = split_csv(path, options, attempt == 1, kPartsPerCore);
    if (!split) break;
    Query whole(query);
    whole.set_header(split->header);
    const char delimiter = split->delimiter;
    if (whole.missing()) return fail(missing_column_error(*whole.missing(), split->header, delimiter));
    whole.set_hints(part_hints(*split, delimiter));
    std::optional<std::string> err;
    if (whole.order_free()) {
      // One state per thread for all the parts it takes, merged once at the end: one table of groups per core
      // instead of one per part.
      std::mutex lock;
      std::vector<std::pair<std::thread::id, std::unique_ptr<Query>>> states;
      err = scan_csv_parts(*split, [&](std::size_t, CsvReader& reader) {
        Query* mine = nullptr;
        {
          std::lock_guard<std::mutex> held(lock);
          for (auto& [id, state] : states)
            if (id == std::this_thread::get_id()) mine = state.get();
          if (!mine)
            mine =
                states.emplace_back(std::this_thread::get_id(), std::make_unique<Query>(whole)).second.get();
        }
        LazyRow row;
        std::vector<std::string_view> fields;
        std::size_t count = 0;
        while (reader.next(fields, count)) {
          row.reset_text(&fields, count);
          mine->process(row);
        }
      });
      if (!err) continue;  // a cut inside quotes
      if (!err->empty()) return fail("Failed to read csv row: " + *err);
      for (auto& [id, state] : states) whole.merge(std::move(*state));
      return whole.answer(path, "csv", split->delimiter);
    }
    std::vector<std::optional<Query>> parts(split->ranges.size(), whole);
    err = scan_csv_parts(
        *split,
        [&](std::size_t i, CsvReader& reader) {
          LazyRow row;
          std::vector<std::string_view> fields;
          std::size_t count = 0;
          while (reader.next(fields, count)) {
            row.reset_text(&fields, count);
            parts[i]->process(row);
          }
        },
        nullptr,
        [&](std::size_t i) {
          // Taken in while later parts are read, so at most a few parts' groups are held at once.
          whole.merge(std::move(*parts[i]));
          parts[i].reset();
        });
    if (!err) continue;  // a cut inside quotes
    if (!err->empty()) return fail("Failed to read csv row: " + *err);
    return whole.answer(path, "csv", split->delimiter);
  }
  Query q(query);
  bool header = true;
  std::optional<char> delimiter;
  std::vector<std::string> header_texts;
  LazyRow row;
  HintedRows held;
  held.decided = [&](const std::vector<CellHint>& hints) { q.set_hints(hints); };
  held.record = [&](const std::vector<std::string_view>& fields, std::size_t count) {
    row.reset_text(&fields, count);
    q.process(row);
  };
  held.wb_row = [&](std::span<const WbCell> cells) {
    row.reset_wb(cells);
    q.process(row);
  };
  RowVisitor v;
  v.wb_restart = [&] {
    // Built again in place: it holds the arguments by reference, so it cannot be assigned.
    std::destroy_at(&q);
    std::construct_at(&q, query);
    header = true;
    held.reset();
  };
  v.on_delimiter = [&](char d) {
    delimiter = d;
    held.delimiter = d;
  };
  // Reading stops at a header that lacks a column the query names.
  auto take_header = [&](std::vector<std::string> h) {
    header_texts = h;
    q.set_header(std::move(h));
    header = false;
    return !q.missing();
  };
  v.record = [&](const std::vector<std::string_view>& fields, std::size_t count) {
    if (header) return take_header(std::vector<std::string>(fields.begin(), fields.begin() + static_cast<long>(count)));
    held.take_record(fields, count);
    return true;
  };
  v.wb_row = [&](std::span<const WbCell> cells) {
    if (header) {
      std::vector<std::string> h;
      for (const auto& c : cells) h.push_back(workbook_cell_text(c));
      return take_header(std::move(h));
    }
    held.take_wb(cells);
    return true;
  };
  auto name = walk_sheet(path, sheet, v);
  if (!name) return std::unexpected(name.error());
  if (q.missing()) return fail(missing_column_error(*q.missing(), header_texts, delimiter));
  held.finish();
  q.finish();
  return q.answer(path, *name, delimiter);
}

Result<Answer> sheet_query(const SheetQueryArgs& a) {
  auto r = query_sheet_text(expand_tilde(a.path), a.sheet, a.query, ScanOptions{});
  if (!r) return std::unexpected(r.error());
  return Answer(*r);
}

}  // namespace varnok::sheets
