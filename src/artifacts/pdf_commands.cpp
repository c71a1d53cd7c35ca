#include <filesystem>

#include "artifacts/commands.hpp"
#include "artifacts/pdf_read.hpp"
#include "artifacts/storage.hpp"
#include "artifacts/text_util.hpp"
#include "core/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace varnok::artifacts {
namespace {

// Whole-file copy through a temporary beside the target, so a failed copy leaves the old target whole.
// Copying a file onto itself is refused: nothing would be gained and a plain copy would truncate it.
Result<void> copy_whole_file(const std::string& source, const std::string& target, const std::string& code) {
  const std::filesystem::path to(target);
  std::error_code ec;
  if (to.has_parent_path()) {
    std::filesystem::create_directories(to.parent_path(), ec);
    if (ec) return fail(code + "_mkdir_failed: " + io_error_detail(ec));
  }
  if (std::filesystem::equivalent(source, target, ec) && !ec) {
    return fail(code + "_copy_failed: the target is the source file itself");
  }
  std::string bytes;
  if (auto read = read_whole_file(source, bytes)) return fail(code + "_copy_failed: " + io_error_detail(read));
  if (auto write = write_file_atomic(to, bytes)) return fail(code + "_copy_failed: " + io_error_detail(write));
  return {};
}

}  // namespace

Result<Answer> artifact_pdf_extract_text(const ArtifactPdfExtractTextArgs& args) {
  auto text = extract_pdf_text(expand_tilde_path(args.path));
  if (!text) return std::unexpected(text.error());
  return Answer(*text);
}

Result<Answer> artifact_pdf_page_count(const ArtifactPdfPageCountArgs& args) {
  return Answer(pdf_page_count(expand_tilde_path(args.path)));
}

Result<Answer> artifact_pdf_metadata(const ArtifactPdfMetadataArgs& args) {
  auto text = pretty_json(read_pdf_metadata(expand_tilde_path(args.path)));
  if (!text) return std::unexpected(text.error());
  return Answer(*text);
}

Result<Answer> artifact_pdf_merge(const ArtifactPdfMergeArgs& args) {
  if (args.paths.size() != 1) return fail("blocked: multi_pdf_merge_needs_dedicated_pdf_writer");
  const std::string source = expand_tilde_path(args.paths.front());
  const std::string target = expand_tilde_path(args.output_path);
  if (auto copied = copy_whole_file(source, target, "pdf_merge"); !copied) return std::unexpected(copied.error());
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
