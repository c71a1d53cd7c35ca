#pragma once
// Outside documents read in a sandboxed child (the PDF text extractor, or varnok-document-reader beside our
// executable) under a bound of time and memory, so a hostile file costs that child, never the command server.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/documents/extract.hpp"
#include "core/regular_file.hpp"
#include "core/result.hpp"

namespace varnok::fs {

struct ReadBounds {
  std::chrono::milliseconds time{std::chrono::seconds(60)};  // wall time of one reading
  std::uint64_t memory = 2048 * kMiB;                        // the reader's address space
};

// Details of the PDF text extractor's failures (callers put their own code in front).
inline constexpr std::string_view kPdfProtected = "the document is protected by a password";

// The text of every page by the PDF text extractor (pdftotext), in page order, U+0000 left out. Errors are a
// detail for the caller's code: kPdfProtected, "the file is damaged or not a PDF (poppler: {its first
// message})", or a bound that was hit ("reading the document took longer than 60 seconds, so it was
// stopped").
Result<std::string> pdf_file_extractor_text(const std::string& path, const ReadBounds& bounds = {});

// Document text extraction of a PDF already checked against the size cap: the extractor's text on one line;
// for a file it cannot load that is not encrypted, the text its content streams show. Errors:
// "pdf_text_extraction_failed: {detail}" with the details above, or "no literal text objects found" for a
// document without text.
Result<std::string> pdf_file_to_text(const std::string& path, const ReadBounds& bounds = {});

// Document text extraction of DOCX and PPTX (docx_bytes_to_text, pptx_bytes_to_text) in the child; a bound
// that was hit fails with "{stop_code}: {detail}".
Result<std::string> office_file_to_text(const std::string& path, OfficePackage kind,
                                        std::string_view stop_code, const ReadBounds& bounds = {});

// The artifact search text of a package: every taken part, one line each, basic entities, parts failing with
// "zip_xml_read_failed"; a bound that was hit fails with "{stop_code}: {detail}".
Result<std::string> office_file_artifact_text(const std::string& path, OfficePackage kind,
                                              std::string_view stop_code, const ReadBounds& bounds = {});

// Pages of the PDF's page tree; 0 when it does not parse or its reading hit a bound.
std::size_t pdf_file_page_count(const std::string& path, const ReadBounds& bounds = {});

// pdf_image_data_urls in the child; fails only with the detail of a bound that was hit.
Result<std::vector<std::string>> pdf_file_image_data_urls(const std::string& path,
                                                          const ReadBounds& bounds = {});

// The document text of a PDF path (taken as given): "document_read_failed:{path}: {detail}" when it cannot be
// opened, else as pdf_file_to_text.
Result<std::string> extract_pdf_text(const std::string& path);
// The same for DOCX and PPTX, as office_file_to_text.
Result<std::string> extract_docx_text(const std::string& path);
Result<std::string> extract_pptx_text(const std::string& path);

// The helper executable beside the running one.
std::string document_reader_path();

}  // namespace varnok::fs
