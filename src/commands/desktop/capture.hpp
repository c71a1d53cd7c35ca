#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace varnok::desktop {

// Baseline JPEG of 8-bit RGB pixels; the error is the encoder's message.
Result<std::string> encode_jpeg(const std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height,
                                int quality);
// The screen as {base64, width, height}.
Result<OrderedJson> capture_screen();

}  // namespace varnok::desktop
