// A minimal WordprocessingML package from plain text and simple tables.
#include <zip.h>

#include <algorithm>
#include <memory>

#include "commands/documents/extract.hpp"
#include "commands/documents/internal.hpp"
#include "commands/documents/text.hpp"
#include "core/utf8.hpp"

namespace varnok::fs {
namespace {

// Every part begins with this text and nothing before it, because an XML declaration is only valid
// at the very start of a document.
constexpr std::string_view kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// Gives each part its content type: the relationship parts and plain XML by extension, the
// document and styles parts by name, since their type differs from the default for xml. A new part
// in the package with a type of its own needs an entry here.
const std::string kContentTypes = std::string(kDecl) +
    "\n<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "\n<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "\n<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "\n<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "\n<Override PartName=\"/word/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
    "\n</Types>";

// Word processors find the main part through this relationship, not by its file name, so the
// target must match the entry name in build_docx_package.
const std::string kPackageRels = std::string(kDecl) +
    "\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "\n<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "\n</Relationships>";

// Links the document part to its styles; the target is relative to the word directory. Without it
// the Title style named in the document would not be found.
const std::string kDocumentRels = std::string(kDecl) +
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
    "</Relationships>";

// The styles the document part names: Normal for its paragraphs and cells, Title for the title.
const std::string kStyles = std::string(kDecl) +
    "\n<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "\n<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/>"
    "</w:style>"
    "\n<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/><w:basedOn w:val=\"Normal\"/>"
    "<w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:spacing w:after=\"240\"/><w:outlineLvl w:val=\"0\"/></w:pPr>"
    "<w:rPr><w:b/><w:sz w:val=\"48\"/></w:rPr></w:style>"
    "\n</w:styles>";

// The width between the margins of the US Letter page, shared out among a table's columns.
constexpr std::size_t kTextWidth = 12240 - 2 * 1440;

// XML 1.0 has no way to write these, even as references; one of them would make the whole part unreadable.
std::string xml_text_chars(std::string_view text) {
  // Decoding first lets the filter judge whole code points, and invalid UTF-8 cannot reach the
  // part. U+0001 and U+FFFE are dropped, for example, while tab and line feed stay.
  std::u32string chars = decode_utf8_lossy(text);
  std::u32string kept;
  kept.reserve(chars.size());
  for (char32_t c : chars) {
    const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    if (allowed) kept.push_back(c);
  }
  return encode_utf8(kept);
}

// Titles, paragraphs and cells all pass through here before they enter the XML: an "a", a
// less-than sign, U+0001 and a "b" become "a&lt;b".
std::string escaped(std::string_view text) { return xml_escape(xml_text_chars(text)); }

// Discards where zip_close would write, so leaving build_docx_package early abandons the
// unfinished archive.
struct ArchiveDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

// 1980-01-01 00:00:00 in MS-DOS form: date (year-1980)<<9 | month<<5 | day, time 0.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;

std::optional<std::string> add_zip_entry(zip_t* za, const std::string& name, const std::string& bytes) {
  // The last argument 0 leaves the bytes with the caller. libzip reads them when the archive is
  // closed, so they must stay alive and unchanged until then.
  zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
  if (src == nullptr) return "zip_write_failed:" + name + ": " + zip_strerror(za);
  const zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // The archive takes over the source only when the add succeeds; after a failure it is still
    // ours to free.
    zip_source_free(src);
    return "zip_entry_failed:" + name + ": " + zip_strerror(za);
  }
  const auto i = static_cast<zip_uint64_t>(index);
  // The fixed time keeps the clock out of the package; otherwise libzip would stamp the entry with
  // the current time.
  if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 0) != 0 || zip_file_set_dostime(za, i, 0, kDosDate, 0) != 0)
    return "zip_entry_failed:" + name + ": " + zip_strerror(za);
  return std::nullopt;
}

}  // namespace

// Builds the body in a fixed order: the title if it is not blank, one paragraph for each line of
// content, the tables, and last the section properties.
std::string build_document_xml(const std::optional<std::string>& title, const std::string& content,
                               const std::optional<Tables>& tables) {
  std::string body;
  if (title && !is_blank(*title))
    body += "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t>" + escaped(*title) + "</w:t></w:r></w:p>";
  std::size_t start = 0;
  // Content with n newlines gives n + 1 paragraphs: "a\n\nb" gives three, the middle one empty.
  // Empty content still gives one empty paragraph, so the body has a paragraph in every case.
  for (;;) {
    const std::size_t nl = content.find('\n', start);
    const std::string_view piece = std::string_view(content).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    body += "<w:p><w:r><w:t xml:space=\"preserve\">" + escaped(piece) + "</w:t></w:r></w:p>";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (tables) {
    for (const Rows& table : *tables) {
      // A table's properties and grid come before its rows; readers that follow the schema need both.
      std::size_t columns = 0;
      // The widest row sets the number of grid columns, since rows may differ in length.
      for (const auto& row : table) columns = std::max(columns, row.size());
      body += "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid>";
      // Three columns get 9360 / 3 = 3120 each. The inner maximum avoids a division by zero for a
      // table without cells, and the outer one keeps the width at 1 when there are more than 9360
      // columns.
      const std::string grid_col =
          "<w:gridCol w:w=\"" + std::to_string(std::max<std::size_t>(1, kTextWidth / std::max<std::size_t>(columns, 1))) + "\"/>";
      for (std::size_t c = 0; c < columns; ++c) body += grid_col;
      body += "</w:tblGrid>";
      for (const auto& row : table) {
        body += "<w:tr>";
        for (const auto& cell : row)
          body += "<w:tc><w:p><w:r><w:t xml:space=\"preserve\">" + escaped(cell) + "</w:t></w:r></w:p></w:tc>";
        body += "</w:tr>";
      }
      body += "</w:tbl>";
    }
  }
  // The section properties must be the last child of the body. Sizes are in twentieths of a point,
  // so 12240 by 15840 is 8.5 by 11 inches and 1440 is one inch; kTextWidth is derived from the
  // same numbers and must change with them.
  return std::string(kDecl) +
         "\n<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n<w:body>" + body +
         "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/>"
         "<w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\"/></w:sectPr>"
         "</w:body>\n</w:document>";
}

Result<std::string> build_docx_package(const std::optional<std::string>& title, const std::string& content,
                                       const std::optional<Tables>& tables) {
  zip_error_t err;
  zip_error_init(&err);
  // The archive is written to this memory source and read back from it, so no temporary file is
  // needed.
  std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &err));
  if (!buffer) {
    std::string line = std::string("zip_finish_failed: ") + zip_error_strerror(&err);
    zip_error_fini(&err);
    return fail(line);
  }
  // ZIP_TRUNCATE starts a new archive whatever the source holds. If the open fails, the source
  // still belongs to buffer, which frees it.
  std::unique_ptr<zip_t, ArchiveDiscard> za(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &err));
  if (!za) {
    std::string line = std::string("zip_finish_failed: ") + zip_error_strerror(&err);
    zip_error_fini(&err);
    return fail(line);
  }
  zip_error_fini(&err);
  // Without this, closing the archive would drop the only reference, and the reads below would use
  // freed memory.
  zip_source_keep(buffer.get());  // the archive takes one reference; the buffer outlives it

  // Must live until zip_close, because its entry only points at these bytes.
  const std::string document = build_document_xml(title, content, tables);
  const std::pair<std::string, const std::string*> entries[] = {{"[Content_Types].xml", &kContentTypes},
                                                                {"_rels/.rels", &kPackageRels},
                                                                {"word/_rels/document.xml.rels", &kDocumentRels},
                                                                {"word/document.xml", &document},
                                                                {"word/styles.xml", &kStyles}};
  for (const auto& [name, bytes] : entries)
    if (auto e = add_zip_entry(za.get(), name, *bytes)) return fail(*e);

  // A failed close leaves the archive open, so its error can still be read and the deleter
  // discards it on return.
  if (zip_close(za.get()) != 0) return fail(std::string("zip_finish_failed: ") + zip_strerror(za.get()));
  // A successful close has already freed the archive; giving up the pointer keeps the deleter from
  // freeing it again.
  za.release();

  zip_source_t* src = buffer.get();
  zip_stat_t st;
  zip_stat_init(&st);
  // Once the archive is closed, the source holds the finished package, and its size is known
  // before reading.
  if (zip_source_stat(src, &st) != 0 || zip_source_open(src) != 0)
    return fail(std::string("zip_finish_failed: ") + zip_error_strerror(zip_source_error(src)));
  std::string out(st.size, '\0');
  const zip_int64_t n = zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  // A short read is a failure too, as a cut-off package would lack its directory at the end.
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size)
    return fail(std::string("zip_finish_failed: ") + zip_error_strerror(zip_source_error(src)));
  return out;
}

}  // namespace varnok::fs
