// PPTX text extraction: the document command's reader and the artifact tools' search text.
#include "artifacts/text_extract.hpp"
#include "commands/documents/extract.hpp"
#include "fuzz_util.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)varnok::fs::pptx_bytes_to_text(varnok::fuzz::as_text(data, size));
  (void)varnok::artifacts::extract_artifact_text(varnok::fuzz::scratch_file("input.pptx", data, size));
  return 0;
}
