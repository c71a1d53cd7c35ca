#pragma once
// Reading office packages and PDFs for their text: ZIP entries, XML text, PDF text and page counts.
// Shared with the artifact tools, which wrap these in their own error lines.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/regular_file.hpp"
#include "core/result.hpp"

namespace varnok::fs {

// Largest files the readers take: a PDF (the 64 MiB of its own rule) and an office package.
inline constexpr std::uint64_t kPdfMaxBytes = 64 * kMiB;
inline constexpr std::uint64_t kPackageFileMaxBytes = 128 * kMiB;

// Bounds on what the text parts of one package may inflate to, declared and actual.
struct ZipLimits {
  std::uint64_t entry_max = 128 * kMiB;
  std::uint64_t package_max = 256 * kMiB;
  std::uint64_t ratio_max = 200;        // inflated to stored size,
  std::uint64_t ratio_floor = 1 * kMiB;  // checked for entries that inflate past this
};

// ---- ZIP ----
// Errors: "zip_open_failed: {reader's text}" when the bytes are not an archive; an entry that cannot be
// opened gives the reader's text alone; "zip_read_failed:{path}: {os detail}" when the file cannot be read.

// Entry names in the order of the central directory.
Result<std::vector<std::string>> list_zip_entries(const std::string& zip_path);
Result<std::vector<std::string>> list_zip_entries_in(std::string_view zip_bytes);

// One entry's bytes, by exact name; "zip_entry_missing:{entry}" when there is none.
Result<std::string> read_zip_entry(const std::string& zip_path, const std::string& entry);
Result<std::string> read_zip_entry_in(std::string_view zip_bytes, const std::string& entry);

// ---- XML text ----
enum class XmlEntities {
  basic,  // &amp; &lt; &gt;
  all5,   // also &quot; &apos;
};

// XML plain text built from pieces of a document as they arrive (each piece whole UTF-8 sequences).
class XmlTextWalker {
 public:
  void feed(std::string_view utf8);
  std::string finish(XmlEntities entities);

 private:
  std::string walked_;
  bool inside_ = false;
  bool last_blank_ = true;
};

// The XML plain text (xml_text_of) of the entries whose names `take` accepts, in central-directory order,
// each streamed from the archive rather than inflated whole. A taken entry that cannot be read or is not UTF-8
// fails with "{read_fail_code}:{entry name}: {detail}"; one past the limits with
// "zip_entry_too_large:{name}: inflates past {limit}", "zip_entry_ratio_too_high:{name}: compressed more than
// {ratio} to 1" or "zip_package_too_large: the text parts inflate past {limit}".
Result<std::vector<std::pair<std::string, std::string>>> zip_entry_plain_texts(
    std::string_view zip_bytes, const std::function<bool(std::string_view)>& take, std::string_view read_fail_code,
    XmlEntities entities, const ZipLimits& limits = {});

// Turns one package part, fed as it inflates (each piece whole UTF-8 sequences), into its text.
class PartTextReader {
 public:
  virtual ~PartTextReader() = default;
  virtual void feed(std::string_view utf8) = 0;
  virtual std::string finish() = 0;
};

// The same with a reader of the caller's choice for each taken entry.
Result<std::vector<std::pair<std::string, std::string>>> zip_entry_texts(
    std::string_view zip_bytes, const std::function<bool(std::string_view)>& take, std::string_view read_fail_code,
    const std::function<std::unique_ptr<PartTextReader>(std::string_view name)>& reader_for,
    const ZipLimits& limits = {});

// ---- Word and PowerPoint text ----
enum class OfficePackage { word, slides };

// A Word or PowerPoint file saved with a password: a compound file around an encrypted package, not a zip.
bool is_encrypted_office_package(std::string_view bytes);
inline constexpr std::string_view kPasswordProtectedOffice = "zip_open_failed: the document is protected by a password";

// A part's reading text: the text elements of each paragraph joined as written, a blank at paragraph, cell,
// row, tab and break boundaries; tracked deletions, field instructions, all but the first branch of an
// alternative and separator notes left out. A part that is not well-formed XML (or has a document type) is
// read as XML plain text with the given entities.
std::unique_ptr<PartTextReader> office_text_reader(XmlEntities fallback_entities);
std::string office_xml_text(std::string_view xml);

// The reading texts of a package's parts, as (name, text) in reading order. Word: word/document.xml, then
// footnotes and endnotes, then headers and footers in archive order. PowerPoint: the slides of the deck's slide
// list (ppt/presentation.xml through its relationships), or, when it has none, ppt/slides/slide*.xml in archive
// order. Errors as for zip_entry_plain_texts, and kPasswordProtectedOffice.
Result<std::vector<std::pair<std::string, std::string>>> office_part_texts(std::string_view zip_bytes,
                                                                          OfficePackage kind,
                                                                          std::string_view read_fail_code,
                                                                          XmlEntities fallback_entities,
                                                                          const ZipLimits& limits = {});

// Markup removed (every tag boundary becomes one blank), the chosen predefined entities decoded in one
// left-to-right pass (numeric references stay), then words joined by single blanks.
std::string xml_text_of(std::string_view xml, XmlEntities entities = XmlEntities::all5);

// The five XML special characters as entities; "&" first so nothing is escaped twice.
std::string xml_escape(std::string_view text);

// Splits at runs of Unicode white space and joins the words with single blanks.
std::string collapse_whitespace(std::string_view text);

// ---- PDF ----
// Number of pages in the page tree; 0 when the bytes do not parse.
std::size_t pdf_bytes_page_count(std::string_view pdf_bytes);

// The text that the show operators (Tj, TJ, ' and ") of the file's content streams draw, stored plain or
// Flate-compressed, for a file the extractor cannot load; strings that are not plainly text (a composite font's
// codes, binary data) are left out. Errors: "pdf_text_extraction_failed: the document is protected by a
// password" for an encrypted file, "pdf_text_extraction_failed: no literal text objects found".
Result<std::string> pdf_literal_fallback(std::string_view pdf_bytes);

// DOCX body, notes, headers and footers / PPTX slides in deck order (office_part_texts), one line per part
// that has text, joined by line feeds.
// Errors: kPasswordProtectedOffice, "zip_open_failed: {}", the reader's text, "xml_read_failed:{}: {}",
// "no_text_extracted".
Result<std::string> docx_bytes_to_text(std::string_view zip_bytes);
Result<std::string> pptx_bytes_to_text(std::string_view zip_bytes);

// Whole-file read of a regular file of at most max_bytes; the error line is the detail alone (a folder fails
// with "Is a directory (os error 21)", a device with "not a regular file", a larger file with
// "file too large (limit {} MiB)").
Result<std::string> read_whole_file(const std::string& path, std::uint64_t max_bytes);

}  // namespace varnok::fs
