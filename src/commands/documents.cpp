#include "commands/documents.hpp"

namespace varnok::fs {

Result<Answer> document_extract_rich(const DocumentExtractRichArgs&) { return not_available("document_extract_rich"); }
Result<Answer> document_extract_text(const DocumentExtractTextArgs&) { return not_available("document_extract_text"); }
Result<Answer> docx_write(const DocxWriteArgs&) { return not_available("docx_write"); }

}  // namespace varnok::fs
