#pragma once
// Plain text of a produced file, chosen by its extension: the search text that verification, lint and
// artifact_get_text use.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace varnok::artifacts {

// md/txt/csv/html as UTF-8 text; docx body, notes, header and footer parts and pptx slides in deck order, as
// they read (fs::office_part_texts), one line per part; pdf through the PDF text extractor; anything else "unsupported_extract_format:{ext}".
Result<std::string> extract_artifact_text(const std::string& path);

// Tags become one blank, &amp; &lt; &gt; are decoded in one pass, words joined by single blanks.
std::string xml_text_content(std::string_view xml);

// The PDF's text on one line: "pdf_read_failed:{}: {}" or "pdf_extract_failed: {}".
Result<std::string> extract_pdf_text(const std::string& path);

// Pages in the PDF's page tree; 0 when the file cannot be read or parsed.
std::uint64_t pdf_page_count(const std::string& path);

}  // namespace varnok::artifacts
