#pragma once
// Pixel size of a picture, recognised from its bytes (PNG and JPEG decoded, GIF, BMP and WebP from their
// headers).
#include <cstdint>
#include <optional>
#include <string_view>

namespace varnok::artifacts::docx {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Nothing when the bytes are no picture of a known kind or do not decode.
std::optional<PixelSize> picture_pixel_size(std::string_view bytes);

}  // namespace varnok::artifacts::docx
