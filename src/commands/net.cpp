#include "commands/net.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "commands/os/charset.hpp"
#include "commands/os/curl_output.hpp"
#include "commands/os/http_parts.hpp"
#include "core/utf8.hpp"
#include "platform/child_process.hpp"
#include "platform/os_error.hpp"

namespace varnok::os {

namespace {

// Headers go to curl through an anonymous memory file, so tokens never show in the process list and
// nothing is left on disk when this process is killed. curl reads it through this process's /proc entry;
// the descriptor itself is close-on-exec and reaches no child.
class HeaderFile {
 public:
  ~HeaderFile() {
    if (fd_ >= 0) close(fd_);
  }
  // 0, or errno.
  int write(const TextMap& headers) {
    fd_ = memfd_create("varnok-headers", MFD_CLOEXEC);
    if (fd_ < 0) return errno;
    std::string text;
    for (const auto& [name, value] : headers) text += name + ": " + value + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }
  std::string path() const { return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_); }

 private:
  int fd_ = -1;
};

// RFC 7230 methods are tokens; letters alone cover every method in use and leave nothing to inject.
bool is_letter_token(const std::string& method) {
  if (method.empty()) return false;
  for (char c : method)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

std::string upper_method(const std::string& method) {
  std::string out = method;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  // The decoder takes some bytes outside the alphabet (UTF-8 letters such as "é") for 0xFF.
  const std::size_t data_end = text.find_last_not_of('=') + 1;
  if (text.size() - data_end > 2) return std::nullopt;
  for (char c : text.substr(0, data_end))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
      return std::nullopt;
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// The start both curl calls share. curl reads no configuration file (-q, which counts only as the first
// argument) and gets an environment of its own with the locale alone: a curlrc in the home folder, or a
// variable such as https_proxy, CURL_HOME or SSLKEYLOGFILE, could otherwise send a request, its headers or
// its keys elsewhere, or make curl follow redirects itself. Globbing is off, so "[1-5]" or "{a,b}" in an
// address is never more than one request.
ChildOptions curl_child() {
  ChildOptions o;
  o.argv = {"curl", "-q", "--globoff"};
  o.clear_env = true;
  for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"})
    if (const char* value = std::getenv(name)) o.env[name] = value;
  return o;
}

// The end both curl calls share: headers through a memory file (never on the command line), the body on
// standard input, the write-out markers and the address. 0, or errno.
int finish_curl_request(ChildOptions& o, HeaderFile& header_file, const TextMap& headers,
                        const std::optional<std::string>& body, const std::string& url) {
  // Room for the write-out after the body; more than that means the body passed the cap.
  o.max_output_bytes = kMaxResponseBytes + 64 * 1024;
  if (!headers.empty()) {
    if (int e = header_file.write(headers)) return e;
    o.argv.push_back("-H");
    o.argv.push_back("@" + header_file.path());
  }
  if (body) {
    o.argv.push_back("--data-binary");
    o.argv.push_back("@-");
    o.stdin_data = *body;
  }
  o.argv.push_back("-w");
  o.argv.push_back(std::string(kContentTypeMarker) + "%{content_type}" + std::string(kStatusMarker) + "%{http_code}");
  o.argv.push_back("--url");
  o.argv.push_back(url);
  return 0;
}

struct Hop {
  std::string method;
  std::string url;
  TextMap headers;
  std::optional<std::string> body;
};

struct HopResult {
  ResponseHead head;
  std::string body;
};

// One request through curl, redirects not followed; `seconds` bounds the whole transfer and `idle` (when
// set) the time without a byte arriving.
Result<HopResult> fetch_once(const Hop& hop, long seconds, std::uint64_t limit, std::optional<std::uint64_t> idle,
                             const std::optional<std::string>& sse_until_id) {
  HeaderFile header_file;
  ChildOptions o = curl_child();
  // -D - puts the response head before the body on standard output; -N hands each piece on as it comes.
  o.argv.insert(o.argv.end(), {"-s", "-S", "-N", "--max-time", std::to_string(seconds), "--proto", "=http,https",
                               "--suppress-connect-headers", "--max-filesize", std::to_string(kMaxResponseBytes)});
  // Under one byte a second for `idle` seconds ends the transfer: a server that streams progress keeps it.
  if (idle) o.argv.insert(o.argv.end(), {"--speed-limit", "1", "--speed-time", std::to_string(*idle)});
  const auto started = std::chrono::steady_clock::now();
  // curl waits for a body after a HEAD sent with -X; -I asks for the head alone, which it prints itself.
  if (hop.method == "HEAD") {
    o.argv.push_back("-I");
  } else {
    o.argv.insert(o.argv.end(), {"-D", "-", "-X", hop.method});
  }
  if (int e = finish_curl_request(o, header_file, hop.headers, hop.body, hop.url))
    return fail("failed to start curl: " + os_error_detail(e));
  EventScan scan;
  if (sse_until_id) {
    o.stop_when = [&](const std::string& out) {
      auto head = parse_response_head(out);
      if (!head) return false;
      const auto type = header_value(*head, "content-type").value_or("");
      if (type.find("text/event-stream") == std::string::npos) return false;
      if (scan.event_start < head->body_start) scan.event_start = scan.searched = head->body_start;
      return event_stream_answers(out, *sse_until_id, scan);
    };
  }
  ChildResult r = run_child(o);
  if (!r.started) return fail("failed to start curl: " + os_error_detail(r.spawn_errno));
  if (r.stdin_errno && !r.stopped) return fail("failed to write request body: " + os_error_detail(r.stdin_errno));
  if (r.out_truncated || r.exit_code == 63) return fail(std::string(kResponseTooLarge));
  std::string_view out = r.out;
  if (!r.stopped) {
    // The write-out follows the body; without it the transfer broke off and curl says why.
    auto parsed = parse_curl_output(out);
    if (!parsed || parsed->status == 0 || (r.exit_code && *r.exit_code != 0)) {
      if (r.exit_code == 28) {
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
        if (idle && waited.count() + 1 < seconds)
          return fail("http_request failed: the server sent nothing for " + std::to_string(*idle) + " s");
        return fail("http_request failed: no complete answer within " + std::to_string(limit) + " s");
      }
      const std::string err(trim_unicode(utf8_lossy(r.err)));
      return fail(err.empty() ? "http_request failed: no response" : err);
    }
    out = std::string_view(r.out).substr(0, parsed->body.size());
  }
  auto head = parse_response_head(out);
  if (!head) return fail("http_request failed: no response");
  HopResult got{std::move(*head), {}};
  got.body = std::string(out.substr(got.head.body_start));
  return got;
}

}  // namespace

Result<Answer> http_request(const HttpRequestArgs& a) {
  if (!is_letter_token(a.method)) return fail("invalid method: only letters are allowed");
  if (auto refused = url_refusal(a.url)) return fail(*refused);
  HeaderFile header_file;
  ChildOptions o = curl_child();
  o.argv.insert(o.argv.end(), {"-s", "-S", "--max-time", "30", "--proto", "=http,https", "--proto-redir", "=http,https",
                               "--max-filesize", std::to_string(kMaxResponseBytes), "-X", upper_method(a.method)});
  if (a.headers) {
    for (const auto& [name, value] : *a.headers)
      if (has_line_break(name) || has_line_break(value))
        return fail(std::string("invalid header ") + (has_line_break(name) ? "name" : "value") +
                    ": line breaks are not allowed");
  }
  if (int e = finish_curl_request(o, header_file, a.headers.value_or(TextMap{}), a.body, a.url))
    return fail("failed to start curl: " + os_error_detail(e));

  ChildResult r = run_child(o);
  if (!r.started) return fail("failed to start curl: " + os_error_detail(r.spawn_errno));
  if (r.stdin_errno) return fail("failed to write request body: " + os_error_detail(r.stdin_errno));
  // curl ends with 63 when the declared length passes --max-filesize; an undeclared one shows as truncation.
  if (r.out_truncated || r.exit_code == 63) return fail(std::string(kResponseTooLarge));
  auto parsed = parse_curl_output(r.out);
  // Status 0 means no response came: a refused address or scheme, a failed connection. That is a failure
  // with curl's reason, never an empty answer that reads as success.
  if (!parsed || parsed->status == 0) {
    const std::string err(trim_unicode(utf8_lossy(r.err)));
    return fail(err.empty() ? "http_request failed: no response" : err);
  }
  Answer out = Answer::object();
  out["status"] = parsed->status;
  out["body"] = decode_response_body(parsed->body, parsed->content_type);
  return out;
}

Result<Answer> http_fetch(const HttpFetchArgs& a) {
  if (!is_letter_token(a.method)) return fail("invalid method: only letters are allowed");
  if (auto refused = url_refusal(a.url)) return fail(*refused);
  if (a.body && a.body_base64) return fail("invalid body: give body or bodyBase64, not both");
  Hop hop{upper_method(a.method), a.url, a.headers.value_or(TextMap{}), a.body};
  for (const auto& [name, value] : hop.headers) {
    if (!is_header_name(name)) return fail("invalid header name: only token characters are allowed");
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return fail("invalid header value: line breaks are not allowed");
  }
  if (a.body_base64) {
    hop.body = from_base64(*a.body_base64);
    if (!hop.body) return fail("invalid body: bodyBase64 is not Base64");
  }
  const std::uint64_t limit = a.max_seconds.value_or(kFetchDefaultSeconds);
  if (limit < 1 || limit > kFetchMaxSeconds)
    return fail("invalid maxSeconds: give 1 to " + std::to_string(kFetchMaxSeconds));
  if (a.idle_seconds && (*a.idle_seconds < 1 || *a.idle_seconds > limit))
    return fail("invalid idleSeconds: give 1 to maxSeconds");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
  for (int redirects = 0;; ++redirects) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    auto got = fetch_once(hop, std::max<long>(1, static_cast<long>(left.count())), limit, a.idle_seconds, a.sse_until_id);
    if (!got) return std::unexpected(got.error());
    const std::uint16_t status = got->head.status;
    const auto location = header_value(got->head, "location");
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    const bool follow = a.follow_redirects.value_or(true);
    std::optional<std::string> next = follow && redirect && location ? resolve_location(hop.url, *location) : std::nullopt;
    const bool drops_body = status == 303 || ((status == 301 || status == 302) && hop.method == "POST");
    // Another origin (scheme, host or port) gets nothing the caller set: no header, whatever its name, and
    // no body. A redirect that would carry the body on (307, 308) is answered instead of followed.
    const bool elsewhere = next && url_origin(*next) != url_origin(hop.url);
    if (elsewhere && hop.body && !drops_body) next.reset();
    if (next && redirects >= kMaxRedirects) return fail("http_request failed: too many redirects");
    if (next) {
      if (drops_body) {
        if (hop.method != "HEAD") hop.method = "GET";
        hop.body.reset();
        std::erase_if(hop.headers, [](const auto& h) {
          std::string n = h.first;
          for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          return n == "content-type" || n == "content-length";
        });
      }
      if (elsewhere) hop.headers.clear();
      hop.url = *next;
      continue;
    }
    Answer out = Answer::object();
    out["status"] = status;
    out["url"] = hop.url;
    out["redirected"] = redirects > 0;
    Answer headers = Answer::array();
    for (const auto& [name, value] : got->head.headers) headers.push_back(Answer::array({name, utf8_lossy(value)}));
    out["headers"] = std::move(headers);
    // Text goes as it is; other bytes as Base64, so nothing is lost on the way to the page.
    if (is_valid_utf8(got->body)) {
      out["body"] = std::move(got->body);
    } else {
      out["bodyBase64"] = to_base64(got->body);
    }
    return out;
  }
}

}  // namespace varnok::os
