/*
 * Turns style requests for cells into formats in the workbook's styles part. StyleDeriver copies a
 * cell's present format into a scratch document, registers the fill, number format, font or border
 * that a StyleChange asks for, points the copy at the returned ids and adds it as a cell format.
 * Each result is remembered under the source format and the change's key, so a repeated request
 * adds nothing. Text helpers translate format words and threshold operators, and saving goes
 * through a step that first marks the front part as changed.
 */
#include "commands/sheets/style.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "commands/sheets/cells.hpp"
#include "commands/sheets/edit.hpp"

namespace varnok::sheets {

std::string normalize_argb(std::string_view colour) { return argb_color(colour).value_or("FF000000"); }

// Trimming and lower-casing serve only the lookup, so " EUR " finds the eur preset. Text that
// matches no preset goes back exactly as it came, since case and spaces can matter in a custom
// code.
std::string number_format_code(std::string_view text) {
  std::string word = lower_unicode(trim_unicode(text));
  struct Preset {
    std::string_view word, code;
  };
  static constexpr std::array<Preset, 16> presets{{
      {"", "General"},
      {"ft", "#,##0\" Ft\""},
      {"huf", "#,##0\" Ft\""},
      {"currency_huf", "#,##0\" Ft\""},
      {"eur", "#,##0.00\" €\""},
      {"currency_eur", "#,##0.00\" €\""},
      {"usd", "\"$\"#,##0.00"},
      {"currency_usd", "\"$\"#,##0.00"},
      {"number", "#,##0"},
      {"thousands", "#,##0"},
      {"decimal", "#,##0.00"},
      {"integer", "0"},
      {"percent", "0.00%"},
      {"percentage", "0.00%"},
      {"date", "yyyy-mm-dd"},
      {"datetime", "yyyy-mm-dd hh:mm"},
  }};
  for (const auto& p : presets)
    if (p.word == word) return std::string(p.code);
  return std::string(text);
}

bool threshold_matches(std::string_view op_text, double x, double v) {
  std::string op = lower_unicode(trim_unicode(op_text));
  if (op == "<" || op == "lt") return x < v;
  if (op == "<=" || op == "lte") return x <= v;
  if (op == ">" || op == "gt") return x > v;
  if (op == ">=" || op == "gte") return x >= v;
  // Equality allows a difference below 1e-9, so 0.1 + 0.2 equals 0.3 here. A NaN on either side
  // fails both this test and the != test, because each comparison with NaN is false.
  if (op == "=" || op == "==" || op == "eq") return std::fabs(x - v) < 1e-9;
  if (op == "!=" || op == "<>" || op == "ne") return std::fabs(x - v) >= 1e-9;
  return false;
}

std::string StyleChange::key() const {
  std::string k;
  // The separator is added even for an absent property, which keeps each value in its own
  // position: bold alone and italic alone give different keys. Absent, false and true also differ,
  // as empty text, "false" and "true".
  auto opt = [&](const auto& o) {
    if (o) k += fmt::format("{}", *o);
    k += '\x1f';
  };
  opt(fill_argb);
  opt(number_format);
  opt(font_size);
  opt(bold);
  opt(italic);
  opt(font_argb);
  k += static_cast<char>('0' + static_cast<int>(border));
  return k;
}

namespace {

constexpr std::array<std::string_view, 15> kFontOrder{"b",       "i",      "strike", "condense",  "extend",
                                                      "outline", "shadow", "u",      "vertAlign", "sz",
                                                      "color",   "name",   "family", "charset",   "scheme"};
constexpr std::array<std::string_view, 9> kBorderOrder{"start",  "end",      "left",     "right",     "top",
                                                       "bottom", "diagonal", "vertical", "horizontal"};

template <std::size_t N>
std::size_t rank_in(const std::array<std::string_view, N>& order, std::string_view name) {
  // A name that is not in the list gets rank N, which places it after the known ones.
  return static_cast<std::size_t>(std::find(order.begin(), order.end(), name) - order.begin());
}

// Spreadsheet programs expect font and border children in the schema's order.
template <std::size_t N>
void sort_children(pugi::xml_node parent, const std::array<std::string_view, N>& order) {
  // The children are collected first because moving them while walking the parent would disturb
  // the walk.
  std::vector<pugi::xml_node> kids;
  for (auto c : parent.children())
    if (c.type() == pugi::node_element) kids.push_back(c);
  // The sort is stable so that children of equal rank, such as several unknown ones, keep their
  // order.
  std::stable_sort(kids.begin(), kids.end(), [&](const pugi::xml_node& a, const pugi::xml_node& b) {
    return rank_in(order, xml_local_name(a)) < rank_in(order, xml_local_name(b));
  });
  // Each move puts a child last, so moving them in sorted order leaves the elements in that order.
  for (auto& k : kids) parent.append_move(k);
}

void remove_all(pugi::xml_node parent, std::string_view local) {
  while (auto c = xml_child(parent, local)) parent.remove_child(c);
}

// Reuses an existing attribute, because a copied format often has it already and appending would
// create a duplicate.
void set_attr(pugi::xml_node n, const char* name, unsigned value) {
  auto a = n.attribute(name);
  if (!a) a = n.append_attribute(name);
  a.set_value(value);
}

}  // namespace

Result<void> save_edited_workbook(EditWorkbook& wb, const std::string& path) {
  auto names = wb.part_names();
  // An XML part is marked through its (possibly shared) document; any other part by its own bytes.
  if (!names.empty() && !wb.part_xml(names.front()))
    if (auto bytes = wb.part_bytes(names.front())) wb.set_part_bytes(names.front(), std::move(*bytes));
  return save_workbook(wb, path);
}

// The steps for fill, number format, font and border are independent, and each touches only its
// own id and apply flag in the copy. The source format itself is not edited, so other cells that
// use it keep their look.
unsigned StyleDeriver::derive(unsigned xf, const StyleChange& change) {
  if (change.empty()) return xf;
  std::string cache_key = fmt::format("{}|{}", xf, change.key());
  if (auto it = derived_.find(cache_key); it != derived_.end()) return it->second;

  auto q = [&](std::string_view local) { return styles_.qname(local); };
  // Owns the nodes that out refers to, so it has to live until the format has been added.
  pugi::xml_document scratch;
  pugi::xml_node out;
  if (auto base = styles_.xf(xf)) {
    out = scratch.append_copy(base);
  } else {
    // With no format at this index, the copy starts with each id at 0, so the font and border
    // steps below still have an id to read.
    out = scratch.append_child(q("xf").c_str());
    for (const char* a : {"numFmtId", "fontId", "fillId", "borderId", "xfId"})
      out.append_attribute(a).set_value(0);
  }

  // A new solid fill replaces the old one whole; nothing of the previous pattern is carried over.
  if (change.fill_argb) {
    pugi::xml_document fd;
    auto pf = fd.append_child(q("fill").c_str()).append_child(q("patternFill").c_str());
    pf.append_attribute("patternType").set_value("solid");
    pf.append_child(q("fgColor").c_str()).append_attribute("rgb").set_value(change.fill_argb->c_str());
    set_attr(out, "fillId", styles_.add_fill(fd.first_child()));
    set_attr(out, "applyFill", 1);
  }

  if (change.number_format) {
    set_attr(out, "numFmtId", styles_.number_format_id(*change.number_format));
    set_attr(out, "applyNumberFormat", 1);
  }

  if (change.font_size || change.bold || change.italic || change.font_argb) {
    pugi::xml_document fd;
    pugi::xml_node font;
    // Starts from the font the format uses now, so a change of size alone keeps its name, colour
    // and other properties. The defaults below apply only when that font can't be found.
    if (auto existing = styles_.font(out.attribute("fontId").as_uint(0))) {
      font = fd.append_copy(existing);
    } else {
      font = fd.append_child(q("font").c_str());
      font.append_child(q("sz").c_str()).append_attribute("val").set_value(11);
      font.append_child(q("name").c_str()).append_attribute("val").set_value("Calibri");
      font.append_child(q("family").c_str()).append_attribute("val").set_value(2);
    }
    // An unset option leaves the element alone, false removes it, and true removes and adds it
    // again, so exactly one plain element remains whatever attributes the old one had.
    auto toggle = [&](std::string_view local, std::optional<bool> on) {
      if (!on) return;
      remove_all(font, local);
      if (*on) font.append_child(q(local).c_str());
    };
    toggle("b", change.bold);
    toggle("i", change.italic);
    auto set_val = [&](std::string_view local, const char* attr_name, const std::string& v) {
      remove_all(font, local);
      font.append_child(q(local).c_str()).append_attribute(attr_name).set_value(v.c_str());
    };
    if (change.font_size) set_val("sz", "val", shortest_float_text(*change.font_size));
    if (change.font_argb) set_val("color", "rgb", *change.font_argb);
    // New children were appended at the end, so the order has to be restored before the font is
    // registered.
    sort_children(font, kFontOrder);
    set_attr(out, "fontId", styles_.add_font(font));
    set_attr(out, "applyFont", 1);
  }

  if (change.border != BorderEdit::None) {
    pugi::xml_document bd;
    pugi::xml_node border;
    if (auto existing = styles_.border(out.attribute("borderId").as_uint(0)))
      border = bd.append_copy(existing);
    else
      border = bd.append_child(q("border").c_str());
    // All four edges are replaced, while other parts of the existing border, such as a diagonal,
    // are kept.
    for (std::string_view edge : {"left", "right", "top", "bottom"}) {
      remove_all(border, edge);
      bool medium = change.border == BorderEdit::MediumTopThinRest && edge == "top";
      border.append_child(q(edge).c_str()).append_attribute("style").set_value(medium ? "medium" : "thin");
    }
    if (!xml_child(border, "diagonal")) border.append_child(q("diagonal").c_str());
    sort_children(border, kBorderOrder);
    set_attr(out, "borderId", styles_.add_border(border));
    set_attr(out, "applyBorder", 1);
  }

  unsigned index = styles_.add_xf(out);
  // Stored only after the format exists, so a remembered index always names an added format.
  derived_.emplace(std::move(cache_key), index);
  return index;
}

}  // namespace varnok::sheets
