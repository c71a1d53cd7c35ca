#pragma once
// Splitting curl's standard output into the body and the write-out that follows it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnok::os {

inline constexpr std::string_view kContentTypeMarker = "\n__VARNOK_HTTP_CONTENT_TYPE__";
inline constexpr std::string_view kStatusMarker = "\n__VARNOK_HTTP_STATUS__";

struct CurlOutput {
  std::string body;
  std::string content_type;
  std::uint16_t status = 0;
};

// The markers are searched from the end, so marker texts inside the body do not disturb the split.
std::optional<CurlOutput> parse_curl_output(std::string_view out);

}  // namespace varnok::os
