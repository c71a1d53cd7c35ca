#pragma once
// HTTP requests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/args.hpp"

namespace varnok::os {

struct HttpRequestArgs {
  std::string method;
  std::string url;
  std::optional<TextMap> headers;
  std::optional<std::string> body;
  static constexpr auto params() { return std::tuple{field("method", &HttpRequestArgs::method), field("url", &HttpRequestArgs::url), field("headers", &HttpRequestArgs::headers), field("body", &HttpRequestArgs::body)}; }
};

// The whole response stays in memory, so it is bounded.
inline constexpr std::size_t kMaxResponseBytes = 32u << 20;
inline constexpr std::string_view kResponseTooLarge = "http_request failed: the response is larger than 32 MiB";

Result<Answer> http_request(const HttpRequestArgs&);

}  // namespace varnok::os
