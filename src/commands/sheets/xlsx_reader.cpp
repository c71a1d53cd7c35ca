// XLSX (and XLSM) reading: workbook, relationships, shared strings, date styles and sheet cells, all streamed.
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "commands/sheets/workbook.hpp"
#include "commands/sheets/xlsx_common.hpp"
#include "commands/sheets/zip_reader.hpp"

namespace varnok::sheets {

bool is_date_format_code(std::string_view code) {
  bool in_quote = false, in_bracket = false;
  std::string bracket;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (in_quote) {
      if (c == '"') in_quote = false;
      continue;
    }
    if (in_bracket) {
      if (c == ']') {
        in_bracket = false;
        // [h], [mm], [ss] are elapsed-time codes
        if (!bracket.empty() && (bracket[0] == 'h' || bracket[0] == 'H' || bracket[0] == 'm' || bracket[0] == 'M' ||
                                 bracket[0] == 's' || bracket[0] == 'S'))
          return true;
      } else {
        bracket += c;
      }
      continue;
    }
    if (c == '"') in_quote = true;
    else if (c == '[') in_bracket = true, bracket.clear();
    else if (c == '\\' || c == '_' || c == '*') ++i;
    else if (c == 'd' || c == 'D' || c == 'm' || c == 'M' || c == 'y' || c == 'Y' || c == 'h' || c == 'H' ||
             c == 's' || c == 'S')
      return true;
  }
  return false;
}

bool is_builtin_date_format(unsigned id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

namespace {

unsigned to_uint(const char* s) {
  unsigned v = 0;
  if (s) std::from_chars(s, s + std::strlen(s), v);
  return v;
}

struct WorkbookHandler : SaxHandler {
  std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
  void start(std::string_view name, const char** a) override {
    if (name != "sheet") return;
    const char* n = attr(a, "name");
    const char* id = attr(a, "id");
    if (n) sheets.emplace_back(n, id ? id : "");
  }
  void end(std::string_view) override {}
};

struct SharedStringsHandler : SaxHandler {
  std::vector<std::string>* out;
  std::string cur;
  int depth_si = 0, in_t = 0, in_rph = 0;
  void start(std::string_view name, const char**) override {
    if (name == "si") depth_si = 1, cur.clear();
    else if (name == "t" && depth_si) ++in_t;
    else if (name == "rPh") ++in_rph;
  }
  void end(std::string_view name) override {
    if (name == "si") {
      out->push_back(std::move(cur));
      cur.clear();
      depth_si = 0;
    } else if (name == "t" && in_t) {
      --in_t;
    } else if (name == "rPh") {
      --in_rph;
    }
  }
  void text(std::string_view s) override {
    if (in_t && !in_rph) cur.append(s);
  }
};

struct StylesHandler : SaxHandler {
  std::vector<bool> xf_is_date;
  std::unordered_map<unsigned, bool> custom;
  bool in_xfs = false;
  std::vector<unsigned> xf_fmt;
  void start(std::string_view name, const char** a) override {
    if (name == "numFmt") {
      const char* code = attr(a, "formatCode");
      custom[to_uint(attr(a, "numFmtId"))] = code && is_date_format_code(code);
    } else if (name == "cellXfs") {
      in_xfs = true;
    } else if (name == "xf" && in_xfs) {
      xf_fmt.push_back(to_uint(attr(a, "numFmtId")));
    }
  }
  void end(std::string_view name) override {
    if (name == "cellXfs") in_xfs = false;
  }
  void finish() {
    for (unsigned id : xf_fmt) {
      auto it = custom.find(id);
      xf_is_date.push_back(it != custom.end() ? it->second : is_builtin_date_format(id));
    }
  }
};

struct SheetHandler : SaxHandler {
  SheetData* data;
  const std::vector<std::string>* sst;
  const std::vector<bool>* date_styles;
  std::uint32_t row = 0, next_col = 1;
  std::uint32_t col = 0;
  std::string type;
  unsigned style = 0;
  bool in_cell = false, in_v = false, in_is = false, in_t = false, in_rph = false, has_value = false;
  std::string value;

  void start(std::string_view name, const char** a) override {
    if (name == "c") {
      in_cell = true;
      has_value = false;
      value.clear();
      const char* r = attr(a, "r");
      if (r) {
        auto ref = parse_cell_ref(r);
        if (!ref) {
          stop_reason = std::string("cell reference outside the sheet limits: ") + r;
          return;
        }
        col = ref->col;
        if (ref->row != row) row = ref->row;
      } else {
        col = next_col;
      }
      next_col = col + 1;
      const char* t = attr(a, "t");
      type = t ? t : "n";
      style = to_uint(attr(a, "s"));
    } else if (name == "row") {
      const char* r = attr(a, "r");
      row = r ? to_uint(r) : row + 1;
      next_col = 1;
      if (row == 0 || row > kMaxRows) stop_reason = "row number outside the sheet limits";
    } else if (in_cell && name == "v") {
      in_v = true;
      has_value = true;
    } else if (in_cell && name == "is") {
      in_is = true;
      has_value = true;
    } else if (in_is && name == "t") {
      in_t = true;
    } else if (in_is && name == "rPh") {
      in_rph = true;
    }
  }
  void text(std::string_view s) override {
    if (in_v || (in_t && !in_rph)) value.append(s);
  }
  void end(std::string_view name) override {
    if (name == "v") in_v = false;
    else if (name == "t") in_t = false;
    else if (name == "rPh") in_rph = false;
    else if (name == "is") in_is = false;
    else if (name == "c") {
      in_cell = false;
      if (!has_value || row == 0) return;
      WbCell cell;
      using K = WbCell::Kind;
      if (type == "s") {
        unsigned idx = to_uint(value.c_str());
        if (idx >= sst->size()) return;
        cell.kind = K::Text;
        cell.text = (*sst)[idx];
        if (cell.text.empty()) return;
      } else if (type == "str" || type == "inlineStr") {
        if (value.empty()) return;
        cell.kind = K::Text;
        cell.text = std::move(value);
      } else if (type == "b") {
        cell.kind = K::Bool;
        cell.number = value == "1" || value == "true" ? 1 : 0;
      } else if (type == "e") {
        cell.kind = K::Error;
        cell.text = std::move(value);
      } else if (type == "d") {
        if (value.empty()) return;
        cell.kind = K::IsoDateTime;
        cell.text = std::move(value);
      } else {
        if (value.empty()) return;
        double x = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), x);
        if (ec != std::errc()) {
          cell.kind = K::Text;
          cell.text = std::move(value);
        } else {
          bool date = style < date_styles->size() && (*date_styles)[style];
          cell.kind = date ? K::DateTime : K::Float;
          cell.number = x;
        }
      }
      auto r = data->add(row, col, std::move(cell));
      if (!r) stop_reason = r.error().line;
    }
  }
};

class XlsxReader : public WorkbookReader {
 public:
  Result<void> load(const std::string& path) {
    if (auto r = zip_.open(path); !r) return r;
    std::string wb_part = "xl/workbook.xml";
    auto root = read_relationships(zip_, "_rels/.rels", "");
    if (!root) return std::unexpected(root.error());
    for (const auto& rel : *root)
      if (rel.type.ends_with("/officeDocument")) wb_part = rel.target;
    if (!zip_.has(wb_part)) return fail("Zip error: the package has no workbook part");
    auto slash = wb_part.rfind('/');
    dir_ = slash == std::string::npos ? "" : wb_part.substr(0, slash + 1);
    std::string rels_part = dir_ + "_rels/" + wb_part.substr(slash == std::string::npos ? 0 : slash + 1) + ".rels";
    auto rels = read_relationships(zip_, rels_part, dir_);
    if (!rels) return std::unexpected(rels.error());
    WorkbookHandler wh;
    if (auto r = parse_entry(zip_, wb_part, wh); !r) return r;
    for (auto& [name, id] : wh.sheets) {
      std::string target;
      for (const auto& rel : *rels)
        if (rel.id == id) target = rel.target;
      names_.push_back(name);
      targets_.push_back(target);
    }
    for (const auto& rel : *rels) {
      if (rel.type.ends_with("/sharedStrings")) sst_part_ = rel.target;
      if (rel.type.ends_with("/styles")) styles_part_ = rel.target;
    }
    return {};
  }
  const std::vector<std::string>& sheet_names() const override { return names_; }
  Result<SheetData> read_sheet(const std::string& name) override {
    std::size_t i = 0;
    while (i < names_.size() && names_[i] != name) ++i;
    if (i == names_.size()) return fail("Worksheet '" + name + "' not found");
    if (targets_[i].empty() || !zip_.has(targets_[i])) return fail("Zip error: sheet part missing for " + name);
    std::vector<std::string> sst;
    if (!sst_part_.empty() && zip_.has(sst_part_)) {
      SharedStringsHandler h;
      h.out = &sst;
      if (auto r = parse_entry(zip_, sst_part_, h); !r) return std::unexpected(r.error());
    }
    StylesHandler styles;
    if (!styles_part_.empty() && zip_.has(styles_part_)) {
      if (auto r = parse_entry(zip_, styles_part_, styles); !r) return std::unexpected(r.error());
    }
    styles.finish();
    SheetData data;
    SheetHandler h;
    h.data = &data;
    h.sst = &sst;
    h.date_styles = &styles.xf_is_date;
    if (auto r = parse_entry(zip_, targets_[i], h); !r) return std::unexpected(r.error());
    data.finish();
    return data;
  }

 private:
  ZipReader zip_;
  std::string dir_, sst_part_, styles_part_;
  std::vector<std::string> names_, targets_;
};

}  // namespace

Result<std::unique_ptr<WorkbookReader>> open_xlsx(const std::string& path) {
  auto r = std::make_unique<XlsxReader>();
  if (auto l = r->load(path); !l) return std::unexpected(l.error());
  return std::unique_ptr<WorkbookReader>(std::move(r));
}

}  // namespace varnok::sheets
