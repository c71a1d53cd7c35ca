#pragma once
// HTTP requests.
#include <cstdint>
#include <optional>
#include <string>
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

Result<Answer> http_request(const HttpRequestArgs&);

}  // namespace varnok::os
