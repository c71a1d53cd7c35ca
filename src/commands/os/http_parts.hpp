#pragma once
// The pieces of an HTTP exchange that http_fetch reads or decides without the network: the response head
// curl writes before the body, where a redirect leads and its origin, and the end of an event-stream answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>


namespace varnok::os {

struct ResponseHead {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in arrival order
  std::size_t body_start = 0;                                // offset of the body in the output
};

// The final response head at the start of curl's output (interim 1xx heads skipped); nothing while the
// head has not fully arrived.
std::optional<ResponseHead> parse_response_head(std::string_view out);

// The first value of a header (name in lower case).
std::optional<std::string> header_value(const ResponseHead& head, std::string_view name);

// scheme://host:port in lower case with the default port filled in; nothing for a URL that is not http(s).
std::optional<std::string> url_origin(std::string_view url);

// The absolute URL a Location value names, relative to `base`; nothing when it cannot be resolved to http(s).
std::optional<std::string> resolve_location(std::string_view base, std::string_view location);

// "invalid url: …" for a URL holding a control character (NUL, CR, LF and the rest): curl would cut it at
// the NUL or send the line break; nothing when it may go to curl.
std::optional<std::string> url_refusal(std::string_view url);

// RFC 7230 token: the characters a header name may hold.
bool is_header_name(std::string_view name);

// True when an event of the stream `body` carries data that is a JSON object whose "id" is `id` (a string
// id as it is, a number in its JSON form) together with a "result" or an "error": the answer the caller
// waits for has arrived. The scan goes on where the last call left it, so a growing stream is read once.
struct EventScan {
  std::size_t event_start = 0;  // where the event not yet read begins
  std::size_t searched = 0;     // how far its end has been looked for
};
bool event_stream_answers(std::string_view body, std::string_view id, EventScan& scan);

}  // namespace varnok::os
