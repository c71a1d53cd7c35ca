#pragma once
// The schematic preview image "thumbnail.png": a page, a header bar and eight lines whose lengths follow
// from the title's bytes; the kind "pdf" draws the dark scheme, every other kind the light one.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace varnok::artifacts {

inline constexpr int kPreviewWidth = 420;
inline constexpr int kPreviewHeight = 594;

// Last pixel column (inclusive) of each of the eight text lines.
std::array<int, 8> preview_line_ends(std::string_view title);

// RGBA pixels, rows from the top.
std::vector<std::uint8_t> draw_preview(std::string_view title, std::string_view kind);

// Draws and writes the PNG at image_path (normally ".../thumbnail.png"), creating its folder and replacing a
// file there. Errors: "preview_parent_missing", "preview_mkdir_failed: {}", "preview_save_failed:{}: {}".
Result<std::filesystem::path> render_preview_thumbnail(const std::filesystem::path& image_path, std::string_view title,
                                                       std::string_view kind);

// Whether the file is a PNG that render_preview_thumbnail wrote (it carries our marker chunk).
bool is_drawn_preview(const std::filesystem::path& path);

}  // namespace varnok::artifacts
