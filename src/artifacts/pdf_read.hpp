#pragma once
// Reading existing PDFs for the artifact tools. The text and the page count come from text_extract.hpp;
// this adds the metadata record.
#include <string>

#include "artifacts/text_extract.hpp"
#include "core/result.hpp"

namespace varnok::artifacts {

// {"pageCount", "path", "sizeBytes"}: the size follows links and is 0 when it cannot be read; the page count
// is 0 when the file cannot be read or parsed. Never fails.
Json read_pdf_metadata(const std::string& path);

}  // namespace varnok::artifacts
