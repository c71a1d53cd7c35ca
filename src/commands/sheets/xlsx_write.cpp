/*
 * Turns texts into typed cells and writes them into an XLSX workbook, either a newly streamed file
 * or an existing one that is edited and saved. write_xlsx_cells drives the work: it picks the new
 * or the edit route, has plan_write check the input, and tries to stream the plan into the sheet.
 * When the sheet's layout rules that out, it sets the cells one by one through set_cell_from_text,
 * which stores what classify_cell_text decides. Formula results are refreshed on saving when the
 * write adds a formula or touches values that formulas need. The answer is a JSON text describing
 * what was saved.
 */
#include "commands/sheets/xlsx_write.hpp"

#include <charconv>
#include <filesystem>

#include "commands/sheets/recalc.hpp"
#include "commands/sheets/xlsx_common.hpp"

namespace varnok::sheets {

// Counts years from March, so the leap day is the last day of its year and the month offsets need
// no leap case. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097
// + 135080 - 719468 gives 0. The arguments are not checked here; date_serial rejects impossible
// days before calling.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first: year -1 falls in
  // era -1 and yoe stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

namespace {

// Reads a whole number with at most one sign; empty input or any other character gives no value.
std::optional<long> signed_int(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    bool neg = s[0] == '-';
    auto v = signed_int(s.substr(1));
    // The recursive call would itself accept a sign, so "+-5" has to be refused here.
    if (!v || s.size() < 2 || s[1] == '+' || s[1] == '-') return std::nullopt;
    return neg ? -*v : *v;
  }
  // Nine digits at most keep the value below 1,000,000,000, which fits even a 32-bit long.
  if (s.empty() || s.size() > 9) return std::nullopt;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Accepts year, month and day in that order with one kind of separator. "2024-01-05" and
// "2024/1/5" both give 45296, while "2024-1/5" splits at "-" into two parts and is no date.
std::optional<double> date_serial(std::string_view t) {
  char sep = t.find('-') != std::string_view::npos ? '-' : t.find('/') != std::string_view::npos ? '/' : 0;
  if (!sep) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  for (;;) {
    auto j = t.find(sep, i);
    parts.push_back(t.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  // The four-character year keeps day-first texts such as "05-01-2024" from being read as dates.
  if (parts.size() != 3 || parts[0].size() != 4) return std::nullopt;
  auto y = signed_int(parts[0]), m = signed_int(parts[1]), d = signed_int(parts[2]);
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31 || *y < 1900 || *y > 9999) return std::nullopt;
  // A day its month does not have stays the user's text instead of rolling into the next month.
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
  if (*d > kMonthDays[*m - 1] + (*m == 2 && leap ? 1 : 0)) return std::nullopt;
  // 25569 is the serial of 1970-01-01, which moves the day count to the spreadsheet epoch.
  // 1900-03-01 gives 61 and stays; 1900-01-01 gives 2 and is lowered to 1 below.
  auto serial = days_from_civil(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d)) + 25569;
  // Spreadsheet serials count a 1900-02-29 that never was; before 1900-03-01 (serial 61) they are one lower.
  if (serial < 61) serial -= 1;
  return static_cast<double>(serial);
}

}  // namespace

// The first matching test wins, so their order sets the result. Tests run on the trimmed text, but
// Text keeps the caller's text with its outer spaces. The returned view points into the argument,
// which must outlive the CellValue.
CellValue classify_cell_text(std::string_view text, bool date1904) {
  using K = CellValue::Kind;
  if (text.empty()) return {K::Blank, 0, {}};
  std::string_view t = trim_unicode(text);
  // Text made only of whitespace is kept as content; only the truly empty text is Blank and clears
  // the cell.
  if (t.empty()) return {K::Text, 0, text};
  // A lone "=" has no formula body and falls through to the later tests.
  if (t.size() > 1 && t[0] == '=') return {K::Formula, 0, t.substr(1)};
  std::string lower = lower_unicode(t);
  if (lower == "true" || lower == "false") return {K::Bool, lower == "true" ? 1.0 : 0.0, {}};
  // Codes such as "007" stay text, because a number would lose their leading zeros. "0", "0.5" and
  // "0,5" go on to the number test.
  if (t.size() > 1 && t[0] == '0' && t[1] != '.' && t[1] != ',') return {K::Text, 0, text};
  if (auto serial = date_serial(t)) {
    if (!date1904) return {K::Date, *serial, {}};
    if (*serial >= kDate1904Offset) return {K::Date, *serial - kDate1904Offset, {}};
    // Returned at once, so a date too early for the 1904 system is not tried as a number.
    return {K::Text, 0, text};
  }
  if (auto n = parse_sheet_number(t)) return {K::Number, *n, {}};
  return {K::Text, 0, text};
}

// The workbook's date system is passed along, because the same date has a different serial in a
// 1904 workbook.
void set_cell_from_text(EditSheet& sheet, std::uint32_t col, std::uint32_t row, std::string_view text) {
  using K = CellValue::Kind;
  auto v = classify_cell_text(text, sheet.workbook().date1904());
  switch (v.kind) {
    case K::Blank: return sheet.clear_value(col, row);
    case K::Text: return sheet.set_text(col, row, v.text);
    case K::Formula: return sheet.set_formula(col, row, v.text);
    case K::Bool: return sheet.set_bool(col, row, v.number != 0);
    case K::Number: return sheet.set_number(col, row, v.number);
    // A date is stored as a plain number, and only the number format makes it show as a date. The
    // new style is derived from the one the cell already has.
    case K::Date: {
      sheet.set_number(col, row, v.number);
      auto& styles = sheet.workbook().styles();
      sheet.set_style(col, row, styles.xf_with_number_format(sheet.style(col, row), "yyyy-mm-dd"));
      return;
    }
  }
}

}  // namespace varnok::sheets

namespace varnok::args_detail {
// Checks the whole value before assigning, so a failed read leaves `out` as it was. The error
// names the first value of the wrong type; an empty Error means success.
template <>
Error read_value<sheets::SheetRows>(const OrderedJson& v, sheets::SheetRows& out) {
  // A list of strings is a sequence whose first row is a string.
  if (is_string_list(v)) return invalid_type(string_list_item(StringList(v), 0), "a sequence");
  if (!v.is_array()) return invalid_type(v, "a sequence");
  for (const auto& row : v) {
    // A string list can hold nothing but strings, so its items need no check of their own.
    if (is_string_list(row)) continue;
    if (!row.is_array()) return invalid_type(row, "a sequence");
    for (const auto& text : row)
      if (!text.is_string()) return invalid_type(text, "a string");
  }
  out = sheets::SheetRows::view(v);
  return std::nullopt;
}
}  // namespace varnok::args_detail

namespace varnok::sheets {

namespace {

// Stops at the first formula found in the block or the single cells. The answer decides whether a
// new file is reopened for computing and forces a recalculation when editing.
bool writes_formula(const std::optional<SheetRows>& rows, const std::optional<std::vector<CellEdit>>& cells) {
  if (rows)
    for (std::size_t i = 0; i < rows->size(); ++i)
      for (std::size_t j = 0; j < (*rows)[i].size(); ++j)
        if (is_formula_text((*rows)[i][j])) return true;
  if (cells)
    for (const auto& c : *cells)
      if (is_formula_text(c.value)) return true;
  return false;
}

// The cells a write sets: the block of rows and each single cell, or the bounds of very many single cells.
std::vector<SheetArea> written_areas(const WritePlan& plan, const std::string& sheet) {
  // The block is as wide as its longest row: rows of 1 and 3 texts from B2 give B2:D3, although C2
  // and D2 are not written.
  std::vector<SheetArea> out;
  if (plan.rows && !plan.rows->empty()) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < plan.rows->size(); ++i) width = std::max(width, (*plan.rows)[i].size());
    if (width > 0)
      out.push_back({sheet,
                     {plan.start.col, plan.start.row, static_cast<std::uint32_t>(plan.start.col + width - 1),
                      static_cast<std::uint32_t>(plan.start.row + plan.rows->size() - 1)}});
  }
  // Above 256 single cells one bounding area replaces the list, which keeps the later check short
  // but also covers untouched cells between them.
  if (plan.edits.size() > 256 && plan.used) {
    out.push_back({sheet, *plan.used});
    return out;
  }
  for (const auto& e : plan.edits) out.push_back({sheet, {e.col, e.row, e.col, e.row}});
  return out;
}

// Where appended rows start: the start cell's column (A without one), the row after the last one holding a
// value or covered by a merged area.
std::string append_start(const std::optional<std::string>& start_cell, std::uint32_t last_row) {
  // Only the column of the start cell counts: "C5" with a last row of 10 gives "C11". A reference
  // that does not parse falls back to column A. The sum is 64-bit, so the largest row number does
  // not wrap to 0.
  std::uint32_t col = 1;
  if (start_cell)
    if (auto a = parse_cell_ref(*start_cell)) col = a->col;
  return column_name(col) + std::to_string(std::uint64_t{last_row} + 1);
}

// The rows of an append as the answer tells them: the first cell and the block they fill.
void describe_append(Json& out, const WritePlan& plan, const std::optional<SheetRows>& rows, const std::string& sheet,
                     const std::string& path) {
  const std::string at = column_name(plan.start.col) + std::to_string(plan.start.row);
  out["appended_at"] = at;
  out["message"] = "Appended " + std::to_string(rows ? rows->size() : 0) + " row(s) to sheet '" + sheet + "' from " +
                   at + " and saved " + path + ".";
  // Empty rows are left out, since their width minus one would wrap around. With a start at A11,
  // an empty row and then two texts, appended_at is A11 but the range is A12:B12. Without any text
  // the range is null.
  std::optional<CellRange> block;
  if (rows)
    for (std::size_t i = 0; i < rows->size(); ++i)
      if (!(*rows)[i].empty())
        extend_range(block, {plan.start.col, static_cast<std::uint32_t>(plan.start.row + i),
                             static_cast<std::uint32_t>(plan.start.col + (*rows)[i].size() - 1),
                             static_cast<std::uint32_t>(plan.start.row + i)});
  out["appended_range"] = block ? Json(range_text(*block)) : Json(nullptr);
}

}  // namespace

// Nothing reaches an existing file on the edit route until the save near the end, so earlier
// errors leave it unchanged. Any mode other than "new", including none, edits a file that exists;
// a missing file is created in every mode.
Result<std::string> write_xlsx_cells(const std::string& path, const std::optional<std::string>& sheet_name,
                                     const std::optional<SheetRows>& rows, const std::optional<std::vector<CellEdit>>& cells,
                                     const std::optional<std::string>& start_cell,
                                     const std::optional<std::string>& mode, FormulaPass pass) {
  std::error_code ec;
  bool exists = std::filesystem::exists(std::filesystem::status(path, ec));
  const bool append = mode == "append";
  const bool formula_written = writes_formula(rows, cells);
  std::unique_ptr<EditWorkbook> wb;
  bool edit = exists && mode != "new";
  if (!edit) {
    // A new file has no rows to append after, so the last row is 0 and a start cell of "C5"
    // becomes "C1".
    std::optional<std::string> start = append ? std::optional(append_start(start_cell, 0)) : start_cell;
    auto made = stream_new_xlsx(path, sheet_name, rows, cells, start);
    if (!made || (!append && !formula_written)) return made;
    Json out = Json::parse(*made);
    if (append) {
      // The streamed writer returns only its JSON text, so the plan is made again to learn where
      // the rows started.
      auto plan = plan_write(rows, cells, start);
      if (plan) describe_append(out, *plan, rows, out["sheet"].get<std::string>(), path);
    }
    if (formula_written) {
      // The new formulas have no results yet: computed like those of an edited workbook.
      auto opened = EditWorkbook::open(path);
      if (!opened) return fail("Failed to save xlsx " + path + ": " + opened.error().line);
      auto outcome = save_with_fresh_formulas(**opened, path, pass);
      if (!outcome) return std::unexpected(outcome.error());
      if (pass == FormulaPass::Compute) describe_formula_outcome(*outcome, out);
    }
    return to_json_text(out);
  }
  {
    auto opened = EditWorkbook::open(path);
    if (!opened) return fail("Failed to open existing workbook " + path + ": " + opened.error().line);
    wb = std::move(*opened);
  }
  // Checked before the write changes the sheet's parts: afterwards they are no longer the file's.
  const bool formulas = formula_written || wb->has_formulas();
  std::string name = target_sheet_name(*wb, sheet_name);
  if (!wb->sheet_without_parsing(name))
    if (auto added = wb->add_sheet(name); !added) return fail("Failed to add sheet '" + name + "': " + added.error().line);
  // Looked up again because add_sheet may just have created it; one pointer then serves old and
  // new sheets.
  EditSheet* sheet = wb->sheet_without_parsing(name);
  if (!sheet) return fail("sheet_missing: '" + name + "': Not Found");
  std::optional<std::string> start = start_cell;
  if (append) {
    // Stays 0 without a scan, which puts the rows at row 1. With a last value in row 7 and a
    // merged area down to row 9, the append starts at row 10.
    std::uint32_t last = 0;
    if (const auto& scan = sheet->file_scan()) last = std::max(scan->last_value_row, scan->last_merge_row);
    start = append_start(start_cell, last);
  }
  auto plan = plan_write(rows, cells, start);
  if (!plan) return std::unexpected(plan.error());
  const std::uint64_t written = plan->written;
  // Values no formula reads leave every result as it stands, so nothing is computed again.
  const bool recalc = formula_written || (formulas && write_needs_recalculation(*wb, written_areas(*plan, name)));

  // An error ends the write, true leaves the merging to the save, and false means nothing was set,
  // so the cells are written below.
  auto streamed = stream_into_sheet(*wb, *sheet, *plan);
  if (!streamed) return fail("Failed to open existing workbook " + path + ": " + streamed.error().line);
  if (!*streamed && plan->used) {
    // A sheet whose rows or cells lack their numbers, or come out of order, is edited as a whole document.
    if (auto found = find_sheet_for_edit(*wb, name); !found) return std::unexpected(found.error());
    const CellAddress at = plan->start;
    if (rows)
      for (std::size_t i = 0; i < rows->size(); ++i) {
        const auto& row = (*rows)[i];
        for (std::size_t j = 0; j < row.size(); ++j)
          set_cell_from_text(*sheet, static_cast<std::uint32_t>(at.col + j), static_cast<std::uint32_t>(at.row + i),
                             row[j]);
      }
    // Single cells follow the block and keep their given order, so the last write to an address
    // wins.
    if (cells)
      for (const auto& edit_cell : *cells) {
        // Dereferenced without a check because plan_write has already refused bad references.
        auto a = parse_cell_ref(edit_cell.ref);
        set_cell_from_text(*sheet, a->col, a->row, edit_cell.value);
      }
  }
  Json out = Json::object();
  if (recalc) {
    auto outcome = save_with_fresh_formulas(*wb, path, pass);
    if (!outcome) return std::unexpected(outcome.error());
    if (pass == FormulaPass::Compute) describe_formula_outcome(*outcome, out);
  } else {
    if (auto r = save_workbook(*wb, path); !r) return std::unexpected(r.error());
    // The formulas kept their results, so an empty outcome is described to tell the caller about
    // them all the same.
    if (formulas && pass == FormulaPass::Compute) describe_formula_outcome({}, out);
  }
  out["format"] = "xlsx";
  out["message"] = "Wrote " + std::to_string(written) + " cell(s) to sheet '" + name + "' and saved " + path + ".";
  // Must follow the general message, which it replaces with the append wording.
  if (append) describe_append(out, *plan, rows, name, path);
  out["mode"] = edit ? "edit" : "new";
  out["path"] = path;
  out["sheet"] = name;
  out["status"] = "saved";
  out["written_cells"] = written;
  // Counts empty rows too, and is 0 when only single cells were sent.
  out["written_rows"] = rows ? rows->size() : 0;
  return to_json_text(out);
}

}  // namespace varnok::sheets
