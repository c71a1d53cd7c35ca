// Range formatting, autofilters and column autofit of XLSX sheets.
#include <fmt/format.h>

#include <map>

#include "commands/sheets.hpp"
#include "commands/sheets/autofit.hpp"
#include "commands/sheets/edit.hpp"
#include "commands/sheets/style.hpp"
#include "platform/paths.hpp"

namespace varnok::sheets {

namespace {

// Added to the first row, so the limit is inclusive: a range from row 1 is formatted down to row
// 50001 at most.
constexpr std::uint32_t kFormatRowSpan = 50000;
constexpr std::uint32_t kWidthColumnSpan = 1024;
constexpr std::uint32_t kAutofitRowSpan = 5000;
// Every visited cell is created, so a whole-sheet range would make a file of gigabytes.
constexpr std::uint64_t kMaxFormatCells = 1000000;

struct OpenedSheet {
  // The sheet pointer was looked up in this workbook, so both travel together; moving the
  // unique_ptr leaves the EditWorkbook at its address and the pointer stays good.
  std::unique_ptr<EditWorkbook> wb;
  EditSheet* sheet = nullptr;
};

Result<OpenedSheet> open_sheet(const std::string& path, const std::optional<std::string>& requested) {
  auto wb = open_workbook_for_edit(path);
  if (!wb) return std::unexpected(wb.error());
  auto sheet = find_sheet_for_edit(**wb, target_sheet_name(**wb, requested));
  if (!sheet) return std::unexpected(sheet.error());
  return OpenedSheet{std::move(*wb), *sheet};
}

// Any existing split is replaced, while the rest of the sheetView is kept. A missing count arrives
// as 0, meaning no split in that direction.
void freeze_panes(EditSheet& sheet, std::uint32_t rows, std::uint32_t cols) {
  auto views = sheet.element("sheetViews", true);
  auto view = xml_child(views, "sheetView");
  if (!view) {
    view = views.append_child(sheet.qname("sheetView").c_str());
    view.append_attribute("workbookViewId") = 0;
  }
  while (auto old = xml_child(view, "pane")) view.remove_child(old);
  // Selections of the old panes may name a pane the new split does not have.
  for (auto sel = xml_child(view, "selection"); sel;) {
    // Removing a node ends the use of its handle, so the next sibling is taken first.
    auto next = sel.next_sibling();
    // The walk passes over all later siblings, not just selections, hence the second test of the
    // name.
    if (xml_local_name(sel) == "selection" && sel.attribute("pane")) view.remove_child(sel);
    sel = next;
  }
  auto pane = view.prepend_child(sheet.qname("pane").c_str());
  pane.append_attribute("xSplit") = cols;
  pane.append_attribute("ySplit") = rows;
  // The first cell that scrolls lies one past the frozen part: 1 row and 2 columns give C2. The
  // sum is made in 64 bits and held at the sheet's last column or row.
  std::uint64_t top_col = std::min<std::uint64_t>(std::uint64_t{cols} + 1, kMaxCols);
  std::uint64_t top_row = std::min<std::uint64_t>(std::uint64_t{rows} + 1, kMaxRows);
  pane.append_attribute("topLeftCell") =
      a1(static_cast<std::uint32_t>(top_col), static_cast<std::uint32_t>(top_row)).c_str();
  pane.append_attribute("activePane") = "bottomRight";
  pane.append_attribute("state") = "frozen";
}

}  // namespace

Result<std::string> format_range_text(const std::string& path, const std::optional<std::string>& sheet_name,
                                      const FormatArgs& f) {
  if (sheet_format_of(path) != SheetFormat::Workbook)
    return fail("unsupported_format: formatting is only supported for .xlsx files.");
  auto range = parse_range(f.range);
  if (!range) return fail(fmt::format("bad_range: '{}'", f.range));
  auto opened = open_sheet(path, sheet_name);
  if (!opened) return std::unexpected(opened.error());
  EditSheet& sheet = *opened->sheet;

  const std::uint32_t last_row =
      std::min<std::uint64_t>(range->last_row, std::uint64_t{range->first_row} + kFormatRowSpan);
  const std::uint64_t cells =
      std::uint64_t{last_row - range->first_row + 1} * (range->last_col - range->first_col + 1);
  // The count is taken after the row cap: A1:Z60000 becomes 26 * 50001 = 1300026 cells and is
  // refused, A1:S60000 becomes 950019 and passes. The test comes before the first edit.
  if (cells > kMaxFormatCells) {
    auto used = sheet.used_range();
    return fail(fmt::format("range_too_large: '{}' covers {} cells; format at most {} cells per call{}.",
                            f.range, cells, kMaxFormatCells,
                            used ? ", for example the used range " + range_text(*used) : std::string()));
  }

  if (f.freeze_rows || f.freeze_cols)
    freeze_panes(sheet, f.freeze_rows.value_or(0), f.freeze_cols.value_or(0));

  if (f.column_width) {
    // Widths have a limit of their own, since a range of one row can still span many columns;
    // starting at column 1 they are set up to column 1025.
    std::uint32_t last_col =
        std::min<std::uint64_t>(range->last_col, std::uint64_t{range->first_col} + kWidthColumnSpan);
    set_column_widths(sheet, range->first_col, last_col, [&](std::uint32_t) { return *f.column_width; });
  }

  StyleChange change;
  if (f.background) change.fill_argb = normalize_argb(*f.background);
  if (f.number_format) change.number_format = number_format_code(*f.number_format);
  change.font_size = f.font_size;
  change.bold = f.bold;
  change.italic = f.italic;
  if (f.font_color) change.font_argb = normalize_argb(*f.font_color);
  if (f.border.value_or(false)) change.border = BorderEdit::ThinAll;
  StyleChange matched;
  if (f.conditional) {
    matched.fill_argb = normalize_argb(f.conditional->background);
    if (f.conditional->font_color) matched.font_argb = normalize_argb(*f.conditional->font_color);
  }

  StyleDeriver styles(sheet.workbook().styles());
  // Many cells share few source formats, so styles are derived once per format and kind, not once
  // per cell. One map would not do, because the same source format has a different result on a
  // matching cell.
  std::map<unsigned, unsigned> plain, hit;  // source format -> result, per kind of change
  std::uint64_t styled = 0;
  for (std::uint32_t row = range->first_row; row <= last_row; ++row) {
    for (std::uint32_t col = range->first_col;; ++col) {
      bool matches = false;
      // The stored text is compared as a number as it stands now; text that does not parse does
      // not match and gets the plain change.
      if (f.conditional)
        if (auto x = parse_sheet_number(stored_cell_text(sheet, col, row)))
          matches = threshold_matches(f.conditional->op, *x, f.conditional->value);
      // Empty positions are styled too, which is why the cell is fetched even when it holds no
      // value. A missing s attribute counts as format 0.
      auto cell = sheet.cell(col, row);
      unsigned base = cell.attribute("s").as_uint(0);
      auto& memo = matches ? hit : plain;
      auto it = memo.find(base);
      if (it == memo.end()) {
        unsigned xf = styles.derive(base, change);
        // The match is derived on top of the general change, so its colours come last while bold,
        // size and number format are not asked to change again.
        if (matches) xf = styles.derive(xf, matched);
        it = memo.emplace(base, xf).first;
      }
      auto s = cell.attribute("s");
      // A second s attribute would make the XML malformed, so one is appended only where none
      // exists.
      if (!s) s = cell.append_attribute("s");
      s = it->second;
      ++styled;
      if (col == range->last_col) break;
    }
    if (row == last_row) break;
  }

  if (auto saved = save_edited_workbook(*opened->wb, path); !saved) return std::unexpected(saved.error());
  Json out = Json::object();
  out["conditional_note"] = f.conditional
                                ? "Conditional formatting applied as static fills on matching cells "
                                  "(value-threshold). Live recalculating CF rules are not used."
                                : "";
  out["path"] = path;
  out["range"] = f.range;
  out["sheet"] = sheet.name();
  out["status"] = "formatted";
  out["styled_cells"] = styled;
  return to_json_text(out);
}

Result<std::string> set_autofilter_text(const std::string& path, const std::optional<std::string>& sheet_name,
                                        const std::string& requested) {
  if (sheet_format_of(path) != SheetFormat::Workbook)
    return fail("unsupported_format: autofilter is only supported for .xlsx files.");
  auto range = parse_range(requested);
  if (!range) return fail(fmt::format("bad_range: '{}'", requested));
  auto opened = open_sheet(path, sheet_name);
  if (!opened) return std::unexpected(opened.error());
  EditSheet& sheet = *opened->sheet;
  auto root = sheet.xml().document_element();
  // The old element goes together with its criteria, and the ref is appended to a fresh element
  // rather than next to an old ref.
  if (auto old = xml_child(root, "autoFilter")) root.remove_child(old);
  sheet.element("autoFilter", true).append_attribute("ref") = range_text(*range).c_str();
  if (auto saved = save_edited_workbook(*opened->wb, path); !saved) return std::unexpected(saved.error());
  Json out = Json::object();
  out["path"] = path;
  out["range"] = requested;
  out["sheet"] = sheet.name();
  out["status"] = "autofilter_set";
  return to_json_text(out);
}

Result<std::string> autofit_columns_text(const std::string& path,
                                         const std::optional<std::string>& sheet_name,
                                         const std::optional<std::string>& requested) {
  if (sheet_format_of(path) != SheetFormat::Workbook)
    return fail("unsupported_format: column autofit is only supported for .xlsx files.");
  auto opened = open_sheet(path, sheet_name);
  if (!opened) return std::unexpected(opened.error());
  EditSheet& sheet = *opened->sheet;
  auto used = sheet.used_range();
  if (!used) return fail("empty_sheet: nothing to autofit.");

  // Without a range the start is column 1 and row 1, not the used range's own corner: data in
  // C3:D9 also sizes A and B.
  std::uint32_t first_col = 1, last_col = used->last_col, first_row = 1, last_row = used->last_row;
  if (requested) {
    auto range = parse_range(*requested);
    if (!range) return fail(fmt::format("bad_range: '{}'", *requested));
    first_col = range->first_col;
    // Clamping can leave nothing: F1:G5 on a sheet used up to D gives first 6 and last 4. No
    // column is then measured or set, and the reply lists none.
    last_col = std::min(range->last_col, used->last_col);
    first_row = range->first_row;
    last_row = std::min(range->last_row, used->last_row);
  }
  // At most 5001 rows are measured, so a longer text further down does not widen its column.
  last_row = std::min<std::uint64_t>(last_row, std::uint64_t{first_row} + kAutofitRowSpan);

  std::map<std::uint32_t, std::size_t> longest;
  // Seeding with 0 gives a column without cells a width as well, and leaves no gaps between first
  // and last.
  for (std::uint32_t col = first_col; col <= last_col && first_col <= last_col; ++col) longest[col] = 0;
  if (first_col <= last_col && first_row <= last_row)
    sheet.for_each_cell([&](std::uint32_t col, std::uint32_t row, pugi::xml_node) {
      if (col < first_col || col > last_col || row < first_row || row > last_row) return;
      std::size_t len = measured_length(stored_cell_text(sheet, col, row));
      if (row == first_row) len = header_length(len);
      auto& l = longest[col];
      l = std::max(l, len);
    });

  Json widths = Json::array();
  std::map<std::uint32_t, double> chosen;
  for (const auto& [col, len] : longest) {
    double w = autofit_width(len);
    // The unrounded width goes on to the sheet; the rounding is for the reply.
    chosen[col] = w;
    Json item = Json::object();
    item["column"] = column_name(col);
    item["width"] = round_one_decimal(w);
    widths.push_back(std::move(item));
  }
  // Each column from first to last was seeded above, so at() finds an entry for it.
  if (!chosen.empty())
    set_column_widths(sheet, chosen.begin()->first, chosen.rbegin()->first,
                      [&](std::uint32_t col) { return chosen.at(col); });

  if (auto saved = save_edited_workbook(*opened->wb, path); !saved) return std::unexpected(saved.error());
  Json out = Json::object();
  // The size is read before widths is moved into the reply below.
  out["columns"] = widths.size();
  out["path"] = path;
  out["sheet"] = sheet.name();
  out["status"] = "columns_autofitted";
  out["widths"] = std::move(widths);
  return to_json_text(out);
}

Result<Answer> sheet_format_range(const SheetFormatRangeArgs& a) {
  auto r = format_range_text(expand_tilde(a.path), a.sheet, a.format);
  if (!r) return std::unexpected(r.error());
  return Answer(*r);
}

Result<Answer> sheet_set_autofilter(const SheetSetAutofilterArgs& a) {
  auto r = set_autofilter_text(expand_tilde(a.path), a.sheet, a.range);
  if (!r) return std::unexpected(r.error());
  return Answer(*r);
}

Result<Answer> sheet_autofit_columns(const SheetAutofitColumnsArgs& a) {
  auto r = autofit_columns_text(expand_tilde(a.path), a.sheet, a.range);
  if (!r) return std::unexpected(r.error());
  return Answer(*r);
}

}  // namespace varnok::sheets
