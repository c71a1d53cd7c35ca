/*
 * Takes apart HTTP response heads, URLs, redirect targets and event streams held in memory.
 * Response heads are read line by line, passing over interim ones, and their header names are
 * lower-cased for later lookup. The URL functions share one splitter that accepts only http and
 * https with a non-empty authority. The event-stream search keeps its position in the caller's
 * EventScan, so it can be called again as the body grows.
 */
#include "commands/os/http_parts.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace varnok::os {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// One head from `at`: its status, headers and the offset after its blank line.
std::optional<ResponseHead> one_head(std::string_view out, std::size_t at) {
  if (out.substr(at, 5) != "HTTP/") return std::nullopt;
  ResponseHead head;
  std::size_t pos = at;
  bool first = true;
  while (true) {
    const std::size_t nl = out.find('\n', pos);
    // A head cut off before its blank line gives no result, even when its status line has already
    // been read.
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = out.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl + 1;
    if (line.empty()) break;
    if (first) {
      first = false;
      const std::size_t sp = line.find(' ');
      // Exactly three characters after the first space are read as the status: "HTTP/2 200" has
      // its space at 6 and needs at least 10 characters. A reason phrase after them is ignored.
      if (sp == std::string_view::npos || line.size() < sp + 4) return std::nullopt;
      unsigned code = 0;
      for (std::size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
        code = code * 10 + static_cast<unsigned>(line[i] - '0');
      }
      head.status = static_cast<std::uint16_t>(code);
      continue;
    }
    const std::size_t colon = line.find(':');
    // A line with no colon or an empty name is skipped without failing the head. Repeated headers
    // are all kept, in the order received.
    if (colon == std::string_view::npos || colon == 0) continue;
    head.headers.emplace_back(lower(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1))));
  }
  head.body_start = pos;
  return head;
}

std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

struct UrlParts {
  std::string scheme;     // lower case
  std::string authority;  // as written
  std::string path;       // from the first "/", "?" or "#" on
};

std::optional<UrlParts> split_url(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  UrlParts p;
  p.scheme = lower(url.substr(0, sep));
  if (p.scheme != "http" && p.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  const std::size_t end = rest.find_first_of("/?#");
  p.authority = std::string(rest.substr(0, end));
  p.path = end == std::string_view::npos ? "" : std::string(rest.substr(end));
  if (p.authority.empty()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<ResponseHead> parse_response_head(std::string_view out) {
  std::size_t at = 0;
  while (true) {
    auto head = one_head(out, at);
    if (!head) return std::nullopt;
    // Interim 1xx heads precede the final one, so reading resumes right after their blank line.
    // Offsets count from the start of the whole output, which makes the returned body_start usable
    // on it directly.
    if (head->status >= 100 && head->status < 200) {
      at = head->body_start;
      continue;
    }
    return head;
  }
}

// The comparison is exact, so name must be given in lower case. Of repeated headers the first one
// wins.
std::optional<std::string> header_value(const ResponseHead& head, std::string_view name) {
  for (const auto& [n, v] : head.headers)
    if (n == name) return v;
  return std::nullopt;
}

std::optional<std::string> url_origin(std::string_view url) {
  auto p = split_url(url);
  if (!p) return std::nullopt;
  std::string_view host = p->authority;
  // User information is dropped up to the last "@", so it takes no part in the origin.
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  std::string port;
  const std::size_t close = host.rfind(']');
  const std::size_t colon = host.rfind(':');
  // A colon inside the brackets of an IPv6 host is no port separator: "[::1]:8080" splits into
  // "[::1]" and "8080", while "[::1]" keeps its colons and gets the default port.
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    port = std::string(host.substr(colon + 1));
    host = host.substr(0, colon);
  }
  if (port.empty()) port = std::to_string(default_port(p->scheme));
  if (host.empty()) return std::nullopt;
  return p->scheme + "://" + lower(host) + ":" + port;
}

std::optional<std::string> resolve_location(std::string_view base, std::string_view location) {
  location = trim_ows(location);
  if (location.empty()) return std::nullopt;
  if (location.find("://") != std::string_view::npos && location.find("://") < location.find_first_of("/?#")) {
    return split_url(location) ? std::optional<std::string>(std::string(location)) : std::nullopt;
  }
  auto b = split_url(base);
  if (!b) return std::nullopt;
  // Adding the base's scheme makes the location absolute, so the second call ends in the branch
  // above and recursion goes one level deep.
  if (location.substr(0, 2) == "//") return resolve_location(base, b->scheme + ":" + std::string(location));
  const std::string origin = b->scheme + "://" + b->authority;
  if (location.front() == '/') return origin + std::string(location);
  // The base's query and fragment are removed before looking for the last slash, as they may hold
  // slashes too. With base path "/a/b?r=/c", location "d" becomes "/a/d".
  std::string path = b->path.substr(0, b->path.find_first_of("?#"));
  if (location.front() == '?') return origin + (path.empty() ? "/" : path) + std::string(location);
  const std::size_t slash = path.rfind('/');
  path = slash == std::string::npos ? "/" : path.substr(0, slash + 1);
  return origin + path + std::string(location);
}

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Body must be the same stream from its first byte on every call, only longer, because scan holds
// offsets into it. Unfinished events wait for a later call.
bool event_stream_answers(std::string_view body, std::string_view id, EventScan& scan) {
  while (true) {
    // An event ends at a blank line; line ends may be CRLF, LF or CR.
    std::size_t end = std::string_view::npos, next = 0;
    // Stepping back three bytes can put searched before event_start, inside the separator already
    // consumed; taking the larger keeps the search within the current event.
    for (std::size_t i = std::max(scan.searched, scan.event_start); i < body.size(); ++i) {
      const std::string_view rest = body.substr(i);
      if (rest.substr(0, 4) == "\r\n\r\n") {
        end = i, next = i + 4;
      } else if (rest.substr(0, 2) == "\n\n" || (rest.substr(0, 2) == "\r\r")) {
        end = i, next = i + 2;
      } else {
        continue;
      }
      break;
    }
    if (end == std::string_view::npos) {
      // The last three bytes may begin a separator that the next piece completes.
      scan.searched = body.size() > 3 ? body.size() - 3 : 0;
      return false;
    }
    std::string data;
    std::string_view event = body.substr(scan.event_start, end - scan.event_start);
    // Moved on before the event is examined, so neither a skipped event nor the matching one is
    // read again.
    scan.event_start = scan.searched = next;
    while (!event.empty()) {
      const std::size_t nl = event.find_first_of("\r\n");
      std::string_view line = event.substr(0, nl);
      event = nl == std::string_view::npos ? std::string_view()
                                           : event.substr(nl + (event.substr(nl, 2) == "\r\n" ? 2 : 1));
      if (line.substr(0, 5) != "data:") continue;
      line.remove_prefix(5);
      if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      // Several data lines of one event form one text joined by newlines, which is parsed only
      // once complete.
      if (!data.empty()) data += '\n';
      data += line;
    }
    // With exceptions off, malformed or empty data yields a discarded value, which is not an
    // object, so the event is passed over.
    auto message = nlohmann::json::parse(data, nullptr, false);
    if (!message.is_object() || !message.contains("id")) continue;
    // A message that has an id but neither result nor error is not an answer, even if the id
    // matches.
    if (!message.contains("result") && !message.contains("error")) continue;
    const auto& got = message["id"];
    // Non-string ids are compared by their JSON text, so both 7 and "7" match the id 7.
    if ((got.is_string() ? got.get<std::string>() : got.dump()) == id) return true;
  }
}

std::optional<std::string> url_refusal(std::string_view url) {
  // Unsigned matters here: where char is signed, bytes from 0x80 up would be negative and count as
  // control characters.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7F)
      return std::string(c == 0 ? "invalid url: the URL holds a NUL character"
                                : "invalid url: the URL holds a control character");
  return std::nullopt;
}

}  // namespace varnok::os
