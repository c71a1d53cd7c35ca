#include "artifacts/commands.hpp"

namespace varnok::artifacts {

Result<Answer> artifact_convert(const ArtifactConvertArgs&) { return not_available("artifact_convert"); }
Result<Answer> artifact_design_lint(const ArtifactDesignLintArgs&) { return not_available("artifact_design_lint"); }
Result<Answer> artifact_render_docx(const ArtifactRenderDocxArgs&) { return not_available("artifact_render_docx"); }
Result<Answer> artifact_render_pdf(const ArtifactRenderPdfArgs&) { return not_available("artifact_render_pdf"); }
Result<Answer> artifact_render_pptx(const ArtifactRenderPptxArgs&) { return not_available("artifact_render_pptx"); }

}  // namespace varnok::artifacts
