/*
 * Turns a file into searchable text, picking the reader by extension. Package and PDF files are
 * first opened under a size limit, so one that is missing or too large fails as a read error;
 * after that the document readers get the path and do the parsing.
 */
#include "artifacts/text_extract.hpp"

#include "artifacts/text_util.hpp"
#include "commands/documents/bounded.hpp"
#include "commands/documents/extract.hpp"
#include "core/regular_file.hpp"
#include "core/utf8.hpp"
#include "platform/os_error.hpp"

namespace varnok::artifacts {
namespace {

Result<std::string> package_text(const std::string& path, bool word) {
  RegularFile file;
  if (auto ec = open_regular_file(path, fs::kPackageFileMaxBytes, file))
    return fail("zip_read_failed:" + path + ": " + file_limit_detail(ec, fs::kPackageFileMaxBytes));
  return fs::office_file_artifact_text(path, word ? fs::OfficePackage::word : fs::OfficePackage::slides,
                                       "zip_read_failed:" + path);
}

}  // namespace

std::string xml_text_content(std::string_view xml) { return fs::xml_text_of(xml, fs::XmlEntities::basic); }

Result<std::string> extract_pdf_text(const std::string& path) {
  RegularFile file;
  if (auto ec = open_regular_file(path, fs::kPdfMaxBytes, file))
    return fail("pdf_read_failed:" + path + ": " + file_limit_detail(ec, fs::kPdfMaxBytes));
  auto text = fs::pdf_file_extractor_text(path);
  if (!text) return fail("pdf_extract_failed: " + text.error().line);
  // Line and page breaks count as white space, so the text ends up on one line.
  return join_words(*text);
}

std::uint64_t pdf_page_count(const std::string& path) {
  RegularFile file;
  // open_regular_file returns an error code, so true here means that the open failed.
  if (open_regular_file(path, fs::kPdfMaxBytes, file)) return 0;
  return fs::pdf_file_page_count(path);
}

Result<std::string> extract_artifact_text(const std::string& path) {
  // Lower-casing sends "Report.PDF" to the pdf branch. Without an extension the result is the
  // unsupported error with nothing after its colon.
  const std::string ext = ascii_lower(file_extension(path));
  if (ext == "md" || ext == "txt" || ext == "csv" || ext == "html") {
    std::string text;
    if (auto ec = read_whole_file(path, text)) return fail("text_read_failed:" + path + ": " + file_limit_detail(ec, kArtifactReadMaxBytes));
    if (!is_valid_utf8(text)) return fail("text_read_failed:" + path + ": " + kNotUtf8Detail);
    return text;
  }
  if (ext == "pdf") return extract_pdf_text(path);
  if (ext == "docx") return package_text(path, true);
  if (ext == "pptx") return package_text(path, false);
  return fail("unsupported_extract_format:" + ext);
}

}  // namespace varnok::artifacts
