#pragma once
// A document model as a plain PDF of Helvetica text lines on A4 pages: the fallback when LibreOffice cannot
// convert the report page. No design, lists or images; tables follow the sections as plain lines.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace varnok::artifacts {

inline constexpr std::size_t kPdfLinesPerPage = 38;
inline constexpr std::size_t kPdfLineBytes = 86;
// A line holding only this starts a new page and is not printed.
inline constexpr const char* kPdfPageBreak = "\f";

void flatten_block_lines(const Json& block, std::vector<std::string>& lines);
std::vector<std::string> wrap_pdf_line(const std::string& line);
std::vector<std::string> collect_string_cells(const Json& values);

// The printed lines of a model, page by page (at least one page).
std::vector<std::vector<std::string>> simple_pdf_pages(const Json& model);
// The content stream of one page.
std::string simple_pdf_content(const std::vector<std::string>& page_lines);

// Writes the PDF (creating the parent folder, replacing a file there) and answers the number of pages.
// Errors: "pdf_mkdir_failed: {}", "pdf_save_failed:{}: {}".
Result<std::size_t> write_simple_pdf(const std::filesystem::path& path, const Json& model);

}  // namespace varnok::artifacts
