#pragma once
// A picture of the primary display.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace varnok {

struct ScreenPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // width x height x 3, rows from the top
};

// The error is the failed step's line ("Failed to read desktop pixels (…)", "Desktop size is invalid").
std::expected<ScreenPixels, std::string> grab_primary_screen();

}  // namespace varnok
