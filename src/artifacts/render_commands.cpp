#include "artifacts/commands.hpp"
#include "artifacts/lint.hpp"
#include "artifacts/storage.hpp"
#include "artifacts/text_util.hpp"
#include "platform/paths.hpp"

#include <sys/stat.h>

namespace varnok::artifacts {

Result<Answer> artifact_convert(const ArtifactConvertArgs&) { return not_available("artifact_convert"); }
Result<Answer> artifact_design_lint(const ArtifactDesignLintArgs& args) {
  const std::string path = expand_tilde_path(args.path);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail("design_lint_path_missing:" + path);
  std::string kind;
  if (args.kind) {
    kind = *args.kind;
  } else {
    // The extension as written; none gives "pdf", a name ending in "." the empty kind.
    const std::string ext = std::filesystem::path(path).filename().extension().native();
    if (ext.empty() || !is_valid_utf8(ext)) {
      kind = "pdf";
    } else {
      kind = ext.substr(1);
    }
  }
  auto text = pretty_json(run_design_lint(path, kind, args.model.value_or(Json(nullptr))));
  if (!text) return std::unexpected(text.error());
  return Answer(std::move(*text));
}
Result<Answer> artifact_render_pdf(const ArtifactRenderPdfArgs&) { return not_available("artifact_render_pdf"); }

}  // namespace varnok::artifacts
