#pragma once
// XLSX workbooks opened for editing. Every sheet is checked at open, but only the parts a command asks for are
// parsed; saving writes changed parts again, streams parts given a writer, copies the others still compressed,
// and replaces the file atomically.
#include <zip.h>

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/sheets/cells.hpp"
#include "commands/sheets/xlsx_splice.hpp"
#include "commands/sheets/zip_writer.hpp"

namespace varnok::sheets {

class EditWorkbook;

namespace ns {
inline constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* kPackageRel = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr const char* kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
}  // namespace ns

// Element names without their namespace prefix.
std::string_view xml_local_name(const pugi::xml_node& node);
// The first child with that local name, or a null node.
pugi::xml_node xml_child(const pugi::xml_node& node, std::string_view local);
// A node's XML without formatting.
std::string xml_text(const pugi::xml_node& node);
// Where the schema puts a direct child of <worksheet>, by local name; -1 for names it does not order.
int worksheet_child_rank(std::string_view local);

struct PartRelationship {
  std::string id;
  std::string type;    // full relationship type URI
  std::string target;  // part name resolved against the source part ("xl/drawings/drawing1.xml"), or as written
  bool external = false;
};

class EditSheet {
 public:
  const std::string& name() const { return name_; }
  const std::string& part() const { return part_; }  // "xl/worksheets/sheet1.xml"
  EditWorkbook& workbook() const { return *wb_; }

  // The worksheet document for direct changes; marks the sheet changed.
  pugi::xml_document& xml();
  const pugi::xml_document& xml() const { return doc_; }
  // A direct child of <worksheet> by local name, inserted where the schema orders it when `create` is set.
  pugi::xml_node element(std::string_view local, bool create);
  // A new element name with the document's own namespace prefix ("c", or "x:c" in a prefixed file).
  std::string qname(std::string_view local) const;

  // Existing cell element, or null; never creates.
  pugi::xml_node find_cell(std::uint32_t col, std::uint32_t row) const;
  // Gets or creates the cell (and its row), keeping rows and cells in order.
  pugi::xml_node cell(std::uint32_t col, std::uint32_t row);

  // Value setters replace the cell's value and drop its formula; the style is kept.
  void set_text(std::uint32_t col, std::uint32_t row, std::string_view text);
  void set_number(std::uint32_t col, std::uint32_t row, double value);
  void set_bool(std::uint32_t col, std::uint32_t row, bool value);
  // Stores a formula (without "=") with no cached result; the workbook recalculates on load.
  void set_formula(std::uint32_t col, std::uint32_t row, std::string_view formula);
  // Drops the value and formula of a cell that exists (its style stays); creates nothing.
  void clear_value(std::uint32_t col, std::uint32_t row);
  unsigned style(std::uint32_t col, std::uint32_t row) const;  // 0 for absent cells
  void set_style(std::uint32_t col, std::uint32_t row, unsigned xf);

  // The stored value as text: shared/inline/rich texts joined, numbers shortest without exponent,
  // booleans TRUE/FALSE, error codes, a formula's stored result; empty for missing cells.
  std::string stored_text(std::uint32_t col, std::uint32_t row) const;
  // Bounds of every cell element present (styled empty cells included), nothing for an empty sheet.
  std::optional<CellRange> used_range() const;
  // Every cell element present, rows top to bottom and cells left to right.
  void for_each_cell(const std::function<void(std::uint32_t col, std::uint32_t row, pugi::xml_node c)>& fn) const;

  // Relationships of this sheet part; add_relationship answers the new id ("rId3").
  std::vector<PartRelationship> relationships() const;
  std::string add_relationship(const std::string& type, const std::string& target_part);

  bool changed() const { return changed_; }
  // What the pass at open told of the sheet as the file holds it; none for a sheet added since.
  const std::optional<SheetScan>& file_scan() const { return scan_; }

 private:
  friend class EditWorkbook;
  friend Result<std::string> edit_row_xml(EditWorkbook& wb, const std::string& prefix, std::string_view row_xml,
                                          const std::function<void(EditSheet&)>& edit);
  void index() const;
  void finish_for_save();
  EditWorkbook* wb_ = nullptr;
  std::string name_, part_, prefix_;
  pugi::xml_document doc_;
  bool loaded_ = false;
  std::optional<SheetScan> scan_;  // of the part as it stands in the file
  bool changed_ = false;
  mutable bool indexed_ = false;
  mutable pugi::xml_node sheet_data_;
  mutable std::map<std::uint32_t, pugi::xml_node> rows_;
};

// The styles part: fonts, fills, borders, number formats and cell formats (xf), each reused when an
// identical one exists.
class EditStyles {
 public:
  pugi::xml_document& xml();  // marks the part changed
  std::string qname(std::string_view local) const;
  // The cell format at an index (cellXfs), or a null node.
  pugi::xml_node xf(unsigned index) const;
  pugi::xml_node font(unsigned index) const;
  pugi::xml_node fill(unsigned index) const;
  pugi::xml_node border(unsigned index) const;
  // Adds a copy of the node to its list unless an identical entry exists; answers its index.
  unsigned add_font(const pugi::xml_node& font);
  unsigned add_fill(const pugi::xml_node& fill);
  unsigned add_border(const pugi::xml_node& border);
  unsigned add_xf(const pugi::xml_node& xf);
  unsigned add_dxf(const pugi::xml_node& dxf);
  // Built-in id for standard codes, else the custom format's id (added when missing).
  unsigned number_format_id(std::string_view code);
  // The index of a cell format like `xf` but with the number format `code`.
  unsigned xf_with_number_format(unsigned xf, std::string_view code);

 private:
  friend class EditWorkbook;
  unsigned add_to(std::string_view list, const pugi::xml_node& item);
  pugi::xml_node list(std::string_view local, bool create);
  pugi::xml_document* doc_ = nullptr;
  EditWorkbook* wb_ = nullptr;
  std::string part_, prefix_;
};

class EditWorkbook {
 public:
  ~EditWorkbook();
  EditWorkbook(const EditWorkbook&) = delete;
  EditWorkbook& operator=(const EditWorkbook&) = delete;

  // Opens the package and checks every sheet with the XML parser; the error is the diagnostic text
  // ("ZIP error: …", "XML error in …: …"). The file stays open until the workbook is saved or dropped.
  static Result<std::unique_ptr<EditWorkbook>> open(const std::string& path);
  // A new workbook with one empty sheet of this name.
  static std::unique_ptr<EditWorkbook> create(const std::string& first_sheet = "Sheet1");

  std::vector<std::string> sheet_names() const;
  // Exact (byte for byte) name match, parsed for editing; null when there is none or it cannot be parsed.
  EditSheet* sheet(std::string_view name);
  // The same sheet with its document not parsed yet (see load_sheet).
  EditSheet* sheet_without_parsing(std::string_view name);
  // Parses the sheet's document for editing (once).
  Result<void> load_sheet(EditSheet& sheet);
  // The sheet's bytes as they would be saved now, with what a pass over them tells.
  Result<std::pair<SheetScan, ByteSource>> sheet_source(EditSheet& sheet);
  // Appends a sheet; refuses names spreadsheet programs refuse (the message is the reason).
  Result<EditSheet*> add_sheet(const std::string& name);
  EditStyles& styles();
  // Asks spreadsheet programs to recalculate every formula when the file is opened.
  void request_full_recalc();
  // Some sheet held a formula when the file was opened.
  bool has_formulas() const;
  // The workbook counts its date serials from 1904-01-01 (workbookPr date1904).
  bool date1904() const { return date1904_; }
  // Drops a part with its relationship from `source_part` and its content type (nothing when it is absent).
  void remove_part(const std::string& name, const std::string& source_part);
  const std::string& workbook_part() const { return workbook_part_; }
  const std::string& path() const { return path_; }  // empty for a new workbook

  // Package parts, by name without a leading slash ("xl/charts/chart1.xml").
  bool has_part(const std::string& name) const;
  std::vector<std::string> part_names() const;
  Result<std::string> part_bytes(const std::string& name);
  // Parsed once; the part is written back from the document on save. Fails for a missing or malformed part.
  Result<pugi::xml_document*> part_xml(const std::string& name);
  // Creates (or replaces) a part from an XML document or from bytes.
  pugi::xml_document& new_part_xml(const std::string& name);
  void set_part_bytes(const std::string& name, std::string bytes);
  // Saving writes the part through `writer`, which runs before any other part is written (so it may still
  // change them) and receives the writer with the part begun.
  using PartWriter = std::function<Result<void>(ZipWriter&)>;
  void set_part_writer(const std::string& name, PartWriter writer);
  // The first free name prefix + N + ext, N counting from 1 ("xl/charts/chart" ".xml").
  std::string next_part_name(std::string_view prefix, std::string_view ext) const;
  void set_content_type(const std::string& part, const std::string& content_type);
  void ensure_default_content_type(const std::string& extension, const std::string& content_type);
  std::vector<PartRelationship> relationships(const std::string& source_part);
  // Adds a relationship from one part to another (targets written relative to the source's folder).
  std::string add_relationship(const std::string& source_part, const std::string& type,
                               const std::string& target_part);

  // Writes the package to the path through a temporary file beside it; the error is the diagnostic text.
  // The workbook cannot be changed or saved again afterwards.
  Result<void> save(const std::string& path);

 private:
  EditWorkbook() = default;
  struct Part {
    std::string name;
    zip_int64_t index = -1;  // entry of the source package, -1 for a new part
    std::unique_ptr<pugi::xml_document> xml;
    std::optional<std::string> bytes;
    bool changed = false;
    PartWriter writer;
  };
  Part* find_part(const std::string& name);
  const Part* find_part(const std::string& name) const;
  Part& ensure_part(const std::string& name);
  Result<std::string> read_entry(zip_int64_t index);
  Result<void> stream_entry(zip_int64_t index, const ChunkFn& chunk);
  ByteSource part_source(const std::string& name);
  Result<void> copy_entry(ZipWriter& out, const Part& part);
  Result<void> load();
  std::string content_type_of_new_sheet() const;
  friend class EditSheet;
  friend class EditStyles;
  const std::vector<std::string>& shared_strings();

  std::string path_;
  zip_t* zip_ = nullptr;
  std::vector<Part> parts_;
  std::string workbook_part_ = "xl/workbook.xml";
  std::vector<std::unique_ptr<EditSheet>> sheets_;
  std::vector<std::string> other_names_;  // chart and dialog sheets, which are not edited
  EditStyles styles_;
  bool styles_ready_ = false;
  std::optional<std::vector<std::string>> sst_;
  std::string sst_part_;
  bool saved_ = false;
  bool date1904_ = false;
  std::uint64_t inflated_ = 0;
};

// Why spreadsheet programs would refuse a sheet name ("Invalid sheet name: …"), empty when they would not.
std::string invalid_sheet_name(const std::string& name);

// The steps the editing commands share, with their error lines.
// "file_not_found: {}. Create it with sheet.write first." / "Failed to open workbook {}: {}"
Result<std::unique_ptr<EditWorkbook>> open_workbook_for_edit(const std::string& path);
// The requested name as sent, else the first sheet's name, else "Sheet1".
std::string target_sheet_name(const EditWorkbook& wb, const std::optional<std::string>& requested);
// "sheet_missing: '{}': Not Found"; the sheet found is parsed for editing.
Result<EditSheet*> find_sheet_for_edit(EditWorkbook& wb, const std::string& name);
// One row's XML (as it stands in a sheet whose element prefix is `prefix`) edited through a sheet that holds only
// that row, then serialised again; the streamed writer uses it for rows that already exist.
Result<std::string> edit_row_xml(EditWorkbook& wb, const std::string& prefix, std::string_view row_xml,
                                 const std::function<void(EditSheet&)>& edit);
// "Failed to save xlsx {}: {}"
Result<void> save_workbook(EditWorkbook& wb, const std::string& path);
std::string stored_cell_text(const EditSheet& sheet, std::uint32_t col, std::uint32_t row);
// The names the workbook part defines, as written; none when it cannot be read.
std::vector<std::string> defined_names(EditWorkbook& wb);
// Compact JSON text of a result object.
std::string to_json_text(const Json& value);

}  // namespace varnok::sheets
