/*
 * Cuts one captured curl output at two markers, the content type's and then the status's, into
 * body, content type and numeric status. Without both markers in that order there is no result.
 */
#include "commands/os/curl_output.hpp"

#include "core/utf8.hpp"

namespace varnok::os {
namespace {

std::uint16_t parse_status(const std::string& text) {
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so value cannot overflow however long the text is; 65536 gives 0,
    // as do empty and non-digit texts.
    if (value > 65535) return 0;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<CurlOutput> parse_curl_output(std::string_view out) {
  const std::size_t status_at = out.rfind(kStatusMarker);
  if (status_at == std::string_view::npos) return std::nullopt;
  const std::string_view before = out.substr(0, status_at);
  // Searching only the part before the status marker keeps type_start at or below status_at, so
  // the length below cannot wrap.
  const std::size_t type_at = before.rfind(kContentTypeMarker);
  if (type_at == std::string_view::npos) return std::nullopt;
  CurlOutput r;
  r.body = std::string(out.substr(0, type_at));
  const std::size_t type_start = type_at + kContentTypeMarker.size();
  r.content_type = trim_unicode(utf8_lossy(out.substr(type_start, status_at - type_start)));
  r.status = parse_status(std::string(trim_unicode(utf8_lossy(out.substr(status_at + kStatusMarker.size())))));
  return r;
}

}  // namespace varnok::os
