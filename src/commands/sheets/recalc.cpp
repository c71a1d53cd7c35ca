/*
 * Decides whether a write can leave formula results stale, and saves a workbook so that no stale
 * result survives. The check streams each sheet's XML and stops at the first sign that it cannot
 * be sure. The save goes through a temporary folder: the workbook is written there, reopened,
 * stripped of its cached results and, if asked, converted by LibreOffice, whose results are then
 * copied cell by cell into the stripped copy. The target path is written last, either with those
 * results or, when that route fails, with the stripped copy.
 */
#include "commands/sheets/recalc.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/sheets/ods_roundtrip.hpp"
#include "commands/sheets/zip_reader.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"

namespace varnok::sheets {

namespace fs = std::filesystem;

namespace {

struct Pos {
  std::uint32_t col, row;
};

// The type attribute goes with the value, since it describes how that value is to be read; left
// behind, it would mislabel a cell that has none.
void drop_result(pugi::xml_node c) {
  while (auto v = xml_child(c, "v")) c.remove_child(v);
  c.remove_attribute("t");
}

bool inside(const CellRange& r, std::uint32_t col, std::uint32_t row) {
  return col >= r.first_col && col <= r.last_col && row >= r.first_row && row <= r.last_row;
}

// The formula cells of a sheet, the cells an array formula fills included, with their cached results dropped.
std::vector<Pos> drop_formula_results(EditSheet& sheet) {
  std::vector<Pos> out;
  std::vector<CellRange> spans;
  sheet.xml();  // marks the sheet changed
  sheet.for_each_cell([&](std::uint32_t col, std::uint32_t row, pugi::xml_node c) {
    auto f = xml_child(c, "f");
    if (!f) return;
    out.push_back({col, row});
    std::string_view t = f.attribute("t").value();
    // Only one cell of such a block carries the formula element; the other cells hold bare values,
    // so the block's range is kept to find them.
    if (t == "array" || t == "dataTable")
      if (auto r = parse_range(f.attribute("ref").value())) spans.push_back(*r);
    drop_result(c);
  });
  // A second pass, because the full list of ranges is known only when the first has ended.
  if (!spans.empty())
    sheet.for_each_cell([&](std::uint32_t col, std::uint32_t row, pugi::xml_node c) {
      // Cells with their own formula were listed in the first pass; listing them again would count
      // them twice.
      if (xml_child(c, "f")) return;
      for (const auto& r : spans)
        if (inside(r, col, row)) {
          out.push_back({col, row});
          drop_result(c);
          // Stops at the first range that holds the cell, so overlapping ranges still list it
          // once.
          return;
        }
    });
  return out;
}

// Answers from the scan of the file, so callers can skip sheets without formulas before paying for
// a full parse; a sheet without a scan counts as having none.
bool sheet_has_formulas(const EditSheet& sheet) { return sheet.file_scan() && sheet.file_scan()->has_formula; }

// Drops every cached formula result and the calculation chain, and asks for a full recalculation on load.
Result<std::uint64_t> drop_all_results(EditWorkbook& wb) {
  std::uint64_t count = 0;
  for (const auto& name : wb.sheet_names()) {
    EditSheet* s = wb.sheet_without_parsing(name);
    if (!s || !sheet_has_formulas(*s)) continue;
    // The sheet came without its cells parsed, so it is loaded before they are edited.
    if (auto r = wb.load_sheet(*s); !r) return std::unexpected(r.error());
    count += drop_formula_results(*s).size();
  }
  // The chain names formula cells in calculation order; a write may have turned some into values, and
  // spreadsheet programs rebuild it when it is missing.
  for (const auto& rel : wb.relationships(wb.workbook_part()))
    if (rel.type.ends_with("/calcChain")) wb.remove_part(rel.target, wb.workbook_part());
  wb.request_full_recalc();
  return count;
}

// Puts the result LibreOffice gave a cell into ours; false when it gave none or could not evaluate the formula.
bool take_result(EditSheet& from, const Pos& p, EditSheet& to) {
  // Expects the target cell to have had its old value and type dropped already, since both are
  // added here without looking for existing ones.
  auto src = from.find_cell(p.col, p.row);
  auto dst = to.find_cell(p.col, p.row);
  if (!src || !dst) return false;
  auto v = xml_child(src, "v");
  if (!v && !xml_child(src, "is")) return false;
  std::string t = src.attribute("t").value();
  std::string text = v ? v.text().get() : "";
  if (t == "s" || t == "inlineStr") {
    // A shared string's value is an index into the string table of LibreOffice's file and means
    // nothing in ours, so the text itself is fetched and stored as a formula string.
    text = from.stored_text(p.col, p.row);
    t = "str";
  }
  // An unknown function name: LibreOffice lacks it, which says nothing of the formula's true result.
  if (t == "e" && text == "#NAME?") return false;
  if (t.empty() || t == "n") {
    // A number needs digits, so an empty one is no result. An empty string result, as from a
    // formula giving "", passes and is stored as empty text.
    if (text.empty()) return false;
    // A missing type means a number, so none is written: type "n" with 42 becomes a bare value of
    // 42.
    t.clear();
  }
  if (!t.empty()) dst.append_attribute("t") = t.c_str();
  auto f = xml_child(dst, "f");
  // The value has to follow the formula within the cell. A cell that an array formula fills has no
  // formula element, so there the value goes first.
  auto vn = f ? dst.insert_child_after(to.qname("v").c_str(), f) : dst.prepend_child(to.qname("v").c_str());
  vn.text().set(text.c_str());
  return true;
}

Result<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail(os_error_detail(errno));
  std::ostringstream ss;
  // An empty file sets the fail state on the string stream, not on the input, so it comes back as
  // an empty string and not as an error.
  ss << in.rdbuf();
  if (in.bad()) return fail(os_error_detail(errno));
  return std::move(ss).str();
}

Result<void> copy_over(const fs::path& from, const std::string& to) {
  // The source is read whole before the target is touched, so a failed read leaves the target as
  // it was.
  auto bytes = read_file(from);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto ec = write_file_atomic(to, *bytes)) return fail(io_error_detail(ec));
  return {};
}

// The results LibreOffice computes for the formula cells of `stripped`, put into a copy saved to `path`.
Result<FormulaOutcome> compute_into(const fs::path& stripped, const std::string& computed_by_lo,
                                    const std::string& path) {
  auto book = EditWorkbook::open(stripped.string());
  if (!book) return std::unexpected(book.error());
  auto lo = EditWorkbook::open(computed_by_lo);
  if (!lo) return std::unexpected(lo.error());
  FormulaOutcome out;
  for (const auto& name : (*book)->sheet_names()) {
    EditSheet* s = (*book)->sheet_without_parsing(name);
    if (!s || !sheet_has_formulas(*s)) continue;
    if (auto r = (*book)->load_sheet(*s); !r) return std::unexpected(r.error());
    // The cached results are gone from this copy already; the call is made for the list of
    // positions, which includes the cells that array formulas fill.
    auto cells = drop_formula_results(*s);
    // When the converted file lacks the sheet, all its formula cells count as pending.
    EditSheet* from = (*lo)->sheet(name);
    for (const auto& p : cells) {
      if (from && take_result(*from, p, *s)) ++out.computed;
      else ++out.pending;
    }
  }
  // Saved only after every sheet is filled, so an error above leaves the target path unwritten and
  // the caller can still fall back to the stripped copy.
  if (auto r = (*book)->save(path); !r) return std::unexpected(r.error());
  return out;
}

// The formula cells of a worksheet as its file holds them; `pending` is set when one has no result, and the
// answer is false when a formula cell's position cannot be told.
Result<bool> read_sheet_formulas(EditWorkbook& wb, EditSheet& sheet, std::vector<FormulaCell>& out, bool& pending) {
  // Streams the sheet's XML through three callbacks: the start of a cell resets the per-cell
  // state, its formula and value elements fill it, and the end of the cell files it if a formula
  // was seen.
  auto source = wb.sheet_source(sheet);
  if (!source) return std::unexpected(source.error());
  bool in_cell = false, in_f = false, in_v = false, has_f = false, has_v = false, placed = true;
  std::optional<CellAddress> at;
  std::string type, value;
  FormulaCell cell;
  XmlParser parser(
      [&](std::string_view name, const char** attrs) {
        // Prefixes are cut off, so a sheet that writes its elements with a namespace prefix is
        // read the same way.
        std::string_view local = local_name(name.data());
        if (local == "c") {
          in_cell = true;
          has_f = has_v = false;
          value.clear();
          const char* r = attr(attrs, "r");
          at = r ? parse_cell_ref(r) : std::nullopt;
          const char* t = attr(attrs, "t");
          type = t ? t : "";
          cell = FormulaCell{};
          // A cell with a metadata index is taken as always calculated, as is one whose formula
          // carries the "ca" flag below.
          cell.always_calculated = attr(attrs, "cm") != nullptr;
        } else if (in_cell && local == "f") {
          in_f = has_f = true;
          auto text_of = [&](const char* a) { return std::string(attr(attrs, a) ? attr(attrs, a) : ""); };
          cell.type = text_of("t");
          cell.shared_index = text_of("si");
          if (const char* ref = attr(attrs, "ref")) cell.ref = parse_range(ref);
          const std::string ca = text_of("ca");
          if (ca == "1" || ca == "true") cell.always_calculated = true;
        } else if (in_cell && local == "v") {
          in_v = has_v = true;
        }
      },
      [&](std::string_view name) {
        std::string_view local = local_name(name.data());
        if (local == "f") in_f = false;
        else if (local == "v") in_v = false;
        else if (local == "c" && in_cell) {
          in_cell = false;
          if (!has_f) return;
          // The cell is still listed, with a default address, but the false answer tells the
          // caller not to rely on the list.
          if (!at) placed = false;
          // An empty value is a real result only for a string: type "str" with an empty value is a
          // formula that gave "", while the same without a type is a number never computed.
          if (!has_v || (value.empty() && type != "str" && type != "inlineStr")) pending = true;
          cell.sheet = sheet.name();
          cell.at = at.value_or(CellAddress{});
          out.push_back(std::move(cell));
        }
      },
      [&](std::string_view text) {
        // Appended, not assigned, so text that arrives in several pieces is kept whole.
        if (in_f) cell.text.append(text);
        else if (in_v) value.append(text);
      });
  if (auto r = parse_part(parser, sheet.part(), source->second); !r) return std::unexpected(r.error());
  return placed;
}

// Deletes the folder and its contents on every way out of the scope; a failure to delete is
// ignored, since the save's result is already settled.
struct TempFolder {
  fs::path path;
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

bool is_formula_text(std::string_view text) {
  std::string_view t = trim_unicode(text);
  // A lone "=" stays plain text, while "=A1" is a formula, also with blanks around it.
  return t.size() > 1 && t[0] == '=';
}

// Leans towards yes: an unreadable sheet, a formula without a known position or one without a
// result each answers true before the dependency check is reached.
bool write_needs_recalculation(EditWorkbook& wb, const std::vector<SheetArea>& changed) {
  WorkbookFormulas book;
  book.sheets = wb.sheet_names();
  for (const auto& part : wb.part_names())
    if (part.ends_with("vbaProject.bin")) book.macros = true;
  bool pending = false;
  for (const auto& name : book.sheets) {
    EditSheet* s = wb.sheet_without_parsing(name);
    if (!s || !sheet_has_formulas(*s)) continue;
    auto placed = read_sheet_formulas(wb, *s, book.formulas, pending);
    if (!placed || !*placed) return true;
  }
  // A formula without a result gets it computed, as any write into the workbook did.
  if (pending) return true;
  book.names = defined_names(wb);
  return changes_may_affect_formulas(book, changed);
}

Result<FormulaOutcome> save_with_fresh_formulas(EditWorkbook& wb, const std::string& path, FormulaPass pass) {
  auto save_fail = [&](const std::string& why) -> Result<FormulaOutcome> {
    return fail("Failed to save xlsx " + path + ": " + why);
  };
  std::error_code ec;
  fs::path tmp_root = fs::temp_directory_path(ec);
  if (ec) return save_fail(io_error_detail(ec));
  std::string tmpl = (tmp_root / "varnok_formulas_XXXXXX").string();
  // mkdtemp writes the final name over the X characters in place, so the string holds the real
  // folder from here on.
  if (!mkdtemp(tmpl.data())) return save_fail(os_error_detail(errno));
  TempFolder work{tmpl};
  std::string ext = fs::path(path).extension().string();
  // The extension is kept so that the copies are opened as the same kind of file as the target;
  // the 8 bytes include the dot, so ".xlsm" passes.
  if (ext.empty() || !valid_utf8(ext) || ext.size() > 8) ext = ".xlsx";
  const fs::path written = work.path / ("written" + ext), stripped = work.path / ("book" + ext);

  if (auto r = wb.save(written.string()); !r) return save_fail(r.error().line);
  std::uint64_t count = 0;
  {
    // Stripping works on a reopened copy, so the caller's workbook keeps its cached results in
    // memory. The block ends that copy's life before the conversion starts.
    auto book = EditWorkbook::open(written.string());
    if (!book) return save_fail(book.error().line);
    auto dropped = drop_all_results(**book);
    if (!dropped) return save_fail(dropped.error().line);
    count = *dropped;
    if (auto r = (*book)->save(stripped.string()); !r) return save_fail(r.error().line);
  }
  // With no formula cells there is nothing to compute, and the slow conversion is skipped. A
  // missing program, a failed conversion or a failed merge falls through to the plain copy below.
  if (pass == FormulaPass::Compute && count > 0)
    if (auto program = find_soffice()) {
      fs::create_directories(work.path / "lo", ec);
      auto converted = convert_with_soffice(*program, stripped.string(), "xlsx", (work.path / "lo").string(),
                                            (work.path / "profile").string());
      if (converted)
        if (auto done = compute_into(stripped, *converted, path)) return *done;
    }
  // Nothing computed: the results stay dropped, and readers recalculate or show them as pending.
  if (auto r = copy_over(stripped, path); !r) return save_fail(r.error().line);
  return FormulaOutcome{0, count};
}

void describe_formula_outcome(const FormulaOutcome& outcome, Json& answer) {
  // Written even when it is zero; the other two fields appear only when something is pending.
  answer["recalculated_cells"] = outcome.computed;
  if (outcome.pending == 0) return;
  answer["needs_recalculation"] = outcome.pending;
  answer["note"] = std::to_string(outcome.pending) +
                   " formula cell(s) could not be recalculated here; their old results were removed and the "
                   "workbook recalculates when it is opened.";
}

}  // namespace varnok::sheets
