/*
 * Declares three document commands, two that extract text and one that writes a DOCX. Each takes
 * one argument struct, whose params() ties every argument name to the member that holds it, and
 * returns a Result<Answer>.
 */
#pragma once
// Document text extraction and the DOCX writer.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/args.hpp"

namespace varnok::fs {

struct DocumentExtractRichArgs {
  std::string path;
  static constexpr auto params() { return std::tuple{field("path", &DocumentExtractRichArgs::path)}; }
};

struct DocumentExtractTextArgs {
  std::string path;
  static constexpr auto params() { return std::tuple{field("path", &DocumentExtractTextArgs::path)}; }
};

struct DocxWriteArgs {
  std::string path;
  std::string content;
  // Title and tables may be absent; build_document_xml then leaves that part out, and it treats a
  // blank title as absent too.
  std::optional<std::string> title;
  std::optional<Tables> tables;
  static constexpr auto params() { return std::tuple{field("path", &DocxWriteArgs::path), field("content", &DocxWriteArgs::content), field("title", &DocxWriteArgs::title), field("tables", &DocxWriteArgs::tables)}; }
};

Result<Answer> document_extract_rich(const DocumentExtractRichArgs&);
Result<Answer> document_extract_text(const DocumentExtractTextArgs&);
Result<Answer> docx_write(const DocxWriteArgs&);

}  // namespace varnok::fs
