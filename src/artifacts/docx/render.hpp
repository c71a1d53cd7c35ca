#pragma once
// A document model rendered as a WordprocessingML package: A4 pages, "Segoe UI", a small style set, two
// numbering schemes, a contents list, a header and a footer, and one paragraph, table or picture per block.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "artifacts/pptx/package.hpp"
#include "core/result.hpp"

namespace varnok::artifacts::docx {

struct DocxPalette {
  std::string primary, accent, text, muted_text, header_fill, header_text, band_fill;
};

struct DocxMediaFile {
  std::string name;  // "image1.png"
  std::string bytes;
};

struct DocxRenderState {
  std::string body;
  std::string extra_relationships;
  std::vector<DocxMediaFile> media;
  std::set<std::string> media_extensions;
  std::uint32_t next_relationship = 10;  // rId1..rId4 are the fixed parts
  std::uint32_t next_image = 1;
  std::uint32_t next_drawing = 1;
};

// Writes the package at output_path (its folder created when missing); the file is replaced only once the
// whole package is built. Errors: "docx_mkdir_failed: {}", "docx_entry_failed:{}: {}",
// "docx_write_entry_failed:{}: {}", "docx_media_entry_failed:{}: {}", "docx_media_write_failed:{}: {}",
// "docx_finish_failed: {}", "docx_save_failed:{}: {}".
Result<std::monostate> render_docx_document(const std::string& output_path, const Json& model);

DocxPalette docx_palette(const Json& model);
// Six upper-case hex digits from a colour text ("#" prefixes and surrounding blanks dropped), else nothing.
std::optional<std::string> normalize_hex_color(const Json& value);

void render_docx_block(const Json& block, const Json& model, const DocxPalette& palette, DocxRenderState& state);
std::string render_docx_runs(const Json& holder, DocxRenderState& state);
void render_docx_list_items(const Json& items, bool ordered, unsigned level, DocxRenderState& state);
void render_docx_table(const Json& table, const DocxPalette& palette, DocxRenderState& state);

// Level-0..2 headings of the top-level sections, for the contents list.
std::vector<std::pair<unsigned, std::string>> collect_docx_headings(const Json& model);

std::string compose_docx_header(const Json& model, const DocxPalette& palette);
std::string compose_docx_footer(const Json& model, const DocxPalette& palette);

// The body paragraphs before the sections: the title block and the contents list.
std::string docx_front_matter(const Json& model, const DocxPalette& palette);

Result<std::monostate> write_docx_entry(ooxml::MemoryZip& archive, const std::string& name, std::string_view bytes);

}  // namespace varnok::artifacts::docx
