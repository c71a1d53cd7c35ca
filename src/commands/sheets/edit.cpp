#include "commands/sheets/edit.hpp"
#include "commands/sheets/source.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/regular_file.hpp"
#include "platform/os_error.hpp"

namespace varnok::sheets {

namespace {

constexpr std::uint64_t kMaxPartBytes = 1ULL << 30;
constexpr std::uint64_t kMaxInflatedBytes = 4ULL << 30;  // all parts read from one package

// CT_Worksheet's child order.
constexpr std::array<std::string_view, 39> kWorksheetOrder = {
    "sheetPr",         "dimension",     "sheetViews",       "sheetFormatPr",   "cols",
    "sheetData",       "sheetCalcPr",   "sheetProtection",  "protectedRanges", "scenarios",
    "autoFilter",      "sortState",     "dataConsolidate",  "customSheetViews", "mergeCells",
    "phoneticPr",      "conditionalFormatting", "dataValidations", "hyperlinks", "printOptions",
    "pageMargins",     "pageSetup",     "headerFooter",     "rowBreaks",       "colBreaks",
    "customProperties", "cellWatches",  "ignoredErrors",    "smartTags",       "drawing",
    "legacyDrawing",   "legacyDrawingHF", "drawingHF",      "picture",         "oleObjects",
    "controls",        "webPublishItems", "tableParts",     "extLst"};

constexpr std::array<std::string_view, 11> kStylesOrder = {"numFmts",  "fonts",     "fills",       "borders",
                                                           "cellStyleXfs", "cellXfs", "cellStyles", "dxfs",
                                                           "tableStyles", "colors",  "extLst"};

constexpr std::array<std::string_view, 12> kWorkbookOrder = {
    "fileVersion", "fileSharing", "workbookPr", "workbookProtection", "bookViews", "sheets",
    "functionGroups", "externalReferences", "definedNames", "calcPr", "oleSize", "customWorkbookViews"};

constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single;
constexpr int kSaveLevel = 1;

std::string prefix_of(const pugi::xml_node& node) {
  std::string_view n = node.name();
  auto c = n.find(':');
  return c == std::string_view::npos ? std::string() : std::string(n.substr(0, c + 1));
}

std::string serialise_doc(const pugi::xml_document& doc) {
  struct Writer : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
  } w;
  doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return std::move(w.out);
}

void add_declaration(pugi::xml_document& doc) {
  auto decl = doc.prepend_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  decl.append_attribute("standalone") = "yes";
}

template <std::size_t N>
pugi::xml_node ordered_child(pugi::xml_node parent, std::string_view local, const std::string& prefix, bool create,
                             const std::array<std::string_view, N>& order) {
  if (auto found = xml_child(parent, local); found || !create) return found;
  auto pos = std::find(order.begin(), order.end(), local);
  std::string name = prefix + std::string(local);
  if (pos == order.end()) return parent.append_child(name.c_str());
  // Insert before the first existing child that the schema puts later.
  for (auto child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    auto cpos = std::find(order.begin(), order.end(), xml_local_name(child));
    if (cpos != order.end() && cpos > pos) return parent.insert_child_before(name.c_str(), child);
  }
  return parent.append_child(name.c_str());
}

std::string dir_of(const std::string& part) {
  auto s = part.rfind('/');
  return s == std::string::npos ? std::string() : part.substr(0, s + 1);
}

std::string rels_part_of(const std::string& part) {
  auto s = part.rfind('/');
  std::string file = s == std::string::npos ? part : part.substr(s + 1);
  return dir_of(part) + "_rels/" + file + ".rels";
}

// Resolves "../media/x.png" against "xl/drawings/"; absolute targets start at the package root.
std::string resolve_target(const std::string& base_dir, const std::string& target) {
  std::vector<std::string> stack;
  std::string path = target.starts_with('/') ? target.substr(1) : base_dir + target;
  std::size_t i = 0;
  while (i <= path.size()) {
    auto j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string seg = path.substr(i, j - i);
    if (seg == "..") {
      if (!stack.empty()) stack.pop_back();
    } else if (!seg.empty() && seg != ".") {
      stack.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (std::size_t k = 0; k < stack.size(); ++k) out += (k ? "/" : "") + stack[k];
  return out;
}

std::string relative_target(const std::string& from_dir, const std::string& to_part) {
  std::vector<std::string> a, b;
  auto split = [](const std::string& s, std::vector<std::string>& out) {
    std::size_t i = 0;
    while (i < s.size()) {
      auto j = s.find('/', i);
      if (j == std::string::npos) j = s.size();
      if (j > i) out.push_back(s.substr(i, j - i));
      i = j + 1;
    }
  };
  split(from_dir, a);
  split(to_part, b);
  std::size_t common = 0;
  while (common < a.size() && common + 1 < b.size() && a[common] == b[common]) ++common;
  std::string out;
  for (std::size_t k = common; k < a.size(); ++k) out += "../";
  for (std::size_t k = common; k < b.size(); ++k) out += b[k] + (k + 1 < b.size() ? "/" : "");
  return out;
}

std::string zip_error_text(zip_error_t* err) { return std::string("ZIP error: ") + zip_error_strerror(err); }


// Control characters are not allowed in XML 1.0; spreadsheet programs write them as _xHHHH_.
std::string xml_safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char ch : text) {
    if (ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "_x%04X_", ch);
      out += buf;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

void remove_children(pugi::xml_node c, std::initializer_list<std::string_view> locals) {
  for (auto child = c.first_child(); child;) {
    auto next = child.next_sibling();
    if (std::find(locals.begin(), locals.end(), xml_local_name(child)) != locals.end()) c.remove_child(child);
    child = next;
  }
}

std::optional<std::uint32_t> to_u32(std::string_view s) {
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string inline_or_rich_text(const pugi::xml_node& holder) {
  // <t> directly, or the runs <r><t>; phonetic runs are skipped.
  std::string out;
  for (auto child : holder.children()) {
    auto n = xml_local_name(child);
    if (n == "t") out += child.text().get();
    else if (n == "r")
      if (auto t = xml_child(child, "t")) out += t.text().get();
  }
  return out;
}

constexpr const char* kMinimalStyles =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><fonts count="1"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)";

constexpr const char* kEmptySheet =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><dimension ref="A1"/><sheetViews><sheetView workbookViewId="0"/></sheetViews><sheetFormatPr defaultRowHeight="15"/><sheetData/><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></worksheet>)";

constexpr const char* kSheetType = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr const char* kStylesType = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";

}  // namespace

std::string_view xml_local_name(const pugi::xml_node& node) {
  std::string_view n = node.name();
  auto c = n.find(':');
  return c == std::string_view::npos ? n : n.substr(c + 1);
}

pugi::xml_node xml_child(const pugi::xml_node& node, std::string_view local) {
  for (auto child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && xml_local_name(child) == local) return child;
  return {};
}

std::string xml_text(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

int worksheet_child_rank(std::string_view local) {
  auto pos = std::find(kWorksheetOrder.begin(), kWorksheetOrder.end(), local);
  return pos == kWorksheetOrder.end() ? -1 : static_cast<int>(pos - kWorksheetOrder.begin());
}

std::string to_json_text(const Json& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    return e.what();
  }
}

// ---------------------------------------------------------------- EditSheet

pugi::xml_document& EditSheet::xml() {
  changed_ = true;
  return doc_;
}

std::string EditSheet::qname(std::string_view local) const { return prefix_ + std::string(local); }

pugi::xml_node EditSheet::element(std::string_view local, bool create) {
  if (create) changed_ = true;
  auto root = doc_.document_element();
  auto node = ordered_child(root, local, prefix_, create, kWorksheetOrder);
  if (create && local == "sheetData") indexed_ = false;
  return node;
}

void EditSheet::index() const {
  if (indexed_) return;
  indexed_ = true;
  rows_.clear();
  auto root = doc_.document_element();
  sheet_data_ = xml_child(root, "sheetData");
  if (!sheet_data_) {
    auto self = const_cast<EditSheet*>(this);
    sheet_data_ = ordered_child(root, "sheetData", prefix_, true, kWorksheetOrder);
    self->changed_ = true;
  }
  std::uint32_t last_row = 0;
  for (auto row = sheet_data_.first_child(); row; row = row.next_sibling()) {
    if (row.type() != pugi::node_element || xml_local_name(row) != "row") continue;
    std::uint32_t r = last_row + 1;
    if (auto a = row.attribute("r")) {
      if (auto v = to_u32(a.value()); v && *v >= 1 && *v <= kMaxRows) r = *v;
    } else {
      row.append_attribute("r") = r;
    }
    last_row = r;
    rows_[r] = row;
    std::uint32_t last_col = 0;
    for (auto c = row.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || xml_local_name(c) != "c") continue;
      std::uint32_t col = last_col + 1;
      if (auto ref = parse_cell_ref(c.attribute("r").value())) col = ref->col;
      else if (col <= kMaxCols) {
        c.remove_attribute("r");
        c.prepend_attribute("r") = (column_name(col) + std::to_string(r)).c_str();
      }
      last_col = col;
    }
  }
}

namespace {
std::uint32_t cell_col(const pugi::xml_node& c) {
  auto ref = parse_cell_ref(c.attribute("r").value());
  return ref ? ref->col : 0;
}
}  // namespace

pugi::xml_node EditSheet::find_cell(std::uint32_t col, std::uint32_t row) const {
  index();
  auto it = rows_.find(row);
  if (it == rows_.end()) return {};
  for (auto c = it->second.last_child(); c; c = c.previous_sibling()) {
    if (c.type() != pugi::node_element || xml_local_name(c) != "c") continue;
    auto cc = cell_col(c);
    if (cc == col) return c;
    if (cc < col) break;
  }
  return {};
}

pugi::xml_node EditSheet::cell(std::uint32_t col, std::uint32_t row) {
  index();
  changed_ = true;
  pugi::xml_node row_node;
  auto it = rows_.lower_bound(row);
  if (it != rows_.end() && it->first == row) {
    row_node = it->second;
  } else {
    std::string rn = qname("row");
    row_node = it == rows_.end() ? sheet_data_.append_child(rn.c_str())
                                 : sheet_data_.insert_child_before(rn.c_str(), it->second);
    row_node.append_attribute("r") = row;
    rows_.emplace_hint(it, row, row_node);
  }
  // Cells are mostly appended left to right, so look from the end.
  pugi::xml_node after;
  for (auto c = row_node.last_child(); c; c = c.previous_sibling()) {
    if (c.type() != pugi::node_element || xml_local_name(c) != "c") continue;
    auto cc = cell_col(c);
    if (cc == col) return c;
    if (cc < col) {
      after = c;
      break;
    }
  }
  row_node.remove_attribute("spans");
  std::string cn = qname("c");
  pugi::xml_node c;
  if (after) {
    c = row_node.insert_child_after(cn.c_str(), after);
  } else {
    // Before the first cell (an extLst of the row stays last).
    pugi::xml_node first;
    for (auto ch = row_node.first_child(); ch; ch = ch.next_sibling())
      if (ch.type() == pugi::node_element && xml_local_name(ch) == "c") {
        first = ch;
        break;
      }
    c = first ? row_node.insert_child_before(cn.c_str(), first) : row_node.prepend_child(cn.c_str());
  }
  c.append_attribute("r") = (column_name(col) + std::to_string(row)).c_str();
  return c;
}

void EditSheet::set_text(std::uint32_t col, std::uint32_t row, std::string_view text) {
  auto c = cell(col, row);
  remove_children(c, {"f", "v", "is"});
  c.remove_attribute("t");
  c.append_attribute("t") = "inlineStr";
  auto is = c.append_child(qname("is").c_str());
  auto t = is.append_child(qname("t").c_str());
  std::string safe = xml_safe_text(text);
  if (!safe.empty() && (std::isspace(static_cast<unsigned char>(safe.front())) ||
                        std::isspace(static_cast<unsigned char>(safe.back()))))
    t.append_attribute("xml:space") = "preserve";
  t.text().set(safe.c_str());
}

void EditSheet::set_number(std::uint32_t col, std::uint32_t row, double value) {
  if (!std::isfinite(value)) return set_text(col, row, shortest_float_text(value));
  auto c = cell(col, row);
  remove_children(c, {"f", "v", "is"});
  c.remove_attribute("t");
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value);
  *p = 0;
  c.append_child(qname("v").c_str()).text().set(buf);
}

void EditSheet::set_bool(std::uint32_t col, std::uint32_t row, bool value) {
  auto c = cell(col, row);
  remove_children(c, {"f", "v", "is"});
  c.remove_attribute("t");
  c.append_attribute("t") = "b";
  c.append_child(qname("v").c_str()).text().set(value ? "1" : "0");
}

void EditSheet::set_formula(std::uint32_t col, std::uint32_t row, std::string_view formula) {
  auto c = cell(col, row);
  remove_children(c, {"f", "v", "is"});
  c.remove_attribute("t");
  c.prepend_child(qname("f").c_str()).text().set(xml_safe_text(formula).c_str());
  wb_->request_full_recalc();
}

unsigned EditSheet::style(std::uint32_t col, std::uint32_t row) const {
  auto c = find_cell(col, row);
  return c ? c.attribute("s").as_uint(0) : 0;
}

void EditSheet::set_style(std::uint32_t col, std::uint32_t row, unsigned xf) {
  auto c = cell(col, row);
  auto s = c.attribute("s");
  if (!s) s = c.append_attribute("s");
  s = xf;
}

std::string EditSheet::stored_text(std::uint32_t col, std::uint32_t row) const {
  auto c = find_cell(col, row);
  if (!c) return {};
  std::string_view t = c.attribute("t").value();
  auto v = xml_child(c, "v");
  if (t == "inlineStr") {
    if (auto is = xml_child(c, "is")) return inline_or_rich_text(is);
    return v ? v.text().get() : "";
  }
  if (!v) return {};
  std::string_view value = v.text().get();
  if (t == "s") {
    auto idx = to_u32(value);
    const auto& sst = wb_->shared_strings();
    return idx && *idx < sst.size() ? sst[*idx] : std::string();
  }
  if (t == "b") return value == "1" || value == "true" ? "TRUE" : "FALSE";
  if (t == "str" || t == "e" || t == "d") return std::string(value);
  double x = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), x);
  if (ec != std::errc() || p != value.data() + value.size()) return std::string(value);
  return shortest_float_text(x);
}

std::optional<CellRange> EditSheet::used_range() const {
  std::optional<CellRange> out;
  for_each_cell([&](std::uint32_t col, std::uint32_t row, pugi::xml_node) { extend_range(out, {col, row, col, row}); });
  return out;
}

void EditSheet::for_each_cell(
    const std::function<void(std::uint32_t col, std::uint32_t row, pugi::xml_node c)>& fn) const {
  index();
  for (const auto& [r, row] : rows_)
    for (auto c = row.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element && xml_local_name(c) == "c")
        if (auto col = cell_col(c)) fn(col, r, c);
}

std::vector<PartRelationship> EditSheet::relationships() const { return wb_->relationships(part_); }

std::string EditSheet::add_relationship(const std::string& type, const std::string& target_part) {
  return wb_->add_relationship(part_, type, target_part);
}

void EditSheet::finish_for_save() {
  if (!changed_) return;
  auto dim = element("dimension", true);
  auto r = used_range();
  auto a = dim.attribute("ref");
  if (!a) a = dim.append_attribute("ref");
  a = r ? range_text(*r).c_str() : "A1";
}

// ---------------------------------------------------------------- EditStyles

pugi::xml_document& EditStyles::xml() {
  wb_->ensure_part(part_).changed = true;
  return *doc_;
}

std::string EditStyles::qname(std::string_view local) const { return prefix_ + std::string(local); }

pugi::xml_node EditStyles::list(std::string_view local, bool create) {
  if (create) wb_->ensure_part(part_).changed = true;
  return ordered_child(doc_->document_element(), local, prefix_, create, kStylesOrder);
}

namespace {
pugi::xml_node nth_child(const pugi::xml_node& parent, std::string_view local, unsigned index) {
  if (!parent) return {};
  unsigned i = 0;
  for (auto child = parent.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && xml_local_name(child) == local && i++ == index) return child;
  return {};
}
}  // namespace

pugi::xml_node EditStyles::xf(unsigned index) const {
  return nth_child(xml_child(doc_->document_element(), "cellXfs"), "xf", index);
}
pugi::xml_node EditStyles::font(unsigned index) const {
  return nth_child(xml_child(doc_->document_element(), "fonts"), "font", index);
}
pugi::xml_node EditStyles::fill(unsigned index) const {
  return nth_child(xml_child(doc_->document_element(), "fills"), "fill", index);
}
pugi::xml_node EditStyles::border(unsigned index) const {
  return nth_child(xml_child(doc_->document_element(), "borders"), "border", index);
}

unsigned EditStyles::add_to(std::string_view list_name, const pugi::xml_node& item) {
  auto parent = list(list_name, true);
  std::string want = xml_text(item);
  std::string_view local = xml_local_name(item);
  unsigned i = 0;
  for (auto child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || xml_local_name(child) != local) continue;
    if (xml_text(child) == want) return i;
    ++i;
  }
  auto copy = parent.append_copy(item);
  copy.set_name(qname(local).c_str());
  auto count = parent.attribute("count");
  if (!count) count = parent.append_attribute("count");
  count = i + 1;
  return i;
}

unsigned EditStyles::add_font(const pugi::xml_node& n) { return add_to("fonts", n); }
unsigned EditStyles::add_fill(const pugi::xml_node& n) { return add_to("fills", n); }
unsigned EditStyles::add_border(const pugi::xml_node& n) { return add_to("borders", n); }
unsigned EditStyles::add_xf(const pugi::xml_node& n) { return add_to("cellXfs", n); }
unsigned EditStyles::add_dxf(const pugi::xml_node& n) { return add_to("dxfs", n); }

unsigned EditStyles::number_format_id(std::string_view code) {
  static const std::map<std::string_view, unsigned> builtin = {
      {"General", 0},     {"0", 1},           {"0.00", 2},      {"#,##0", 3},        {"#,##0.00", 4},
      {"0%", 9},          {"0.00%", 10},      {"0.00E+00", 11}, {"# ?/?", 12},       {"# ?\?/?\?", 13},
      {"mm-dd-yy", 14},   {"d-mmm-yy", 15},   {"d-mmm", 16},    {"mmm-yy", 17},      {"h:mm AM/PM", 18},
      {"h:mm:ss AM/PM", 19}, {"h:mm", 20},    {"h:mm:ss", 21},  {"m/d/yy h:mm", 22}, {"@", 49}};
  if (auto it = builtin.find(code); it != builtin.end()) return it->second;
  auto fmts = xml_child(doc_->document_element(), "numFmts");
  unsigned max_id = 163;
  for (auto f = fmts.first_child(); f; f = f.next_sibling()) {
    if (xml_local_name(f) != "numFmt") continue;
    if (code == f.attribute("formatCode").value()) return f.attribute("numFmtId").as_uint();
    max_id = std::max(max_id, f.attribute("numFmtId").as_uint());
  }
  fmts = list("numFmts", true);
  auto f = fmts.append_child(qname("numFmt").c_str());
  f.append_attribute("numFmtId") = max_id + 1;
  f.append_attribute("formatCode") = std::string(code).c_str();
  unsigned n = 0;
  for (auto ch = fmts.first_child(); ch; ch = ch.next_sibling()) n += xml_local_name(ch) == "numFmt";
  auto count = fmts.attribute("count");
  if (!count) count = fmts.append_attribute("count");
  count = n;
  return max_id + 1;
}

unsigned EditStyles::xf_with_number_format(unsigned index, std::string_view code) {
  unsigned id = number_format_id(code);
  pugi::xml_document tmp;
  auto base = xf(index);
  auto node = base ? tmp.append_copy(base) : tmp.append_child("xf");
  if (!base) {
    for (const char* a : {"numFmtId", "fontId", "fillId", "borderId", "xfId"}) node.append_attribute(a) = 0;
  }
  auto set = [&](const char* name, const char* value) {
    auto a = node.attribute(name);
    if (!a) a = node.append_attribute(name);
    a = value;
  };
  set("numFmtId", std::to_string(id).c_str());
  set("applyNumberFormat", "1");
  return add_xf(node);
}

// ---------------------------------------------------------------- EditWorkbook

EditWorkbook::~EditWorkbook() {
  if (zip_) zip_discard(zip_);
}

EditWorkbook::Part* EditWorkbook::find_part(const std::string& name) {
  for (auto& p : parts_)
    if (p.name == name) return &p;
  return nullptr;
}
const EditWorkbook::Part* EditWorkbook::find_part(const std::string& name) const {
  for (const auto& p : parts_)
    if (p.name == name) return &p;
  return nullptr;
}

EditWorkbook::Part& EditWorkbook::ensure_part(const std::string& name) {
  if (auto* p = find_part(name)) return *p;
  parts_.push_back(Part{name, -1, nullptr, std::string(), true, {}});
  return parts_.back();
}

bool EditWorkbook::has_part(const std::string& name) const { return find_part(name) != nullptr; }

std::vector<std::string> EditWorkbook::part_names() const {
  std::vector<std::string> out;
  for (const auto& p : parts_) out.push_back(p.name);
  return out;
}

Result<void> EditWorkbook::stream_entry(zip_int64_t index, const ChunkFn& chunk) {
  if (!zip_) return fail("ZIP error: the package is closed");
  zip_stat_t st;
  if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0) return fail(zip_error_text(zip_get_error(zip_)));
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxPartBytes) return fail("ZIP error: a part inflates beyond the size limit");
  zip_file_t* f = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
  if (!f) return fail(zip_error_text(zip_get_error(zip_)));
  std::vector<char> buf(1 << 16);
  std::uint64_t size = 0;
  Result<void> out;
  for (;;) {
    zip_int64_t n = zip_fread(f, buf.data(), buf.size());
    if (n < 0) {
      out = fail(zip_error_text(zip_file_get_error(f)));
      break;
    }
    if (n == 0) break;
    size += static_cast<std::uint64_t>(n);
    inflated_ += static_cast<std::uint64_t>(n);
    if (size > kMaxPartBytes || inflated_ > kMaxInflatedBytes) {
      out = fail("ZIP error: a part inflates beyond the size limit");
      break;
    }
    out = chunk(buf.data(), static_cast<std::size_t>(n));
    if (!out) break;
  }
  zip_fclose(f);
  return out;
}

Result<std::string> EditWorkbook::read_entry(zip_int64_t index) {
  std::string out;
  auto r = stream_entry(index, [&](const char* data, std::size_t n) -> Result<void> {
    out.append(data, n);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

ByteSource EditWorkbook::part_source(const std::string& name) {
  return [this, name](const ChunkFn& chunk) -> Result<void> {
    auto* p = find_part(name);
    if (!p) return fail("missing part " + name);
    if (p->index >= 0 && !p->xml && !p->bytes) return stream_entry(p->index, chunk);
    auto bytes = part_bytes(name);
    if (!bytes) return std::unexpected(bytes.error());
    return chunk(bytes->data(), bytes->size());
  };
}

Result<std::string> EditWorkbook::part_bytes(const std::string& name) {
  auto* p = find_part(name);
  if (!p) return fail("missing part " + name);
  if (p->xml) return serialise_doc(*p->xml);
  if (p->bytes) return *p->bytes;
  return read_entry(p->index);
}

Result<pugi::xml_document*> EditWorkbook::part_xml(const std::string& name) {
  auto* p = find_part(name);
  if (!p) return fail("missing part " + name);
  if (!p->xml) {
    auto bytes = part_bytes(name);
    if (!bytes) return std::unexpected(bytes.error());
    auto doc = std::make_unique<pugi::xml_document>();
    auto r = doc->load_buffer(bytes->data(), bytes->size(), kParseFlags);
    if (!r) return fail("XML error in " + name + ": " + r.description() + " at offset " + std::to_string(r.offset));
    p->xml = std::move(doc);
    p->bytes.reset();
  }
  p->changed = true;
  return p->xml.get();
}

pugi::xml_document& EditWorkbook::new_part_xml(const std::string& name) {
  auto& p = ensure_part(name);
  p.xml = std::make_unique<pugi::xml_document>();
  add_declaration(*p.xml);
  p.bytes.reset();
  p.changed = true;
  return *p.xml;
}

void EditWorkbook::set_part_bytes(const std::string& name, std::string bytes) {
  auto& p = ensure_part(name);
  p.xml.reset();
  p.bytes = std::move(bytes);
  p.changed = true;
}

void EditWorkbook::set_part_writer(const std::string& name, PartWriter writer) {
  auto& p = ensure_part(name);
  p.writer = std::move(writer);
  p.changed = true;
  // The sheet's own document, if it was parsed, is not written.
  for (auto& s : sheets_)
    if (s->part_ == name) s->changed_ = false;
}

std::string EditWorkbook::next_part_name(std::string_view prefix, std::string_view ext) const {
  for (unsigned n = 1;; ++n) {
    std::string name = std::string(prefix) + std::to_string(n) + std::string(ext);
    if (!has_part(name)) return name;
  }
}

void EditWorkbook::set_content_type(const std::string& part, const std::string& content_type) {
  auto doc = part_xml("[Content_Types].xml");
  if (!doc) return;
  auto types = (*doc)->document_element();
  std::string pn = "/" + part;
  for (auto o : types.children()) {
    if (xml_local_name(o) == "Override" && pn == o.attribute("PartName").value()) {
      o.attribute("ContentType").set_value(content_type.c_str());
      return;
    }
  }
  auto o = types.append_child((prefix_of(types) + "Override").c_str());
  o.append_attribute("PartName") = pn.c_str();
  o.append_attribute("ContentType") = content_type.c_str();
}

void EditWorkbook::ensure_default_content_type(const std::string& extension, const std::string& content_type) {
  auto doc = part_xml("[Content_Types].xml");
  if (!doc) return;
  auto types = (*doc)->document_element();
  for (auto d : types.children()) {
    std::string_view ext = d.attribute("Extension").value();
    if (xml_local_name(d) == "Default" && ext.size() == extension.size() &&
        std::equal(ext.begin(), ext.end(), extension.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return;
  }
  pugi::xml_node first_override;
  for (auto d : types.children())
    if (xml_local_name(d) == "Override") {
      first_override = d;
      break;
    }
  std::string name = prefix_of(types) + "Default";
  auto d = first_override ? types.insert_child_before(name.c_str(), first_override) : types.append_child(name.c_str());
  d.append_attribute("Extension") = extension.c_str();
  d.append_attribute("ContentType") = content_type.c_str();
}

std::vector<PartRelationship> EditWorkbook::relationships(const std::string& source_part) {
  std::vector<PartRelationship> out;
  std::string rels = rels_part_of(source_part);
  auto* p = find_part(rels);
  if (!p) return out;
  pugi::xml_document local;
  const pugi::xml_document* doc = p->xml.get();
  if (!doc) {
    auto bytes = part_bytes(rels);
    if (!bytes || !local.load_buffer(bytes->data(), bytes->size(), kParseFlags)) return out;
    doc = &local;
  }
  for (auto r : doc->document_element().children()) {
    if (xml_local_name(r) != "Relationship") continue;
    PartRelationship rel{r.attribute("Id").value(), r.attribute("Type").value(), r.attribute("Target").value(),
                         std::string_view(r.attribute("TargetMode").value()) == "External"};
    if (!rel.external) rel.target = resolve_target(dir_of(source_part), rel.target);
    out.push_back(std::move(rel));
  }
  return out;
}

std::string EditWorkbook::add_relationship(const std::string& source_part, const std::string& type,
                                           const std::string& target_part) {
  std::string rels = rels_part_of(source_part);
  pugi::xml_document* doc = nullptr;
  if (has_part(rels)) {
    auto d = part_xml(rels);
    if (d) doc = *d;
  }
  if (!doc) {
    doc = &new_part_xml(rels);
    doc->append_child("Relationships").append_attribute("xmlns") = ns::kPackageRel;
  }
  auto root = doc->document_element();
  unsigned max_id = 0;
  for (auto r : root.children()) {
    std::string_view id = r.attribute("Id").value();
    if (id.starts_with("rId"))
      if (auto v = to_u32(id.substr(3))) max_id = std::max(max_id, *v);
  }
  std::string id = "rId" + std::to_string(max_id + 1);
  auto r = root.append_child((prefix_of(root) + "Relationship").c_str());
  r.append_attribute("Id") = id.c_str();
  r.append_attribute("Type") = type.c_str();
  r.append_attribute("Target") = relative_target(dir_of(source_part), target_part).c_str();
  return id;
}

const std::vector<std::string>& EditWorkbook::shared_strings() {
  if (sst_) return *sst_;
  sst_.emplace();
  if (sst_part_.empty() || !has_part(sst_part_)) return *sst_;
  auto bytes = part_bytes(sst_part_);
  pugi::xml_document doc;
  if (!bytes || !doc.load_buffer(bytes->data(), bytes->size(), kParseFlags)) return *sst_;
  for (auto si : doc.document_element().children())
    if (xml_local_name(si) == "si") sst_->push_back(inline_or_rich_text(si));
  return *sst_;
}

Result<void> EditWorkbook::load() {
  zip_int64_t n = zip_get_num_entries(zip_, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name) return fail(zip_error_text(zip_get_error(zip_)));
    parts_.push_back(Part{name, i, nullptr, std::nullopt, false, {}});
  }
  if (!has_part("[Content_Types].xml")) return fail("ZIP error: the package has no [Content_Types].xml part");
  for (const auto& rel : relationships(""))
    if (rel.type.ends_with("/officeDocument")) workbook_part_ = rel.target;
  if (!has_part(workbook_part_)) return fail("Missing item: the package has no workbook part");
  auto wb_bytes = part_bytes(workbook_part_);
  if (!wb_bytes) return std::unexpected(wb_bytes.error());
  pugi::xml_document wb;
  if (auto r = wb.load_buffer(wb_bytes->data(), wb_bytes->size(), kParseFlags); !r)
    return fail("XML error in " + workbook_part_ + ": " + r.description());
  auto rels = relationships(workbook_part_);
  std::string styles_part;
  for (const auto& rel : rels) {
    if (rel.type.ends_with("/sharedStrings")) sst_part_ = rel.target;
    if (rel.type.ends_with("/styles")) styles_part = rel.target;
  }
  for (auto s : xml_child(wb.document_element(), "sheets").children()) {
    if (xml_local_name(s) != "sheet") continue;
    std::string id;
    for (auto a : s.attributes()) {
      std::string_view an = a.name();
      if (an == "r:id" || (an.ends_with(":id") && an != "xml:id")) id = a.value();
    }
    std::string target;
    for (const auto& rel : rels)
      if (rel.id == id) target = rel.target;
    auto sheet = std::make_unique<EditSheet>();
    sheet->wb_ = this;
    sheet->name_ = s.attribute("name").value();
    sheet->part_ = target;
    // Chart sheets and dialog sheets are kept as they are but cannot be edited as worksheets.
    other_names_.push_back(sheet->name_);
    if (target.empty() || !has_part(target)) continue;
    // Every sheet is read through once, so a workbook with an unreadable sheet is refused at open as before,
    // but only the sheets a command edits are kept in memory.
    auto scan = scan_sheet_part(target, part_source(target));
    if (!scan) return std::unexpected(scan.error());
    if (!scan->worksheet) continue;
    other_names_.pop_back();
    sheet->prefix_ = scan->prefix;
    sheet->scan_ = std::move(*scan);
    sheets_.push_back(std::move(sheet));
  }
  if (!styles_part.empty() && has_part(styles_part)) {
    styles_.part_ = styles_part;
  }
  return {};
}

Result<std::unique_ptr<EditWorkbook>> EditWorkbook::open(const std::string& path) {
  std::unique_ptr<EditWorkbook> wb(new EditWorkbook());
  wb->path_ = path;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("I/O error: " + os_error_detail(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return fail("I/O error: " + os_error_detail(e));
  }
  int code = 0;
  wb->zip_ = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!wb->zip_) {
    ::close(fd);
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    auto msg = zip_error_text(&err);
    zip_error_fini(&err);
    return fail(msg);
  }
  if (auto r = wb->load(); !r) return std::unexpected(r.error());
  return wb;
}

std::unique_ptr<EditWorkbook> EditWorkbook::create() {
  std::unique_ptr<EditWorkbook> wb(new EditWorkbook());
  auto& ct = wb->new_part_xml("[Content_Types].xml");
  auto types = ct.append_child("Types");
  types.append_attribute("xmlns") = "http://schemas.openxmlformats.org/package/2006/content-types";
  auto def = [&](const char* ext, const char* type) {
    auto d = types.append_child("Default");
    d.append_attribute("Extension") = ext;
    d.append_attribute("ContentType") = type;
  };
  def("rels", "application/vnd.openxmlformats-package.relationships+xml");
  def("xml", "application/xml");
  auto& rels = wb->new_part_xml("_rels/.rels");
  rels.append_child("Relationships").append_attribute("xmlns") = ns::kPackageRel;
  wb->add_relationship("", std::string(ns::kRelType) + "officeDocument", "xl/workbook.xml");
  wb->set_content_type("xl/workbook.xml",
                       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml");
  auto& book = wb->new_part_xml("xl/workbook.xml");
  auto root = book.append_child("workbook");
  root.append_attribute("xmlns") = ns::kMain;
  root.append_attribute("xmlns:r") = ns::kRel;
  root.append_child("bookViews").append_child("workbookView");
  root.append_child("sheets");
  auto& styles = wb->new_part_xml("xl/styles.xml");
  styles.load_string(kMinimalStyles, kParseFlags);
  add_declaration(styles);
  wb->add_relationship("xl/workbook.xml", std::string(ns::kRelType) + "styles", "xl/styles.xml");
  wb->set_content_type("xl/styles.xml", kStylesType);
  wb->styles_.part_ = "xl/styles.xml";
  (void)wb->add_sheet("Sheet1");
  return wb;
}

std::vector<std::string> EditWorkbook::sheet_names() const {
  std::vector<std::string> out;
  for (const auto& s : sheets_) out.push_back(s->name_);
  return out;
}

EditSheet* EditWorkbook::sheet_without_parsing(std::string_view name) {
  for (auto& s : sheets_)
    if (s->name_ == name) return s.get();
  return nullptr;
}

EditSheet* EditWorkbook::sheet(std::string_view name) {
  auto* s = sheet_without_parsing(name);
  return s && load_sheet(*s) ? s : nullptr;
}

std::string invalid_sheet_name(const std::string& name) {
  if (name.empty()) return "Invalid sheet name: the name is empty";
  if (name.find_first_of(":\\/?*[]") != std::string::npos)
    return "Invalid sheet name: it may not hold any of : \\ / ? * [ ]";
  std::size_t chars = 0;
  for (unsigned char ch : name) chars += (ch & 0xC0) != 0x80;
  if (chars > 31) return "Invalid sheet name: it is longer than 31 characters";
  if (name.front() == '\'' || name.back() == '\'') return "Invalid sheet name: it may not begin or end with an apostrophe";
  return {};
}

Result<EditSheet*> EditWorkbook::add_sheet(const std::string& name) {
  if (auto problem = invalid_sheet_name(name); !problem.empty()) return fail(problem);
  std::string lower = lower_unicode(name);
  for (const auto& s : sheets_)
    if (lower_unicode(s->name_) == lower) return fail("Duplicate sheet name: '" + s->name_ + "' already exists");
  for (const auto& n : other_names_)
    if (lower_unicode(n) == lower) return fail("Duplicate sheet name: '" + n + "' already exists");
  auto book = part_xml(workbook_part_);
  if (!book) return std::unexpected(book.error());
  auto root = (*book)->document_element();
  std::string pre = prefix_of(root);
  auto sheets = ordered_child(root, "sheets", pre, true, kWorkbookOrder);
  unsigned max_id = 0;
  for (auto s : sheets.children()) max_id = std::max(max_id, s.attribute("sheetId").as_uint());
  std::string part = next_part_name("xl/worksheets/sheet", ".xml");
  auto& doc = new_part_xml(part);
  doc.load_string(kEmptySheet, kParseFlags);
  add_declaration(doc);
  set_content_type(part, kSheetType);
  std::string id = add_relationship(workbook_part_, std::string(ns::kRelType) + "worksheet", part);
  auto s = sheets.append_child((pre + "sheet").c_str());
  s.append_attribute("name") = name.c_str();
  s.append_attribute("sheetId") = max_id + 1;
  // The relationships namespace may be bound to any prefix in an existing workbook.
  std::string rprefix = "r";
  for (auto a : root.attributes()) {
    std::string_view an = a.name();
    if (an.starts_with("xmlns:") && std::string_view(a.value()) == ns::kRel) rprefix = std::string(an.substr(6));
  }
  if (!root.attribute(("xmlns:" + rprefix).c_str())) root.append_attribute(("xmlns:" + rprefix).c_str()) = ns::kRel;
  s.append_attribute((rprefix + ":id").c_str()) = id.c_str();

  auto sheet = std::make_unique<EditSheet>();
  sheet->wb_ = this;
  sheet->name_ = name;
  sheet->part_ = part;
  sheet->doc_.reset(doc);
  sheet->loaded_ = true;
  sheet->changed_ = true;
  sheets_.push_back(std::move(sheet));
  return sheets_.back().get();
}

Result<void> EditWorkbook::load_sheet(EditSheet& sheet) {
  if (sheet.loaded_) return {};
  auto bytes = part_bytes(sheet.part_);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto r = sheet.doc_.load_buffer(bytes->data(), bytes->size(), kParseFlags); !r)
    return fail("XML error in " + sheet.part_ + ": " + r.description() + " at offset " + std::to_string(r.offset));
  sheet.loaded_ = true;
  return {};
}

Result<std::pair<SheetScan, ByteSource>> EditWorkbook::sheet_source(EditSheet& sheet) {
  if (!sheet.loaded_ && sheet.scan_) return std::pair{*sheet.scan_, part_source(sheet.part_)};
  if (auto r = load_sheet(sheet); !r) return std::unexpected(r.error());
  if (sheet.changed_) sheet.finish_for_save();
  auto text = std::make_shared<std::string>(serialise_doc(sheet.doc_));
  ByteSource source = [text](const ChunkFn& chunk) { return chunk(text->data(), text->size()); };
  auto scan = scan_sheet_part(sheet.part_, source);
  if (!scan) return std::unexpected(scan.error());
  return std::pair{std::move(*scan), std::move(source)};
}

EditStyles& EditWorkbook::styles() {
  if (!styles_ready_) {
    styles_ready_ = true;
    styles_.wb_ = this;
    pugi::xml_document* doc = nullptr;
    if (!styles_.part_.empty()) {
      auto d = part_xml(styles_.part_);
      if (d) doc = *d;
    }
    if (!doc) {
      std::string part = styles_.part_.empty() ? "xl/styles.xml" : styles_.part_;
      doc = &new_part_xml(part);
      doc->load_string(kMinimalStyles, kParseFlags);
      add_declaration(*doc);
      if (styles_.part_.empty()) {
        add_relationship(workbook_part_, std::string(ns::kRelType) + "styles", part);
        set_content_type(part, kStylesType);
      }
      styles_.part_ = part;
    }
    styles_.doc_ = doc;
    styles_.prefix_ = prefix_of(doc->document_element());
  }
  return styles_;
}

void EditWorkbook::request_full_recalc() {
  auto book = part_xml(workbook_part_);
  if (!book) return;
  auto root = (*book)->document_element();
  auto calc = ordered_child(root, "calcPr", prefix_of(root), true, kWorkbookOrder);
  auto a = calc.attribute("fullCalcOnLoad");
  if (!a) a = calc.append_attribute("fullCalcOnLoad");
  a = "1";
}

bool EditWorkbook::has_formulas() const {
  for (const auto& s : sheets_)
    if (s->scan_ && s->scan_->has_formula) return true;
  return false;
}

void EditWorkbook::remove_part(const std::string& name, const std::string& source_part) {
  auto it = std::find_if(parts_.begin(), parts_.end(), [&](const Part& p) { return p.name == name; });
  if (it == parts_.end()) return;
  parts_.erase(it);
  std::string rels = rels_part_of(source_part);
  if (has_part(rels))
    if (auto doc = part_xml(rels)) {
      auto root = (*doc)->document_element();
      for (auto r = root.first_child(); r;) {
        auto next = r.next_sibling();
        if (xml_local_name(r) == "Relationship" &&
            std::string_view(r.attribute("TargetMode").value()) != "External" &&
            resolve_target(dir_of(source_part), r.attribute("Target").value()) == name)
          root.remove_child(r);
        r = next;
      }
    }
  if (auto doc = part_xml("[Content_Types].xml")) {
    auto types = (*doc)->document_element();
    std::string pn = "/" + name;
    for (auto o = types.first_child(); o;) {
      auto next = o.next_sibling();
      if (xml_local_name(o) == "Override" && pn == o.attribute("PartName").value()) types.remove_child(o);
      o = next;
    }
  }
}

Result<void> EditWorkbook::copy_entry(ZipWriter& out, const Part& part) {
  zip_stat_t st;
  if (zip_stat_index(zip_, static_cast<zip_uint64_t>(part.index), 0, &st) != 0)
    return fail(zip_error_text(zip_get_error(zip_)));
  const zip_uint64_t need = ZIP_STAT_CRC | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return fail("ZIP error: part " + part.name + " is encrypted");
  if ((st.valid & need) != need || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
    // A method this writer does not store is written again deflated.
    if (auto r = out.begin(part.name); !r) return r;
    if (auto r = stream_entry(part.index, [&](const char* d, std::size_t n) { return out.write({d, n}); }); !r) return r;
    return out.end();
  }
  zip_file_t* f = zip_fopen_index(zip_, static_cast<zip_uint64_t>(part.index), ZIP_FL_COMPRESSED);
  if (!f) return fail(zip_error_text(zip_get_error(zip_)));
  auto r = out.copy_raw(part.name, st.comp_method == ZIP_CM_DEFLATE ? 8 : 0, st.crc, st.comp_size, st.size,
                        [&](char* buf, std::size_t n) -> Result<std::size_t> {
                          zip_int64_t got = zip_fread(f, buf, n);
                          if (got < 0) return fail(zip_error_text(zip_file_get_error(f)));
                          return static_cast<std::size_t>(got);
                        });
  zip_fclose(f);
  return r;
}

Result<void> EditWorkbook::save(const std::string& path) {
  if (saved_) return fail("I/O error: the workbook was already saved");
  saved_ = true;
  for (auto& s : sheets_) {
    if (!s->changed_ || !s->loaded_) continue;
    s->finish_for_save();
    auto& p = ensure_part(s->part_);
    p.changed = true;
    p.xml.reset();
    p.bytes = serialise_doc(s->doc_);
  }
  ZipWriter out;
  if (auto r = out.open(path, kSaveLevel); !r) return r;
  std::vector<std::size_t> written_at(parts_.size());
  std::size_t count = 0;
  // Streamed parts first: writing them may still change or add small parts (styles, the workbook). The
  // directory lists every part in the package's order all the same.
  for (std::size_t i = 0, n = parts_.size(); i < n; ++i) {
    if (!parts_[i].writer) continue;
    // Held apart from the list, which a writer may grow.
    const PartWriter writer = parts_[i].writer;
    if (auto r = out.begin(parts_[i].name); !r) return r;
    if (auto r = writer(out); !r) return r;
    if (auto r = out.end(); !r) return r;
    written_at[i] = count++;
  }
  written_at.resize(parts_.size());
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    auto& p = parts_[i];
    if (p.writer) continue;
    if (p.changed || p.index < 0) {
      std::string bytes = p.xml ? serialise_doc(*p.xml) : p.bytes.value_or(std::string());
      if (auto r = out.begin(p.name); !r) return r;
      if (auto r = out.write(bytes); !r) return r;
      if (auto r = out.end(); !r) return r;
    } else if (auto r = copy_entry(out, p); !r) {
      return r;
    }
    written_at[i] = count++;
  }
  // The source is closed before the new file takes its place.
  if (zip_) zip_discard(zip_);
  zip_ = nullptr;
  return out.finish(written_at);
}

// ---------------------------------------------------------------- command steps

Result<std::unique_ptr<EditWorkbook>> open_workbook_for_edit(const std::string& path) {
  if (path_has_nul(path)) return fail(kNulInPathError);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(path, ec)))
    return fail("file_not_found: " + path + ". Create it with sheet.write first.");
  if (auto problem = sheet_file_problem(path); !problem.empty())
    return fail("Failed to open workbook " + path + ": " + problem);
  auto wb = EditWorkbook::open(path);
  if (!wb) return fail("Failed to open workbook " + path + ": " + wb.error().line);
  return wb;
}

std::string target_sheet_name(const EditWorkbook& wb, const std::optional<std::string>& requested) {
  if (requested) return *requested;
  auto names = wb.sheet_names();
  return names.empty() ? "Sheet1" : names.front();
}

Result<EditSheet*> find_sheet_for_edit(EditWorkbook& wb, const std::string& name) {
  auto* s = wb.sheet_without_parsing(name);
  if (!s) return fail("sheet_missing: '" + name + "': Not Found");
  if (auto r = wb.load_sheet(*s); !r) return fail("Failed to open workbook " + wb.path() + ": " + r.error().line);
  return s;
}

Result<std::string> edit_row_xml(EditWorkbook& wb, const std::string& prefix, std::string_view row_xml,
                                 const std::function<void(EditSheet&)>& edit) {
  EditSheet one;
  one.wb_ = &wb;
  one.prefix_ = prefix;
  one.loaded_ = true;
  std::string text = "<" + prefix + "worksheet><" + prefix + "sheetData>";
  text += row_xml;
  text += "</" + prefix + "sheetData></" + prefix + "worksheet>";
  if (auto r = one.doc_.load_buffer(text.data(), text.size(), kParseFlags); !r)
    return fail(std::string("XML error in a row: ") + r.description());
  edit(one);
  auto data = xml_child(one.doc_.document_element(), "sheetData");
  std::string out;
  for (auto row = data.first_child(); row; row = row.next_sibling()) out += xml_text(row);
  return out;
}

Result<void> save_workbook(EditWorkbook& wb, const std::string& path) {
  if (auto r = wb.save(path); !r) return fail("Failed to save xlsx " + path + ": " + r.error().line);
  return {};
}

std::string stored_cell_text(const EditSheet& sheet, std::uint32_t col, std::uint32_t row) {
  return sheet.stored_text(col, row);
}

}  // namespace varnok::sheets
