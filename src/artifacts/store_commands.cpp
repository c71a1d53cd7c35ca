#include "artifacts/commands.hpp"

namespace varnok::artifacts {

Result<Answer> artifact_copy_to(const ArtifactCopyToArgs&) { return not_available("artifact_copy_to"); }
Result<Answer> artifact_get_file_bytes(const ArtifactGetFileBytesArgs&) { return not_available("artifact_get_file_bytes"); }
Result<Answer> artifact_get_manifest(const ArtifactGetManifestArgs&) { return not_available("artifact_get_manifest"); }
Result<Answer> artifact_get_preview_bytes(const ArtifactGetPreviewBytesArgs&) { return not_available("artifact_get_preview_bytes"); }
Result<Answer> artifact_get_source_model(const ArtifactGetSourceModelArgs&) { return not_available("artifact_get_source_model"); }
Result<Answer> artifact_get_text(const ArtifactGetTextArgs&) { return not_available("artifact_get_text"); }
Result<Answer> artifact_list(const ArtifactListArgs&) { return not_available("artifact_list"); }
Result<Answer> artifact_open(const ArtifactOpenArgs&) { return not_available("artifact_open"); }
Result<Answer> artifact_preview(const ArtifactPreviewArgs&) { return not_available("artifact_preview"); }
Result<Answer> artifact_save_copy(const ArtifactSaveCopyArgs&) { return not_available("artifact_save_copy"); }
Result<Answer> artifact_show_in_folder(const ArtifactShowInFolderArgs&) { return not_available("artifact_show_in_folder"); }
Result<Answer> artifact_verify(const ArtifactVerifyArgs&) { return not_available("artifact_verify"); }

}  // namespace varnok::artifacts
