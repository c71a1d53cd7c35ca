#pragma once
// The designed report page of a document model: one self-contained HTML page (inline stylesheet, images as
// data URLs) laid out for A4 printing. Pure apart from reading the image files that image blocks name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace varnok::artifacts {

inline constexpr const char* kDefaultReportProfile = "modern-light-report";
// Image files above this size are not embedded.
inline constexpr std::uintmax_t kMaxEmbeddedImageBytes = 20u * 1024 * 1024;

struct TocEntry {
  std::uint64_t level = 1;
  std::string text;
};

std::string html_escape(std::string_view text);
std::string html_figcaption(std::string_view caption);

// A brand colour of the model, or the default when absent, malformed or not a plain colour token.
std::string brand_color(const Json& model, const std::string& key, const std::string& fallback);

// The page's colours; table header cells are kTableHeaderText on primary.
struct ReportPalette {
  std::string primary;
  std::string accent;
  std::string text;
  std::string muted;
  std::string surface;
  std::string background;
};
inline constexpr const char* kTableHeaderText = "#FFFFFF";
ReportPalette report_palette(const Json& model);

std::vector<TocEntry> collect_toc_entries(const Json& model);
std::string render_rich_text(const Json& holder);
std::string render_report_list(const Json& items, bool ordered);
std::string render_report_table(const Json& table);
std::string render_report_block(const Json& block, const Json& model);

// The whole page; the profile (absent: "modern-light-report") becomes the class of the body. Never fails.
std::string render_html_document(const Json& model, const std::optional<std::string>& profile);

// The media type of image bytes (PNG, JPEG, GIF, WebP), or nothing when they are no such image.
std::optional<std::string> sniff_image_type(std::string_view bytes);

}  // namespace varnok::artifacts
