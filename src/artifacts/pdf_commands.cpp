/*
 * Answers the PDF commands: reading text, page count and metadata, and writing a copy of a PDF
 * into the store. The reading commands refuse a NUL byte, expand a leading tilde and hand the path
 * to the extraction helpers. The copying commands go through copy_whole_file, which makes its own
 * path checks and puts the caller's code in front of its copy and folder errors, so the same
 * failure reads differently for each command.
 */
#include <filesystem>

#include "artifacts/commands.hpp"
#include "artifacts/lookup.hpp"
#include "artifacts/pdf_read.hpp"
#include "artifacts/storage.hpp"
#include "artifacts/text_util.hpp"
#include "commands/documents/extract.hpp"
#include "core/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace varnok::artifacts {
namespace {

// Where a PDF may begin: readers accept a header within the first kilobyte.
constexpr std::size_t kPdfHeaderWindow = 1024;

// The whole marker must fall inside the window, so it can start at offset 1019 at the latest.
// substr shortens the window for smaller files, and an empty one answers false.
bool looks_like_pdf(std::string_view bytes) {
  return bytes.substr(0, kPdfHeaderWindow).find("%PDF-") != std::string_view::npos;
}

// Whole-file copy of a PDF through a temporary beside the target, so a failed copy leaves the old target whole.
// The target must lie in the artifact store. Copying a file onto itself is refused: nothing would be gained and
// a plain copy would truncate it.
Result<void> copy_whole_file(const std::string& source, const std::string& target, const std::string& code) {
  if (path_has_nul(source) || path_has_nul(target)) return fail(kNulInPathError);
  const std::filesystem::path to(target);
  // This test comes before any folder is created, so a refused target leaves nothing behind on
  // disk.
  if (!would_lie_inside_artifact_store(to)) return fail("blocked: path_outside_artifact_store");
  std::error_code ec;
  if (to.has_parent_path()) {
    std::filesystem::create_directories(to.parent_path(), ec);
    if (ec) return fail(code + "_mkdir_failed: " + io_error_detail(ec));
  }
  // equivalent compares the files themselves, so two names joined by a link are caught too. An
  // error, as when the target doesn't exist yet, is not a match, and a missing source is reported
  // by the read below.
  if (std::filesystem::equivalent(source, target, ec) && !ec) {
    return fail(code + "_copy_failed: the target is the source file itself");
  }
  std::string bytes;
  // The source is read in full, up to the size limit, and checked before the target is touched.
  if (auto read = read_whole_file(source, bytes, fs::kPdfMaxBytes))
    return fail(code + "_copy_failed: " + file_limit_detail(read, fs::kPdfMaxBytes));
  if (!looks_like_pdf(bytes)) return fail(code + "_copy_failed: the source is not a PDF file");
  if (auto write = write_file_atomic(to, bytes)) return fail(code + "_copy_failed: " + io_error_detail(write));
  return {};
}

}  // namespace

Result<Answer> artifact_pdf_extract_text(const ArtifactPdfExtractTextArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  auto text = extract_pdf_text(expand_tilde_path(args.path));
  if (!text) return std::unexpected(text.error());
  return Answer(*text);
}

Result<Answer> artifact_pdf_page_count(const ArtifactPdfPageCountArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  return Answer(pdf_page_count(expand_tilde_path(args.path)));
}

Result<Answer> artifact_pdf_metadata(const ArtifactPdfMetadataArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  auto text = pretty_json(read_pdf_metadata(expand_tilde_path(args.path)));
  if (!text) return std::unexpected(text.error());
  return Answer(*text);
}

Result<Answer> artifact_pdf_merge(const ArtifactPdfMergeArgs& args) {
  // An empty list is refused by the same test as several paths, so front() below has an element.
  if (args.paths.size() != 1) return fail("blocked: multi_pdf_merge_needs_dedicated_pdf_writer");
  const std::string source = expand_tilde_path(args.paths.front());
  const std::string target = expand_tilde_path(args.output_path);
  if (auto copied = copy_whole_file(source, target, "pdf_merge"); !copied) return std::unexpected(copied.error());
  // File names are raw bytes that may not be valid UTF-8, which JSON text has to be, so the answer
  // carries a converted form while the copy used the original bytes.
  return Answer("Copied single PDF " + utf8_lossy_per_byte(source) + " -> " + utf8_lossy_per_byte(target));
}

Result<Answer> artifact_pdf_split(const ArtifactPdfSplitArgs&) {
  return fail("blocked: pdf_split_not_available_in_current_backend");
}

Result<Answer> artifact_pdf_watermark(const ArtifactPdfWatermarkArgs& args) {
  const std::string source = expand_tilde_path(args.path);
  const std::string target = expand_tilde_path(args.output_path);
  if (auto copied = copy_whole_file(source, target, "pdf_watermark"); !copied) return std::unexpected(copied.error());
  return Answer("Created watermark placeholder copy " + utf8_lossy_per_byte(source) + " -> " + utf8_lossy_per_byte(target));
}

}  // namespace varnok::artifacts
