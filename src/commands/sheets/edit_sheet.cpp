/*
 * Edits the cells of one worksheet held as an XML tree. The first lookup runs index(), which maps
 * row numbers to row nodes in rows_; later lookups go straight to the row and scan its cells from
 * the right. The value setters get or create their cell through cell(), drop the old content and
 * write the new, while the readers use find_cell() and add no cell. Both depend on rows and cells
 * standing in ascending order. Edits raise changed_, and finish_for_save() has to run after the
 * last one so that the dimension element matches the cells.
 */
#include "commands/sheets/edit_internal.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>

namespace varnok::sheets {

namespace {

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

// Control characters are not allowed in XML 1.0; spreadsheet programs write them as _xHHHH_.
std::string xml_safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char ch : text) {
    if (ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') {
      // The escape has seven characters, such as _x0007_ for 0x07, and with the terminating null
      // it fills the eight bytes exactly.
      char buf[8];
      std::snprintf(buf, sizeof buf, "_x%04X_", ch);
      out += buf;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

// Compares local names, so prefixed elements match too. The next sibling is fetched before the
// removal, because a removed node can no longer lead to it.
void remove_children(pugi::xml_node c, std::initializer_list<std::string_view> locals) {
  for (auto child = c.first_child(); child;) {
    auto next = child.next_sibling();
    if (std::find(locals.begin(), locals.end(), xml_local_name(child)) != locals.end()) c.remove_child(child);
    child = next;
  }
}

// Columns count from 1, so 0 marks a cell whose reference is absent or does not parse;
// for_each_cell skips such cells.
std::uint32_t cell_col(const pugi::xml_node& c) {
  auto ref = parse_cell_ref(c.attribute("r").value());
  return ref ? ref->col : 0;
}

}  // namespace

// The rank is the position in the schema order, for example 0 for sheetPr and 5 for sheetData, or
// -1 for a name outside the list.
int worksheet_child_rank(std::string_view local) {
  auto pos = std::find(kWorksheetOrder.begin(), kWorksheetOrder.end(), local);
  return pos == kWorksheetOrder.end() ? -1 : static_cast<int>(pos - kWorksheetOrder.begin());
}

// Handing out the mutable tree counts as an edit. The row index is not reset here, so rows_ keeps
// describing the rows found earlier.
pugi::xml_document& EditSheet::xml() {
  changed_ = true;
  return doc_;
}

std::string EditSheet::qname(std::string_view local) const { return prefix_ + std::string(local); }

pugi::xml_node EditSheet::element(std::string_view local, bool create) {
  if (create) changed_ = true;
  auto root = doc_.document_element();
  auto node = ordered_child(root, local, prefix_, create, kWorksheetOrder);
  // The sheetData node may be new, unknown to sheet_data_ and rows_, so the next lookup has to
  // index again.
  if (create && local == "sheetData") indexed_ = false;
  return node;
}

void EditSheet::index() const {
  if (indexed_) return;
  indexed_ = true;
  rows_.clear();
  auto root = doc_.document_element();
  sheet_data_ = xml_child(root, "sheetData");
  // cell() needs a parent for new rows, so a missing sheetData is created even on a read, and the
  // sheet then counts as changed.
  if (!sheet_data_) {
    auto self = const_cast<EditSheet*>(this);
    sheet_data_ = ordered_child(root, "sheetData", prefix_, true, kWorksheetOrder);
    self->changed_ = true;
  }
  std::uint32_t last_row = 0;
  for (auto row = sheet_data_.first_child(); row; row = row.next_sibling()) {
    if (row.type() != pugi::node_element || xml_local_name(row) != "row") continue;
    // A row without a number follows the one before it: after row 3 it becomes row 4, and the
    // number is written into the tree.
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
        // The reference comes from the position, so a bare cell after B4 becomes C4. Removing the
        // old attribute first avoids a second r when one was there but did not parse.
        c.remove_attribute("r");
        c.prepend_attribute("r") = (column_name(col) + std::to_string(r)).c_str();
      }
      last_col = col;
    }
  }
}

pugi::xml_node EditSheet::find_cell(std::uint32_t col, std::uint32_t row) const {
  index();
  auto it = rows_.find(row);
  if (it == rows_.end()) return {};
  for (auto c = it->second.last_child(); c; c = c.previous_sibling()) {
    if (c.type() != pugi::node_element || xml_local_name(c) != "c") continue;
    auto cc = cell_col(c);
    if (cc == col) return c;
    // Columns ascend within a row, so once a smaller one turns up the wanted cell cannot lie
    // further left.
    if (cc < col) break;
  }
  return {};
}

pugi::xml_node EditSheet::cell(std::uint32_t col, std::uint32_t row) {
  index();
  changed_ = true;
  pugi::xml_node row_node;
  // lower_bound finds the row itself or the next higher one. With rows 2 and 5 present and 4
  // wanted, it gives 5, and the new row goes in before that.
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
    // With columns 1 and 4 present and 3 wanted, the scan passes 4 and stops at 1, and the new
    // cell goes right after it.
    if (cc < col) {
      after = c;
      break;
    }
  }
  // spans is an optional hint about the columns a row covers. The new cell may lie outside it, so
  // it is dropped rather than recomputed.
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

// Writes an inline string, which leaves the shared string table untouched. The cell keeps its s
// attribute and so its style.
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
  // A numeric cell cannot hold infinity or NaN, so these are stored as text.
  if (!std::isfinite(value)) return set_text(col, row, shortest_float_text(value));
  auto c = cell(col, row);
  remove_children(c, {"f", "v", "is"});
  c.remove_attribute("t");
  char buf[64];
  // Gives the shortest digits that read back as the same double, whatever the locale; 0.1 stays
  // 0.1. These need far less than 64 bytes, which leaves room for the null.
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
  // No v is written, since the old cached result would not belong to the new formula. The
  // recalculation request below makes the spreadsheet program work it out on load.
  c.prepend_child(qname("f").c_str()).text().set(xml_safe_text(formula).c_str());
  wb_->request_full_recalc();
}

// Keeps the cell and its style. Using find_cell means that clearing an absent cell neither creates
// it nor marks the sheet as changed.
void EditSheet::clear_value(std::uint32_t col, std::uint32_t row) {
  auto c = find_cell(col, row);
  if (!c) return;
  changed_ = true;
  remove_children(c, {"f", "v", "is"});
  c.remove_attribute("t");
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
    // An index that does not parse or lies past the end of the table gives empty text.
    return idx && *idx < sst.size() ? sst[*idx] : std::string();
  }
  if (t == "b") return value == "1" || value == "true" ? "TRUE" : "FALSE";
  if (t == "str" || t == "e" || t == "d") return std::string(value);
  double x = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), x);
  // The number counts only if the whole text was consumed; something like 12abc is returned as it
  // stands.
  if (ec != std::errc() || p != value.data() + value.size()) return std::string(value);
  return shortest_float_text(x);
}

// Cells that hold only a style count too, as for_each_cell does not ask for a value. Cells B2 and
// D5 give B2:D5.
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
  // The temporary string from range_text lives until the end of this statement, long enough for
  // the attribute to copy it. A sheet without cells gets A1.
  a = r ? range_text(*r).c_str() : "A1";
}

}  // namespace varnok::sheets
