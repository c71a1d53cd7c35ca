#include "artifacts/commands.hpp"

namespace varnok::artifacts {

Result<Answer> artifact_render_docx(const ArtifactRenderDocxArgs&) { return not_available("artifact_render_docx"); }
Result<Answer> artifact_render_pptx(const ArtifactRenderPptxArgs&) { return not_available("artifact_render_pptx"); }

}  // namespace varnok::artifacts
