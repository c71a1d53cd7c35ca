#include "artifacts/commands.hpp"

namespace varnok::artifacts {

Result<Answer> artifact_pdf_extract_text(const ArtifactPdfExtractTextArgs&) { return not_available("artifact_pdf_extract_text"); }
Result<Answer> artifact_pdf_merge(const ArtifactPdfMergeArgs&) { return not_available("artifact_pdf_merge"); }
Result<Answer> artifact_pdf_metadata(const ArtifactPdfMetadataArgs&) { return not_available("artifact_pdf_metadata"); }
Result<Answer> artifact_pdf_page_count(const ArtifactPdfPageCountArgs&) { return not_available("artifact_pdf_page_count"); }
Result<Answer> artifact_pdf_split(const ArtifactPdfSplitArgs&) { return not_available("artifact_pdf_split"); }
Result<Answer> artifact_pdf_watermark(const ArtifactPdfWatermarkArgs&) { return not_available("artifact_pdf_watermark"); }

}  // namespace varnok::artifacts
