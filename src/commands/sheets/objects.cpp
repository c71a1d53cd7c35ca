// Charts and native tables added to XLSX sheets.
#include <fmt/format.h>

#include <map>

#include "commands/sheets.hpp"
#include "commands/sheets/chart.hpp"
#include "commands/sheets/edit.hpp"
#include "commands/sheets/recalc.hpp"
#include "commands/sheets/style.hpp"
#include "commands/sheets/table.hpp"
#include "platform/paths.hpp"

namespace varnok::sheets {

namespace {

// Kept in line with the formatting command: every cell of a table range is created and styled.
constexpr std::uint64_t kMaxTableCells = 1000000;

// The prefixed name of a relationship-id attribute on the worksheet, declaring the namespace when missing.
std::string rel_id_attribute(EditSheet& sheet) {
  // A declaration already bound to the relationship namespace is reused whatever its prefix, and
  // substr(6) drops "xmlns:" to leave that prefix.
  auto root = sheet.xml().document_element();
  for (auto a : root.attributes()) {
    std::string_view n = a.name();
    if (n.starts_with("xmlns:") && std::string_view(a.value()) == ns::kRel)
      return std::string(n.substr(6)) + ":id";
  }
  std::string prefix = "r";
  // "r" may be bound to some other namespace, so numbered prefixes are tried until one is free:
  // with xmlns:r and xmlns:r1 both taken, the attribute becomes "r2:id".
  for (int i = 1; root.attribute(("xmlns:" + prefix).c_str()); ++i) prefix = "r" + std::to_string(i);
  root.append_attribute(("xmlns:" + prefix).c_str()) = ns::kRel;
  return prefix + ":id";
}

// One table of the workbook, as its part says.
struct ExistingTable {
  std::string part, name;
  // Stays 0 when the part has no id, which leaves the next free id unaffected.
  unsigned id = 0;
  // Empty when the ref text does not parse; ref keeps that text as written, for messages.
  std::optional<CellRange> range;
  std::string ref;
};

// Gathers the tables of all sheets, because ids and names are chosen against the whole workbook.
// Parts that cannot be read or parsed, or whose root is not a table, are passed over without an
// error.
std::vector<ExistingTable> workbook_tables(EditWorkbook& wb) {
  std::vector<ExistingTable> out;
  for (const auto& part : wb.part_names()) {
    if (!part.starts_with("xl/tables/") || !part.ends_with(".xml")) continue;
    auto bytes = wb.part_bytes(part);
    pugi::xml_document doc;
    if (!bytes || !doc.load_buffer(bytes->data(), bytes->size())) continue;
    auto t = doc.document_element();
    if (xml_local_name(t) != "table") continue;
    // The strings are copied here because doc, which owns the attribute text, ends with this pass
    // of the loop.
    out.push_back({part, t.attribute("name").value(), t.attribute("id").as_uint(0),
                   parse_range(t.attribute("ref").value()), t.attribute("ref").value()});
  }
  return out;
}

// Lists the table in the worksheet under a relationship id that must already exist on the sheet.
void add_table_part_ref(EditSheet& sheet, const std::string& rel_id) {
  std::string attr = rel_id_attribute(sheet);
  auto parts = sheet.element("tableParts", true);
  parts.append_child(sheet.qname("tablePart").c_str()).append_attribute(attr.c_str()) = rel_id.c_str();
  // The count is taken from the children, not raised by one, so a count that was missing or wrong
  // before comes out right.
  unsigned n = 0;
  for (auto c : parts.children()) n += xml_local_name(c) == "tablePart";
  auto count = parts.attribute("count");
  if (!count) count = parts.append_attribute("count");
  count = n;
}

}  // namespace

// All edits are made on the opened workbook and reach the path only through the save near the end,
// so an error on the way returns before anything is saved. The order of the parts matters: drawing
// first, then the chart, then the relationship and the anchor that tie them together.
Result<std::string> add_chart_text(const std::string& path, const std::optional<std::string>& sheet_name,
                                   const ChartArgs& c) {
  if (sheet_format_of(path) != SheetFormat::Workbook)
    return fail("unsupported_format: charts are only supported for .xlsx files.");
  if (c.series.empty())
    return fail("no_series: provide at least one sheet-qualified data range, e.g. \"Sheet1!$B$2:$B$13\".");
  auto wb = open_workbook_for_edit(path);
  if (!wb) return std::unexpected(wb.error());
  std::string name = target_sheet_name(**wb, sheet_name);
  // Without cells from the caller the chart spans E2 to M20.
  std::string from_text = c.from_cell.value_or("E2"), to_text = c.to_cell.value_or("M20");
  auto from = parse_anchor_cell(from_text);
  if (!from) return fail(fmt::format("bad_cell_ref: '{}'", from_text));
  auto to = parse_anchor_cell(to_text);
  if (!to) return fail(fmt::format("bad_cell_ref: '{}'", to_text));

  ChartSpec spec;
  spec.kind = chart_kind_of(c.chart_type);
  spec.series = c.series;
  spec.series_titles = c.series_titles;
  spec.categories = c.categories;
  spec.title = c.title;
  spec.x_axis_title = c.x_axis_title;
  spec.y_axis_title = c.y_axis_title;

  auto sheet = find_sheet_for_edit(**wb, name);
  if (!sheet) return std::unexpected(sheet.error());
  EditWorkbook& book = **wb;

  // A sheet that has a drawing keeps it, and the new chart joins the anchors already there.
  // External relationships and those whose target part is absent do not count; the first usable
  // one wins.
  std::string drawing_part;
  for (const auto& rel : (*sheet)->relationships())
    if (rel.type == kDrawingRelType && !rel.external && book.has_part(rel.target)) {
      drawing_part = rel.target;
      break;
    }
  if (drawing_part.empty()) {
    drawing_part = book.next_part_name("xl/drawings/drawing", ".xml");
    book.set_part_bytes(drawing_part, empty_drawing_xml());
    book.set_content_type(drawing_part, std::string(kDrawingContentType));
    std::string rel = (*sheet)->add_relationship(std::string(kDrawingRelType), drawing_part);
    std::string attr = rel_id_attribute(**sheet);
    auto root = (*sheet)->xml().document_element();
    // No usable drawing part was found, so an element still here points at nothing usable. Left in
    // place, it could end up with a second relationship-id attribute once the new one is appended.
    if (auto old = xml_child(root, "drawing")) root.remove_child(old);
    (*sheet)->element("drawing", true).append_attribute(attr.c_str()) = rel.c_str();
  }
  auto drawing = book.part_xml(drawing_part);
  if (!drawing) return fail(fmt::format("Failed to open workbook {}: {}", path, drawing.error().line));

  std::string chart_part = book.next_part_name("xl/charts/chart", ".xml");
  book.set_part_bytes(chart_part, chart_part_xml(spec));
  book.set_content_type(chart_part, std::string(kChartContentType));
  // The relationship belongs to the drawing part, not to the sheet, since the anchor inside the
  // drawing is what uses this id.
  std::string chart_rel = book.add_relationship(drawing_part, std::string(kChartRelType), chart_part);
  add_chart_anchor(**drawing, *from, *to, chart_rel);

  if (auto saved = save_edited_workbook(book, path); !saved) return std::unexpected(saved.error());
  Json out = Json::object();
  out["chart_type"] = c.chart_type;
  out["path"] = path;
  out["series_count"] = c.series.size();
  out["sheet"] = (*sheet)->name();
  out["status"] = "chart_added";
  return to_json_text(out);
}

// Checks come first, then header texts, the table part, cell styles, the totals row and the save.
// Overlap, header and totals checks read the cells as they were, so they must stay ahead of the
// first set_text.
Result<std::string> add_table_text(const std::string& path, const std::optional<std::string>& sheet_name,
                                   const TableArgs& t) {
  if (sheet_format_of(path) != SheetFormat::Workbook)
    return fail("unsupported_format: native tables are only supported for .xlsx files.");
  auto parsed = parse_range(t.range);
  if (!parsed) return fail(fmt::format("bad_range: '{}'", t.range));
  const std::string needs_data =
      "table_range_needs_header_and_data: the range must include a header row and at least one data row.";
  if (parsed->last_row <= parsed->first_row) return fail(needs_data);
  auto wb = open_workbook_for_edit(path);
  if (!wb) return std::unexpected(wb.error());
  EditWorkbook& book = **wb;
  std::string name = target_sheet_name(book, sheet_name);
  std::string requested_name = t.name.value_or("Table1");
  std::string style = t.style.value_or("TableStyleMedium2");
  auto found = find_sheet_for_edit(book, name);
  if (!found) return std::unexpected(found.error());
  EditSheet& sheet = **found;

  CellRange r = *parsed;
  // A whole-column range ends at the sheet's last used row; a totals row could not go below the last row.
  if (r.last_row == kMaxRows) {
    // With data down to row 40, a range over columns A to C that ends at kMaxRows shrinks to
    // A1:C40. A sheet with no used range collapses to the first row and is refused for lack of
    // data.
    auto used = sheet.used_range();
    r.last_row = used ? std::min(r.last_row, used->last_row) : r.first_row;
    if (r.last_row <= r.first_row) return fail(needs_data);
  }
  // The row count is widened to 64 bits before the multiplication, as a wide and tall range has
  // more cells than 32 bits can count. A1:C40 gives 40 * 3 = 120.
  const std::uint64_t cells = std::uint64_t{r.last_row - r.first_row + 1} * (r.last_col - r.first_col + 1);
  if (cells > kMaxTableCells)
    return fail(fmt::format("range_too_large: '{}' covers {} cells; a table may cover at most {} cells.",
                            t.range, cells, kMaxTableCells));
  const std::string ref = a1(r.first_col, r.first_row) + ":" + a1(r.last_col, r.last_row);

  auto tables = workbook_tables(book);
  // Only tables related to this sheet can collide, as the same addresses on another sheet are
  // different cells. A table whose range did not parse cannot be compared and is skipped.
  for (const auto& rel : sheet.relationships()) {
    if (rel.type != kTableRelType) continue;
    for (const auto& other : tables)
      if (other.part == rel.target && other.range && overlaps(*other.range, r))
        return fail(
            fmt::format("table_overlap: the range {} overlaps table '{}' ({}); choose a range outside it.",
                        ref, other.name, other.ref));
  }
  const bool totals = t.totals_row.value_or(false);
  const std::uint32_t totals_row = r.last_row + 1;
  if (totals) {
    if (r.last_row >= kMaxRows)
      return fail(
          "totals_row_no_room: the range ends on the sheet's last row, so no totals row fits below it.");
    for (std::uint32_t col = r.first_col; col <= r.last_col; ++col) {
      auto cell = sheet.find_cell(col, totals_row);
      // A formula counts as data even when its stored result is blank. For A1:C40 the cells looked
      // at are A41 to C41.
      if (!trim_unicode(stored_cell_text(sheet, col, totals_row)).empty() || (cell && xml_child(cell, "f")))
        return fail(fmt::format(
            "totals_row_not_empty: {} below the table holds data; the totals row would overwrite it.",
            a1(col, totals_row)));
    }
  }

  std::vector<std::string> headers;
  for (std::uint32_t col = r.first_col; col <= r.last_col; ++col)
    headers.push_back(stored_cell_text(sheet, col, r.first_row));
  auto columns = table_column_names(headers);

  // Table names share one namespace with defined names, so both lists are avoided. Ids go past the
  // highest in use without filling gaps: 1, 2 and 5 give 6.
  std::vector<std::string> taken = defined_names(book);
  unsigned next_id = 1;
  for (const auto& other : tables) {
    taken.push_back(other.name);
    next_id = std::max(next_id, other.id + 1);
  }
  const std::string table_name = unique_table_name(valid_table_name(requested_name), taken);

  // Spreadsheet programs take column names from the header cells and repair a table whose cells differ.
  std::vector<std::uint32_t> renamed;
  for (std::uint32_t col = r.first_col; col <= r.last_col; ++col) {
    const auto& want = columns[col - r.first_col];
    auto cell = sheet.find_cell(col, r.first_row);
    std::string_view type = cell ? cell.attribute("t").value() : "";
    bool is_text = type == "s" || type == "inlineStr" || type == "str";
    // A header stored as a number, such as 2024, is rewritten even if its text matches, because a
    // header must be a text cell. A header formula is likewise replaced by its plain name.
    if (!is_text || xml_child(cell, "f") || stored_cell_text(sheet, col, r.first_row) != want)
      renamed.push_back(col);
  }
  // Renamed headers and the totals row are new values: formulas that read them get fresh results.
  std::vector<SheetArea> changed;
  for (std::uint32_t col : renamed) changed.push_back({sheet.name(), {col, r.first_row, col, r.first_row}});
  if (totals) changed.push_back({sheet.name(), {r.first_col, totals_row, r.last_col, totals_row}});
  // Decided before the headers are overwritten, while a formula in a header cell is still in the
  // book to be seen.
  const bool recalc = !changed.empty() && book.has_formulas() && write_needs_recalculation(book, changed);
  for (std::uint32_t col : renamed) sheet.set_text(col, r.first_row, columns[col - r.first_col]);

  std::string part = book.next_part_name("xl/tables/table", ".xml");
  // ref ends at the last data row, so a totals row written below it consists of ordinary cells
  // outside the table's range.
  book.set_part_bytes(part, table_part_xml({next_id, table_name, ref, columns, style}));
  book.set_content_type(part, std::string(kTableContentType));
  add_table_part_ref(sheet, sheet.add_relationship(std::string(kTableRelType), part));

  StyleDeriver styles(book.styles());
  StyleChange header;
  header.fill_argb = normalize_argb("#1F5A85");
  header.bold = true;
  header.font_argb = normalize_argb("#FFFFFF");
  header.border = BorderEdit::ThinAll;
  auto data_change = [](const char* fill) {
    StyleChange c;
    c.fill_argb = normalize_argb(fill);
    c.font_argb = normalize_argb("#111827");
    c.border = BorderEdit::ThinAll;
    return c;
  };
  // Lookup is by at(), which throws on a missing key, so each signal other than None that
  // signal_for can return needs an entry here.
  const std::map<Signal, StyleChange> signal_styles{{Signal::Green, data_change("#C6F6D5")},
                                                    {Signal::Amber, data_change("#FEF3C7")},
                                                    {Signal::Red, data_change("#FEB2B2")}};
  const StyleChange odd_band = data_change("#BFE8F7"), even_band = data_change("#F7FBFF");
  // The new style is derived from the one the cell already has, or from style 0 when it has none.
  // The s attribute is appended only if absent, so a cell never gets two.
  auto restyle = [&](std::uint32_t col, std::uint32_t row, const StyleChange& change) {
    auto cell = sheet.cell(col, row);
    unsigned xf = styles.derive(cell.attribute("s").as_uint(0), change);
    auto s = cell.attribute("s");
    if (!s) s = cell.append_attribute("s");
    s = xf;
  };
  for (std::uint32_t row = r.first_row; row <= r.last_row; ++row) {
    for (std::uint32_t col = r.first_col; col <= r.last_col; ++col) {
      if (row == r.first_row) {
        restyle(col, row, header);
        continue;
      }
      // A signal colour takes the place of the band colour. Bands count from the header, so the
      // first data row is at offset 1 and gets odd_band wherever the table starts.
      Signal signal = signal_for(columns[col - r.first_col], stored_cell_text(sheet, col, row));
      if (signal != Signal::None)
        restyle(col, row, signal_styles.at(signal));
      else
        restyle(col, row, (row - r.first_row) % 2 == 1 ? odd_band : even_band);
    }
  }

  if (totals) {
    sheet.set_text(r.first_col, totals_row, "Összesen");
    // The first column holds the label, so it gets no sum even if it is numeric, and a one-column
    // table has a label only.
    for (std::uint32_t col = r.first_col + 1; col <= r.last_col; ++col) {
      std::size_t non_empty = 0, numeric = 0;
      double sum = 0;
      for (std::uint32_t row = r.first_row + 1; row <= r.last_row; ++row) {
        std::string text = stored_cell_text(sheet, col, row);
        if (trim_unicode(text).empty()) continue;
        ++non_empty;
        if (auto x = parse_sheet_number(text)) ++numeric, sum += *x;
      }
      if (!wants_subtotal(non_empty, numeric)) continue;
      std::string letters = column_name(col);
      // For A1:C40 the formula of column C goes into C41 and reads C2:C40, leaving out the header.
      sheet.set_formula(
          col, totals_row,
          fmt::format("SUBTOTAL(109,{}{}:{}{})", letters, r.first_row + 1, letters, r.last_row));
      // The sum is current, so readers that do not recalculate still show the right total.
      sheet.cell(col, totals_row).append_child(sheet.qname("v").c_str()).text() =
          shortest_float_text(sum).c_str();
    }
    StyleChange total;
    total.fill_argb = normalize_argb("#D7E7F4");
    total.bold = true;
    total.font_argb = normalize_argb("#111827");
    total.border = BorderEdit::MediumTopThinRest;
    // Columns without a subtotal are styled too, so the row looks unbroken from end to end.
    for (std::uint32_t col = r.first_col; col <= r.last_col; ++col) restyle(col, totals_row, total);
  }

  // Set only when formulas were recalculated, so the answer describes a formula outcome in that
  // case alone. Exactly one of the two saves below runs.
  std::optional<FormulaOutcome> outcome;
  if (recalc) {
    auto fresh = save_with_fresh_formulas(book, path, FormulaPass::Compute);
    if (!fresh) return std::unexpected(fresh.error());
    outcome = *fresh;
  } else if (auto saved = save_edited_workbook(book, path); !saved) {
    return std::unexpected(saved.error());
  }
  Json out = Json::object();
  if (outcome) describe_formula_outcome(*outcome, out);
  out["columns"] = columns;
  out["path"] = path;
  // The range is echoed as the caller wrote it, even if it was shortened to the used rows.
  out["range"] = t.range;
  out["sheet"] = sheet.name();
  out["status"] = "table_added";
  // Counts header and data cells but not the totals row: A1:C40 with totals reports 120, not 123.
  out["styled_cells"] = cells;
  out["table"] = table_name;
  out["totals_row"] = totals;
  out["visible_static_style"] = true;
  return to_json_text(out);
}

// The tilde is expanded before the call, so the path in the answer and in errors is the expanded
// one.
Result<Answer> sheet_add_chart(const SheetAddChartArgs& a) {
  auto r = add_chart_text(expand_tilde(a.path), a.sheet, a.chart);
  if (!r) return std::unexpected(r.error());
  return Answer(*r);
}

Result<Answer> sheet_add_table(const SheetAddTableArgs& a) {
  auto r = add_table_text(expand_tilde(a.path), a.sheet, a.table);
  if (!r) return std::unexpected(r.error());
  return Answer(*r);
}

}  // namespace varnok::sheets
