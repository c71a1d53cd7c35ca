#pragma once
// Pieces of the document commands that are tested on their own.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.hpp"

namespace varnok::fs {

// Lower-cased extension used to pick the reader ("" when there is none).
std::string format_key(const std::string& path);

// The text body of document extraction on an expanded path; `shown_path` is quoted in errors.
Result<std::string> extract_document_text(const std::string& expanded, const std::string& shown_path);

// At least 16 letters or digits, and 12 per page.
bool has_enough_text(std::string_view text, std::size_t page_count);

// Silences poppler's messages and keeps its global tables for the life of the process; call before opening a
// document with it.
void prepare_pdf_extractor();

// Appends one page of the PDF text extractor's UTF-16 text to `out` as UTF-8: after a line feed, or with
// `one_line` as words joined by single blanks (the page break and every run of white space one blank, none at
// either end of `out`). A page holding a lone surrogate adds nothing, as with the extractor's own conversion.
void append_page_text(std::string& out, std::basic_string_view<unsigned short> page, bool one_line);

// Up to eight pictures of a PDF as data URLs (JPEG streams as stored, Flate RGB/grey pixels as PNG).
std::vector<std::string> pdf_image_data_urls(std::string_view pdf_bytes);

// PNG of 8-bit pixels, 3 channels (RGB) or 1 (grey); empty on failure.
std::string encode_png(const unsigned char* pixels, std::size_t width, std::size_t height, int channels);

// "word/document.xml" of the DOCX writer.
std::string build_document_xml(const std::optional<std::string>& title, const std::string& content,
                               const std::optional<Tables>& tables);

// The DOCX package in memory: the four parts, then the styles part the document names.
Result<std::string> build_docx_package(const std::optional<std::string>& title, const std::string& content,
                                       const std::optional<Tables>& tables);

}  // namespace varnok::fs
