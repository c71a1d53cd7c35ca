/*
 * Answers the commands that read text from a document, read it as a rich record, or write a DOCX.
 * The lower-cased extension, not the content, chooses the reader and the size cap. Both reading
 * commands pass through check_document before any parsing, so file errors come ahead of format
 * errors. The rich one adds page images when a PDF yields too little text.
 */
#include "commands/documents.hpp"

#include <filesystem>

#include "commands/documents/bounded.hpp"
#include "commands/documents/extract.hpp"
#include "commands/documents/internal.hpp"
#include "commands/documents/text.hpp"
#include "commands/fs/dirs.hpp"
#include "commands/fs/no_follow.hpp"
#include "core/regular_file.hpp"
#include "core/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace varnok::fs {

// "Report.PDF" gives "pdf". No extension, or one that is not valid UTF-8, gives the empty key,
// which no reader accepts.
std::string format_key(const std::string& path) {
  const Extension ext = file_extension(path);
  if (!ext.has || !is_valid_utf8(ext.text)) return "";
  std::u32string chars = decode_utf8_lossy(ext.text);
  for (char32_t& c : chars) c = unicode_lower(c);
  return encode_utf8(chars);
}

namespace {

std::uint64_t read_cap(const std::string& key) { return key == "pdf" ? kPdfMaxBytes : kPackageFileMaxBytes; }

// The file opened and checked against the cap of its kind (the reader in the child reads it itself), so that
// a missing or unreadable file answers the read error first.
Result<void> check_document(const std::string& expanded, const std::string& shown_path,
                            const std::string& key) {
  const std::uint64_t cap = read_cap(key);
  RegularFile file;
  const std::error_code ec = open_regular_file(expanded, cap, file);
  // Only a PDF has its own line for exceeding the cap; other kinds report it as a read failure
  // with the limit in the detail.
  if (ec == FileLimitError::too_large && key == "pdf") return fail("pdf_too_large");
  if (ec) return fail("document_read_failed:" + shown_path + ": " + file_limit_detail(ec, cap));
  return {};
}

// Failures that the rich record may not hide as an empty reading: a password, a damaged file, a bound.
bool reading_refused(const std::string& line, const std::string& shown_path) {
  // Matches the exact error lines built elsewhere, so changing their wording changes what is
  // refused. shown_path must be the one given to extract_document_text. A PDF without text objects
  // is let through, since its pages may still give images.
  return line == kPasswordProtectedOffice || line.starts_with("document_read_failed:" + shown_path + ": ") ||
         (line.starts_with("pdf_text_extraction_failed: ") &&
          !line.ends_with(": no literal text objects found"));
}

}  // namespace

// expanded is the path that is opened; shown_path appears only in error lines.
Result<std::string> extract_document_text(const std::string& expanded, const std::string& shown_path) {
  const std::string key = format_key(expanded);
  if (auto checked = check_document(expanded, shown_path, key); !checked)
    return std::unexpected(checked.error());
  if (key == "pdf") return pdf_file_to_text(expanded);
  if (key == "docx" || key == "pptx")
    return office_file_to_text(expanded, key == "docx" ? OfficePackage::word : OfficePackage::slides,
                               "document_read_failed:" + shown_path);
  if (key == "doc") return fail("unsupported_legacy_doc: convert .doc to .docx first");
  return fail("unsupported_document_extract_format:" + key);
}

// Needs 16 letters or digits and 12 per page: one page needs 16, two need 24, ten need 120. A page
// count of zero is taken as one.
bool has_enough_text(std::string_view text, std::size_t page_count) {
  std::size_t count = 0;
  for (char32_t c : decode_utf8_lossy(text))
    if (is_alphanumeric(c)) ++count;
  return count >= 16 && count >= 12 * std::max<std::size_t>(page_count, 1);
}

Result<Answer> document_extract_text(const DocumentExtractTextArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  auto text = extract_document_text(expand_tilde_path(args.path), args.path);
  if (!text) return std::unexpected(text.error());
  return Answer(std::move(*text));
}

Result<Answer> document_extract_rich(const DocumentExtractRichArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  const std::string expanded = expand_tilde_path(args.path);
  const std::string key = format_key(expanded);
  // Starts as the answer for an empty reading; the branches below overwrite only what they found,
  // so pageCount stays 0 for other formats.
  Json record = {{"images", Json::array()}, {"method", "empty"}, {"pageCount", 0}, {"text", ""}};
  if (key != "pdf") {
    // Read errors end the call, and so does a document that cannot be read at all (a password, a bound);
    // one whose text cannot be taken answers an empty record.
    if (auto checked = check_document(expanded, args.path, key); !checked)
      return std::unexpected(checked.error());
    auto text = extract_document_text(expanded, args.path);
    // An unsupported format is not among the refused lines, so a .doc file answers an empty record
    // here, although document_extract_text reports an error for it.
    if (!text && reading_refused(text.error().line, args.path)) return std::unexpected(text.error());
    const std::string body = text ? *text : std::string();
    record["text"] = body;
    record["method"] = is_blank(body) ? "empty" : "text";
    return Answer(encode(record));
  }
  if (auto checked = check_document(expanded, args.path, key); !checked)
    return std::unexpected(checked.error());
  const std::size_t pages = pdf_file_page_count(expanded);
  auto text = pdf_file_to_text(expanded);
  if (!text && reading_refused(text.error().line, args.path)) return std::unexpected(text.error());
  const std::string body = text ? *text : std::string();
  record["pageCount"] = pages;
  record["text"] = body;
  // Enough text ends the call before any images are made.
  if (has_enough_text(body, pages)) {
    record["method"] = "text";
    return Answer(encode(record));
  }
  auto images = pdf_file_image_data_urls(expanded);
  if (!images) return std::unexpected(images.error());
  if (!images->empty()) {
    // The short text found earlier stays in the record beside the images.
    record["method"] = "image";
    record["images"] = std::move(*images);
  } else {
    // Without images, even a few words count as text, though they fell below the threshold.
    record["method"] = is_blank(body) ? "empty" : "text";
  }
  return Answer(encode(record));
}

Result<Answer> docx_write(const DocxWriteArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  PinnedTarget target;
  // The target is settled before the package is built, so a bad path is reported ahead of bad
  // content. creating separates a folder that could not be made from other failures.
  if (auto failure = pin_write_target(expand_tilde_path(args.path), PinMode::file, target)) {
    if (failure->creating) return fail("docx_mkdir_failed: " + failure->detail);
    return fail("docx_write_failed:" + args.path + ": " + failure->detail);
  }
  auto package = build_docx_package(args.title, args.content, args.tables);
  if (!package) return std::unexpected(package.error());
  // Writes to the pinned path; args.path serves only for messages from here on.
  if (auto ec = write_file_atomic(target.path(), *package))
    return fail("docx_write_failed:" + args.path + ": " + io_error_detail(ec));
  return Answer("Wrote DOCX document " + args.path);
}

}  // namespace varnok::fs
