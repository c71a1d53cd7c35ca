/*
 * Opens or creates an xlsx package and manages its workbook part, sheets, styles and shared
 * strings. open() hands the zip to load(), which lists the parts, follows the relationships to the
 * workbook and scans each worksheet once without keeping its tree. Trees are parsed on demand:
 * load_sheet() does it for a sheet, styles() for the style sheet and shared_strings() for the
 * string table. create() builds the fixed parts first and then uses add_sheet(), like any later
 * addition. sheet_source() gives back a sheet's bytes, straight from the package if it was never
 * parsed and otherwise from its tree.
 */
#include "commands/sheets/edit_internal.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/sheets/xlsx_common.hpp"
#include "platform/os_error.hpp"

namespace varnok::sheets {

namespace {

// The schema fixes the order of the workbook's children. ordered_child gets this list when sheets
// or calcPr may have to be created.
constexpr std::array<std::string_view, 12> kWorkbookOrder = {
    "fileVersion", "fileSharing", "workbookPr", "workbookProtection", "bookViews", "sheets",
    "functionGroups", "externalReferences", "definedNames", "calcPr", "oleSize", "customWorkbookViews"};

// Index 0 of each list is the default that cells without a style fall back on. Spreadsheet
// programs reserve the first two fills for none and gray125, so both have to be there.
constexpr const char* kMinimalStyles =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><fonts count="1"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)";

// The element names carry no prefix, which fits the prefix_ that add_sheet leaves unset on its new
// sheet.
constexpr const char* kEmptySheet =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><dimension ref="A1"/><sheetViews><sheetView workbookViewId="0"/></sheetViews><sheetFormatPr defaultRowHeight="15"/><sheetData/><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></worksheet>)";

constexpr const char* kSheetType = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr const char* kStylesType = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";

}  // namespace

const std::vector<std::string>& EditWorkbook::shared_strings() {
  if (sst_) return *sst_;
  // The table is set before anything can fail, so a missing or unreadable part gives an empty list
  // once and is not tried again.
  sst_.emplace();
  if (sst_part_.empty() || !has_part(sst_part_)) return *sst_;
  auto bytes = part_bytes(sst_part_);
  pugi::xml_document doc;
  if (!bytes || !doc.load_buffer(bytes->data(), bytes->size(), kParseFlags)) return *sst_;
  // Cells refer to strings by position, so each si adds exactly one entry, even when its text is
  // empty.
  for (auto si : doc.document_element().children())
    if (xml_local_name(si) == "si") sst_->push_back(inline_or_rich_text(si));
  return *sst_;
}

Result<void> EditWorkbook::load() {
  zip_int64_t n = zip_get_num_entries(zip_, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name) return fail(zip_error_text(zip_get_error(zip_)));
    // Keeps the entry's position in the archive with its name. The list has to be complete before
    // the part lookups below.
    parts_.push_back(Part{name, i, nullptr, std::nullopt, false, {}});
  }
  if (!has_part("[Content_Types].xml")) return fail("ZIP error: the package has no [Content_Types].xml part");
  // The empty name stands for the package itself. Comparing only the end of the type accepts both
  // the transitional and the strict form of the relationship URI.
  for (const auto& rel : relationships(""))
    if (rel.type.ends_with("/officeDocument")) workbook_part_ = rel.target;
  if (!has_part(workbook_part_)) return fail("Missing item: the package has no workbook part");
  auto wb_bytes = part_bytes(workbook_part_);
  if (!wb_bytes) return std::unexpected(wb_bytes.error());
  pugi::xml_document wb;
  if (auto r = wb.load_buffer(wb_bytes->data(), wb_bytes->size(), kParseFlags); !r)
    return fail("XML error in " + workbook_part_ + ": " + r.description());
  date1904_ = is_1904_flag(xml_child(wb.document_element(), "workbookPr").attribute("date1904").value());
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
      // The relationships namespace can have any prefix, so rel:id is accepted as well as r:id.
      // sheetId does not match, as it has no colon.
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
    // The name was recorded ahead of the checks so that each early continue leaves it there for
    // the duplicate test in add_sheet. A real worksheet is listed in sheets_ instead.
    other_names_.pop_back();
    // The prefix has to be copied before the next line moves the scan away.
    sheet->prefix_ = scan->prefix;
    sheet->scan_ = std::move(*scan);
    sheets_.push_back(std::move(sheet));
  }
  // Only the part name is noted here; styles() parses it on first use.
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
  // Zeroed so that the directory test below is false when fstat fails, and errno is then the error
  // reported.
  struct stat st{};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // Opening a directory for reading succeeds, so it is refused here. The error is saved before
    // close, which may overwrite errno.
    int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return fail("I/O error: " + os_error_detail(e));
  }
  int code = 0;
  // On success the archive owns the descriptor and closes it. On failure it still belongs to this
  // function, which has to close it.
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

// The content types part comes first because set_content_type adds to it, and the workbook needs
// its sheets element before add_sheet runs. The result of add_sheet is dropped, so callers should
// check first_sheet with invalid_sheet_name beforehand.
std::unique_ptr<EditWorkbook> EditWorkbook::create(const std::string& first_sheet) {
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
  (void)wb->add_sheet(first_sheet);
  return wb;
}

std::vector<std::string> EditWorkbook::sheet_names() const {
  std::vector<std::string> out;
  for (const auto& s : sheets_) out.push_back(s->name_);
  return out;
}

// The match is exact, case included. The sheet's tree may still be empty, so cell access needs
// sheet() instead.
EditSheet* EditWorkbook::sheet_without_parsing(std::string_view name) {
  for (auto& s : sheets_)
    if (s->name_ == name) return s.get();
  return nullptr;
}

// Null means either that no worksheet has this name or that its part could not be parsed.
EditSheet* EditWorkbook::sheet(std::string_view name) {
  auto* s = sheet_without_parsing(name);
  return s && load_sheet(*s) ? s : nullptr;
}

// Returns the message to show, or an empty string for a usable name. The empty case has to come
// first, since front() and back() need at least one character.
std::string invalid_sheet_name(const std::string& name) {
  if (name.empty()) return "Invalid sheet name: the name is empty";
  if (name.find_first_of(":\\/?*[]") != std::string::npos)
    return "Invalid sheet name: it may not hold any of : \\ / ? * [ ]";
  std::size_t chars = 0;
  // Counts code points by skipping UTF-8 continuation bytes, which have the form 10xxxxxx. An é
  // takes two bytes but counts once.
  for (unsigned char ch : name) chars += (ch & 0xC0) != 0x80;
  if (chars > 31) return "Invalid sheet name: it is longer than 31 characters";
  if (name.front() == '\'' || name.back() == '\'') return "Invalid sheet name: it may not begin or end with an apostrophe";
  return {};
}

Result<EditSheet*> EditWorkbook::add_sheet(const std::string& name) {
  if (auto problem = invalid_sheet_name(name); !problem.empty()) return fail(problem);
  // Sheet names must differ in more than case, so Data clashes with data. Sheets that cannot be
  // edited here take part in the test through other_names_.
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
  // Sheet ids need not be consecutive. Going one past the highest keeps them unique: with 1 and 5
  // in use, the new sheet gets 6.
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
    // Dropping the six characters of xmlns: leaves the prefix, so xmlns:rel gives rel and the
    // attribute below becomes rel:id.
    if (an.starts_with("xmlns:") && std::string_view(a.value()) == ns::kRel) rprefix = std::string(an.substr(6));
  }
  if (!root.attribute(("xmlns:" + rprefix).c_str())) root.append_attribute(("xmlns:" + rprefix).c_str()) = ns::kRel;
  s.append_attribute((rprefix + ":id").c_str()) = id.c_str();

  auto sheet = std::make_unique<EditSheet>();
  sheet->wb_ = this;
  sheet->name_ = name;
  sheet->part_ = part;
  // reset makes a deep copy, so from here on the sheet edits its own tree and not the one held by
  // the part. Setting loaded_ keeps load_sheet from reading over it.
  sheet->doc_.reset(doc);
  sheet->loaded_ = true;
  sheet->changed_ = true;
  sheets_.push_back(std::move(sheet));
  // The vector holds owning pointers, so this address stays valid when more sheets are added.
  return sheets_.back().get();
}

Result<void> EditWorkbook::load_sheet(EditSheet& sheet) {
  // Parsing again would throw away edits made in memory. The flag is set only after a successful
  // parse, so a failed load can be tried again.
  if (sheet.loaded_) return {};
  auto bytes = part_bytes(sheet.part_);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto r = sheet.doc_.load_buffer(bytes->data(), bytes->size(), kParseFlags); !r)
    return fail("XML error in " + sheet.part_ + ": " + r.description() + " at offset " + std::to_string(r.offset));
  sheet.loaded_ = true;
  return {};
}

Result<std::pair<SheetScan, ByteSource>> EditWorkbook::sheet_source(EditSheet& sheet) {
  // A sheet that was never parsed needs no serialising: the scan from load still describes the
  // bytes in the package.
  if (!sheet.loaded_ && sheet.scan_) return std::pair{*sheet.scan_, part_source(sheet.part_)};
  if (auto r = load_sheet(sheet); !r) return std::unexpected(r.error());
  if (sheet.changed_) sheet.finish_for_save();
  auto text = std::make_shared<std::string>(serialise_doc(sheet.doc_));
  // The lambda shares ownership of the text, so the source can still be read after this function
  // returns.
  ByteSource source = [text](const ChunkFn& chunk) { return chunk(text->data(), text->size()); };
  // The scan made at load describes the old bytes, so the serialised text is scanned anew.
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
    // Reached when the workbook names no styles part or the part could not be read. The minimal
    // style sheet then takes its place.
    if (!doc) {
      std::string part = styles_.part_.empty() ? "xl/styles.xml" : styles_.part_;
      doc = &new_part_xml(part);
      doc->load_string(kMinimalStyles, kParseFlags);
      add_declaration(*doc);
      // A part name that is already known came with its relationship, so only a newly chosen one
      // has to be registered.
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

// Sets a flag in the workbook part that makes spreadsheet programs recalculate everything on
// opening. If that part cannot be read, nothing is changed and no error is reported.
void EditWorkbook::request_full_recalc() {
  auto book = part_xml(workbook_part_);
  if (!book) return;
  auto root = (*book)->document_element();
  auto calc = ordered_child(root, "calcPr", prefix_of(root), true, kWorkbookOrder);
  auto a = calc.attribute("fullCalcOnLoad");
  if (!a) a = calc.append_attribute("fullCalcOnLoad");
  a = "1";
}

// Answers from the scans made at load, so no sheet has to be parsed. Formulas written since then
// do not count.
bool EditWorkbook::has_formulas() const {
  for (const auto& s : sheets_)
    if (s->scan_ && s->scan_->has_formula) return true;
  return false;
}

}  // namespace varnok::sheets
