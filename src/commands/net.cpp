#include "commands/net.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "commands/os/charset.hpp"
#include "commands/os/curl_output.hpp"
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

}  // namespace

Result<Answer> http_request(const HttpRequestArgs& a) {
  if (!is_letter_token(a.method)) return fail("invalid method: only letters are allowed");
  HeaderFile header_file;
  ChildOptions o;
  o.argv = {"curl", "-s", "-S", "--max-time", "30", "--proto", "=http,https", "--proto-redir", "=http,https",
            "--max-filesize", std::to_string(kMaxResponseBytes), "-X", upper_method(a.method)};
  // Room for the write-out after the body; more than that means the body passed the cap.
  o.max_output_bytes = kMaxResponseBytes + 64 * 1024;
  if (a.headers && !a.headers->empty()) {
    for (const auto& [name, value] : *a.headers)
      if (has_line_break(name) || has_line_break(value))
        return fail(std::string("invalid header ") + (has_line_break(name) ? "name" : "value") +
                    ": line breaks are not allowed");
    if (int e = header_file.write(*a.headers)) return fail("failed to start curl: " + os_error_detail(e));
    o.argv.push_back("-H");
    o.argv.push_back("@" + header_file.path());
  }
  if (a.body) {
    o.argv.push_back("--data-binary");
    o.argv.push_back("@-");
    o.stdin_data = *a.body;
  }
  o.argv.push_back("-w");
  o.argv.push_back(std::string(kContentTypeMarker) + "%{content_type}" + std::string(kStatusMarker) +
                   "%{http_code}");
  o.argv.push_back("--url");
  o.argv.push_back(a.url);

  ChildResult r = run_child(o);
  if (!r.started) return fail("failed to start curl: " + os_error_detail(r.spawn_errno));
  if (r.stdin_errno) return fail("failed to write request body: " + os_error_detail(r.stdin_errno));
  // curl ends with 63 when the declared length passes --max-filesize; an undeclared one shows as truncation.
  if (r.out_truncated || r.exit_code == 63) return fail(std::string(kResponseTooLarge));
  auto parsed = parse_curl_output(r.out);
  if (!parsed) {
    const std::string err(trim_unicode(utf8_lossy(r.err)));
    return fail(err.empty() ? "http_request failed: no response" : err);
  }
  Answer out = Answer::object();
  out["status"] = parsed->status;
  out["body"] = decode_response_body(parsed->body, parsed->content_type);
  return out;
}

}  // namespace varnok::os
