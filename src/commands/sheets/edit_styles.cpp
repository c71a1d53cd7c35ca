/*
 * Looks up and adds entries in the workbook's style sheet, where fonts, fills, borders and cell
 * formats are referred to by their position in a list. Additions go through add_to(), which reuses
 * an entry with the same XML text or appends a copy, so existing positions stay valid. Number
 * formats work differently: they carry explicit ids, which number_format_id() finds or assigns.
 * EditWorkbook::styles() has to set doc_ before these methods are used.
 */
#include "commands/sheets/edit_internal.hpp"

#include <algorithm>
#include <map>

namespace varnok::sheets {

namespace {

constexpr std::array<std::string_view, 11> kStylesOrder = {"numFmts",  "fonts",     "fills",       "borders",
                                                           "cellStyleXfs", "cellXfs", "cellStyles", "dxfs",
                                                           "tableStyles", "colors",  "extLst"};

// The counter moves on only for elements with the right name, so comments and other children do
// not shift the index. An index past the end gives an empty node.
pugi::xml_node nth_child(const pugi::xml_node& parent, std::string_view local, unsigned index) {
  if (!parent) return {};
  unsigned i = 0;
  for (auto child = parent.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && xml_local_name(child) == local && i++ == index) return child;
  return {};
}

}  // namespace

pugi::xml_document& EditStyles::xml() {
  wb_->ensure_part(part_).changed = true;
  return *doc_;
}

std::string EditStyles::qname(std::string_view local) const { return prefix_ + std::string(local); }

// Asking with create marks the styles part as changed even if the list was already there, since
// the caller is about to add to it.
pugi::xml_node EditStyles::list(std::string_view local, bool create) {
  if (create) wb_->ensure_part(part_).changed = true;
  return ordered_child(doc_->document_element(), local, prefix_, create, kStylesOrder);
}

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

// Counts entries the way nth_child does, so the returned index also works for font(), fill(),
// border() and xf(). The first equal entry wins.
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
  // The item may come from a document with another prefix, so the copied element takes the one
  // this style sheet uses.
  copy.set_name(qname(local).c_str());
  auto count = parent.attribute("count");
  if (!count) count = parent.append_attribute("count");
  // i now equals the number of entries before the append. With two fills present, the new one gets
  // index 2 and count becomes 3.
  count = i + 1;
  return i;
}

unsigned EditStyles::add_font(const pugi::xml_node& n) { return add_to("fonts", n); }
unsigned EditStyles::add_fill(const pugi::xml_node& n) { return add_to("fills", n); }
unsigned EditStyles::add_border(const pugi::xml_node& n) { return add_to("borders", n); }
unsigned EditStyles::add_xf(const pugi::xml_node& n) { return add_to("cellXfs", n); }
unsigned EditStyles::add_dxf(const pugi::xml_node& n) { return add_to("dxfs", n); }

unsigned EditStyles::number_format_id(std::string_view code) {
  // These codes have fixed ids and need no numFmt element. The backslashes in the last fraction
  // format keep two question marks and a slash from being read as a trigraph.
  static const std::map<std::string_view, unsigned> builtin = {
      {"General", 0},     {"0", 1},           {"0.00", 2},      {"#,##0", 3},        {"#,##0.00", 4},
      {"0%", 9},          {"0.00%", 10},      {"0.00E+00", 11}, {"# ?/?", 12},       {"# ?\?/?\?", 13},
      {"mm-dd-yy", 14},   {"d-mmm-yy", 15},   {"d-mmm", 16},    {"mmm-yy", 17},      {"h:mm AM/PM", 18},
      {"h:mm:ss AM/PM", 19}, {"h:mm", 20},    {"h:mm:ss", 21},  {"m/d/yy h:mm", 22}, {"@", 49}};
  if (auto it = builtin.find(code); it != builtin.end()) return it->second;
  auto fmts = xml_child(doc_->document_element(), "numFmts");
  // Ids below 164 are reserved for built-in formats, so the first custom one is 164. If the list
  // already holds 164 and 170, the next is 171.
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
  // Recounts the elements, the new one included, so count comes out right even if the stored value
  // was not.
  for (auto ch = fmts.first_child(); ch; ch = ch.next_sibling()) n += xml_local_name(ch) == "numFmt";
  auto count = fmts.attribute("count");
  if (!count) count = fmts.append_attribute("count");
  count = n;
  return max_id + 1;
}

// Works on a copy in a temporary document, so cells that use the base format keep their look. For
// code 0.00 the copy gets numFmtId 2, and add_xf returns its index, or that of an equal entry.
unsigned EditStyles::xf_with_number_format(unsigned index, std::string_view code) {
  unsigned id = number_format_id(code);
  pugi::xml_document tmp;
  auto base = xf(index);
  auto node = base ? tmp.append_copy(base) : tmp.append_child("xf");
  if (!base) {
    // Without a base format the new one points at the first font, fill, border and cell style
    // format.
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

}  // namespace varnok::sheets
