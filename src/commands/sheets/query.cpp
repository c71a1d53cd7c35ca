// The query engine: filter data rows, then hold the first matches or aggregate them overall or per group.
#include <algorithm>
#include <unordered_map>

#include "commands/sheets/csv_parts.hpp"
#include "commands/sheets/internal.hpp"
#include "commands/sheets/source.hpp"
#include "commands/sheets/tally.hpp"
#include "platform/paths.hpp"

namespace varnok::sheets {

namespace {

constexpr std::size_t kDistinctCap = 200000;

struct Accumulator {
  DistinctTexts distinct{kDistinctCap};
  std::uint64_t value_count = 0;
  NumberStats numbers;

  // Takes in the accumulator of the rows that follow this one's in the file.
  void merge(Accumulator&& o) {
    distinct.merge(std::move(o.distinct));
    value_count += o.value_count;
    numbers.merge(o.numbers);
  }
};

struct Resolved {
  std::optional<std::size_t> column;
  std::string op, name;
  bool distinct = false;  // the op counts distinct values
};

struct Group {
  std::vector<std::string> key;
  std::vector<Accumulator> acc;
  std::uint64_t matched = 0;
};

std::string group_hash_key(const std::vector<std::string>& key) {
  std::string out;
  for (const auto& k : key) {
    out += std::to_string(k.size());
    out += ':';
    out += k;
  }
  return out;
}

class Query {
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
        if (c.value.is_number())
          cc.x = c.value.get<double>();
        else if (c.value.is_string())
          cc.x = parse_sheet_number(c.value.get_ref<const std::string&>());
        cond_.push_back(std::move(cc));
      }
      const auto& m = q.filter->match;
      any_ = m.size() == 3 && (m[0] | 0x20) == 'a' && (m[1] | 0x20) == 'n' && (m[2] | 0x20) == 'y';
    }
  }

  void set_header(std::vector<std::string> headers) {
    headers_ = std::move(headers);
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
        r.op = lower_unicode(spec.op);
        r.distinct = needs_distinct(r.op);
        if (spec.as)
          r.name = *spec.as;
        else if (!spec.column)
          r.name = r.op;
        else
          r.name = r.op + "_" + *spec.column;
        aggs_.push_back(std::move(r));
      }
      if (aggs_.empty()) aggs_.push_back(Resolved{std::nullopt, "count", "count"});
    }
    if (q_.group_by) group_cols_ = resolve(*q_.group_by);
    if (q_.columns) selected_ = resolve(*q_.columns);
  }

  void process(LazyRow& row) {
    ++total_;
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
      // The key's buffers are reused row after row; only a new group copies them.
      key_.resize(group_cols_.size());
      hash_key_.clear();
      for (std::size_t k = 0; k < group_cols_.size(); ++k) {
        auto c = group_cols_[k];
        key_[k].assign(c < row.size() ? trim_unicode(row.at(c).text) : std::string_view());
        hash_key_ += std::to_string(key_[k].size());
        hash_key_ += ':';
        hash_key_ += key_[k];
      }
      auto it = groups_.find(hash_key_);
      if (it == groups_.end()) {
        Group g;
        g.key = key_;
        g.acc.resize(aggs_.size());
        it = groups_.emplace(hash_key_, std::move(g)).first;
      }
      Group& g = it->second;
      ++g.matched;
      for (std::size_t a = 0; a < aggs_.size(); ++a) {
        if (!aggs_[a].column || *aggs_[a].column >= row.size()) continue;
        const SheetCell& cell = row.at(*aggs_[a].column);
        if (!cell.number && trim_unicode(cell.text).empty()) continue;
        Accumulator& acc = g.acc[a];
        ++acc.value_count;
        if (cell.number) acc.numbers.add(*cell.number);
        if (aggs_[a].distinct && acc.distinct.open()) acc.distinct.add(cell.text, text_hash(cell.text));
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

  // Takes in the state of the rows that follow this one's in the file (the same query and header).
  void merge(Query&& o) {
    total_ += o.total_;
    matched_ += o.matched_;
    for (auto& r : o.rows_) {
      if (rows_.size() >= row_limit_) break;
      rows_.push_back(std::move(r));
    }
    for (auto& [hk, g] : o.groups_) {
      auto it = groups_.find(hk);
      if (it == groups_.end()) {
        groups_.emplace(hk, std::move(g));
        continue;
      }
      it->second.matched += g.matched;
      for (std::size_t a = 0; a < g.acc.size(); ++a) it->second.acc[a].merge(std::move(g.acc[a]));
    }
  }

  Json answer(const std::string& path, const std::string& sheet) const {
    Json out = Json::object();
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
      return out;
    }
    if (group_cols_.empty()) {
      auto it = groups_.find(group_hash_key({}));
      if (it != groups_.end()) {
        out["aggregates"] = aggregates(it->second);
      } else {
        Group g;
        g.acc.resize(aggs_.size());
        out["aggregates"] = aggregates(g);
      }
      return out;
    }
    std::vector<const Group*> sorted;
    sorted.reserve(groups_.size());
    for (const auto& [k, g] : groups_) sorted.push_back(&g);
    std::sort(sorted.begin(), sorted.end(), [](const Group* a, const Group* b) { return a->key < b->key; });
    Json groups = Json::array();
    std::size_t n = q_.limit ? std::min<std::uint64_t>(*q_.limit, sorted.size()) : sorted.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Group& g = *sorted[i];
      Json key = Json::object();
      for (std::size_t c = 0; c < group_cols_.size(); ++c) key[headers_[group_cols_[c]]] = g.key[c];
      Json obj = Json::object();
      obj["aggregates"] = aggregates(g);
      obj["key"] = std::move(key);
      obj["matched_rows"] = g.matched;
      groups.push_back(std::move(obj));
    }
    Json by = Json::array();
    for (auto c : group_cols_) by.push_back(headers_[c]);
    out["group_by"] = std::move(by);
    out["group_count"] = groups_.size();
    out["groups"] = std::move(groups);
    return out;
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
    std::optional<double> x;  // the value's number, for the ordering tests
  };

  static bool needs_distinct(const std::string& op) {
    return op == "nunique" || op == "distinct" || op == "count_distinct";
  }

  std::optional<std::size_t> lookup(const std::string& name) const {
    auto it = index_.find(lower_unicode(trim_unicode(name)));
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

  std::vector<std::size_t> resolve(const std::vector<std::string>& names) const {
    std::vector<std::size_t> out;
    for (const auto& n : names)
      if (auto i = lookup(n)) out.push_back(*i);
    return out;
  }

  bool matches(std::size_t i, LazyRow& row) const {
    const Cond& c = cond_[i];
    if (!c.column || *c.column >= row.size()) return false;
    const SheetCell& cell = row.at(*c.column);
    const Json& value = q_.filter->conditions[i].value;
    switch (c.test) {
      case Test::Eq: return cell_equals(cell, value);
      case Test::Ne: return !cell_equals(cell, value);
      case Test::Lt:
      case Test::Le:
      case Test::Gt:
      case Test::Ge: {
        if (!c.x || !cell.number) return false;
        double n = *cell.number, x = *c.x;
        return c.test == Test::Lt ? n < x : c.test == Test::Le ? n <= x : c.test == Test::Gt ? n > x : n >= x;
      }
      case Test::In:
        if (!value.is_array()) return false;
        for (const auto& e : value)
          if (cell_equals(cell, e)) return true;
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
      case Test::Empty: return trim_unicode(cell.text).empty() && !cell.number;
      case Test::NotEmpty: return !trim_unicode(cell.text).empty() || cell.number.has_value();
      case Test::Never: return false;
    }
    return false;
  }

  Json aggregates(const Group& g) const {
    Json out = Json::object();
    for (std::size_t a = 0; a < aggs_.size(); ++a) {
      const auto& r = aggs_[a];
      const Accumulator& acc = g.acc[a];
      Json v;
      const NumberStats& n = acc.numbers;
      if (r.op == "sum")
        v = six_decimals(n.sum.value());
      else if (r.op == "avg" || r.op == "mean" || r.op == "average")
        v = n.count == 0 ? Json(nullptr) : six_decimals(n.sum.value() / static_cast<double>(n.count));
      else if (r.op == "min")
        v = n.count > 0 ? six_decimals(n.min) : Json(nullptr);
      else if (r.op == "max")
        v = n.count > 0 ? six_decimals(n.max) : Json(nullptr);
      else if (r.op == "count")
        v = r.column ? acc.value_count : g.matched;
      else if (r.distinct)
        v = acc.distinct.capped() ? Json(">=" + std::to_string(kDistinctCap)) : Json(acc.distinct.size());
      else
        v = nullptr;
      out[r.name] = std::move(v);
    }
    return out;
  }

  const QueryArgs& q_;
  std::vector<std::string> headers_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<Resolved> aggs_;
  std::vector<Cond> cond_;
  bool any_ = false;
  std::vector<std::size_t> group_cols_;
  std::optional<std::vector<std::size_t>> selected_;
  Json rows_ = Json::array();
  std::unordered_map<std::string, Group> groups_;
  std::vector<std::string> key_;
  std::string hash_key_;
  std::uint64_t total_ = 0, matched_ = 0, row_limit_ = 100;
  bool aggregating_ = false;
};

}  // namespace

Result<std::string> query_sheet_text(const std::string& path, const std::optional<std::string>& sheet,
                                     const QueryArgs& query, const ScanOptions& options) {
  if (auto split = split_csv(path, options)) {
    Query whole(query);
    whole.set_header(split->header);
    std::vector<Query> parts(split->ranges.size(), whole);
    auto err = scan_csv_parts(*split, [&](std::size_t i, CsvReader& reader) {
      LazyRow row;
      std::vector<std::string_view> fields;
      std::size_t count = 0;
      while (reader.next(fields, count)) {
        row.reset_text(&fields, count);
        parts[i].process(row);
      }
    });
    if (!err.empty()) return fail("Failed to read csv row: " + err);
    for (auto& p : parts) whole.merge(std::move(p));
    return encode(whole.answer(path, "csv"));
  }
  Query q(query);
  bool header = true;
  LazyRow row;
  RowVisitor v;
  v.record = [&](const std::vector<std::string_view>& fields, std::size_t count) {
    if (header) {
      q.set_header(std::vector<std::string>(fields.begin(), fields.begin() + static_cast<long>(count)));
      header = false;
      return true;
    }
    row.reset_text(&fields, count);
    q.process(row);
    return true;
  };
  v.wb_row = [&](std::span<const WbCell> cells) {
    if (header) {
      std::vector<std::string> h;
      for (const auto& c : cells) h.push_back(workbook_cell_text(c));
      q.set_header(std::move(h));
      header = false;
      return true;
    }
    row.reset_wb(cells);
    q.process(row);
    return true;
  };
  auto name = walk_sheet(path, sheet, v);
  if (!name) return std::unexpected(name.error());
  return encode(q.answer(path, *name));
}

Result<Answer> sheet_query(const SheetQueryArgs& a) {
  auto r = query_sheet_text(expand_tilde(a.path), a.sheet, a.query, ScanOptions{});
  if (!r) return std::unexpected(r.error());
  return Answer(*r);
}

}  // namespace varnok::sheets
