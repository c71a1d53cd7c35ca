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

// The web application's client for service APIs and MCP servers: any body (text, or bytes as Base64), the
// response's headers, bytes answered as they came, and redirects followed, to another origin only without
// any header the caller set and without a body.
struct HttpFetchArgs {
  std::string method;
  std::string url;
  std::optional<TextMap> headers;
  std::optional<std::string> body;
  std::optional<std::string> body_base64;
  // An event-stream answer ends once the JSON-RPC answer with this id has arrived, even when the server
  // keeps the stream open.
  std::optional<std::string> sse_until_id;
  // false: a redirect is answered as it came (the caller refuses it or reads it).
  std::optional<bool> follow_redirects;
  // The whole exchange's limit in seconds (default kFetchDefaultSeconds, at most kFetchMaxSeconds): a long
  // tool call that streams its progress asks for more.
  std::optional<std::uint64_t> max_seconds;
  // Ends the exchange once nothing has arrived for this many seconds, whatever is left of `max_seconds`.
  std::optional<std::uint64_t> idle_seconds;
  static constexpr auto params() { return std::tuple{field("method", &HttpFetchArgs::method), field("url", &HttpFetchArgs::url), field("headers", &HttpFetchArgs::headers), field("body", &HttpFetchArgs::body), field("bodyBase64", &HttpFetchArgs::body_base64), field("sseUntilId", &HttpFetchArgs::sse_until_id), field("followRedirects", &HttpFetchArgs::follow_redirects), field("maxSeconds", &HttpFetchArgs::max_seconds), field("idleSeconds", &HttpFetchArgs::idle_seconds)}; }
};

inline constexpr int kMaxRedirects = 5;
inline constexpr std::uint64_t kFetchDefaultSeconds = 30;
inline constexpr std::uint64_t kFetchMaxSeconds = 900;

Result<Answer> http_fetch(const HttpFetchArgs&);

}  // namespace varnok::os
