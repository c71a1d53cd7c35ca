// PDF reading: rich extraction (page count, text with its literal-string fallback, the pictures) and the
// artifact tools' text, page count and metadata.
#include "artifacts/pdf_read.hpp"
#include "commands/documents.hpp"
#include "commands/documents/internal.hpp"
#include "fuzz_util.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = varnok::fuzz::scratch_file("input.pdf", data, size);
  varnok::fs::DocumentExtractRichArgs rich{path};
  (void)varnok::fs::document_extract_rich(rich);
  (void)varnok::fs::pdf_image_data_urls(varnok::fuzz::as_text(data, size));
  (void)varnok::artifacts::extract_pdf_text(path);
  (void)varnok::artifacts::read_pdf_metadata(path);
  return 0;
}
