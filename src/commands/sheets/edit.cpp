/*
 * Gives the editing commands their common steps and puts the command's wording in front of the
 * workbook's own errors. A command opens the workbook, picks a sheet name, has that sheet parsed,
 * edits it and saves once. The workbook owns the sheets it hands out, so a sheet pointer must not
 * outlive it.
 */
#include "commands/sheets/edit_internal.hpp"
#include "commands/sheets/source.hpp"

#include <filesystem>

#include "commands/fs/no_follow.hpp"
#include "core/regular_file.hpp"

namespace varnok::sheets {

Result<std::unique_ptr<EditWorkbook>> open_workbook_for_edit(const std::string& path) {
  if (path_has_nul(path)) return fail(kNulInPathError);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(path, ec)))
    return fail("file_not_found: " + path + ". Create it with sheet.write first.");
  if (auto problem = sheet_file_problem(path); !problem.empty())
    return fail("Failed to open workbook " + path + ": " + problem);
  // An edit writes the workbook back where it stands: its folders are checked as every write's are.
  varnok::fs::PinnedTarget pinned;
  // pinned lives until the function returns, so it spans the open below.
  if (auto failure = varnok::fs::pin_write_target(path, varnok::fs::PinMode::file_existing_dirs, pinned))
    return fail("Failed to open workbook " + path + ": " + failure->detail);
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
  // The lookup leaves parsing to load_sheet because sheet() answers null both for a missing name
  // and for a sheet that cannot be parsed, and the two need different errors.
  auto* s = wb.sheet_without_parsing(name);
  if (!s) return fail("sheet_missing: '" + name + "': Not Found");
  if (auto r = wb.load_sheet(*s); !r) return fail("Failed to open workbook " + wb.path() + ": " + r.error().line);
  return s;
}

Result<std::string> edit_row_xml(EditWorkbook& wb, const std::string& prefix, std::string_view row_xml,
                                 const std::function<void(EditSheet&)>& edit) {
  // The scratch sheet never joins the workbook's list, so save does not see it; it only borrows
  // wb. The prefix needs no xmlns declaration since pugixml does not check namespaces.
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
  // Every child of sheetData is written out, not just the row given: an edit that also creates a
  // cell in the next row returns both rows.
  auto data = xml_child(one.doc_.document_element(), "sheetData");
  std::string out;
  for (auto row = data.first_child(); row; row = row.next_sibling()) out += xml_text(row);
  return out;
}

Result<void> save_workbook(EditWorkbook& wb, const std::string& path) {
  if (auto r = wb.save(path); !r) return fail("Failed to save xlsx " + path + ": " + r.error().line);
  return {};
}

std::vector<std::string> defined_names(EditWorkbook& wb) {
  std::vector<std::string> out;
  // Reading bytes, not part_xml, keeps the workbook part from being marked changed.
  auto bytes = wb.part_bytes(wb.workbook_part());
  pugi::xml_document doc;
  if (!bytes || !doc.load_buffer(bytes->data(), bytes->size())) return out;
  if (auto names = xml_child(doc.document_element(), "definedNames"))
    for (auto n : names.children())
      if (xml_local_name(n) == "definedName") out.emplace_back(n.attribute("name").value());
  return out;
}

std::string stored_cell_text(const EditSheet& sheet, std::uint32_t col, std::uint32_t row) {
  return sheet.stored_text(col, row);
}

std::string to_json_text(const Json& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace varnok::sheets
