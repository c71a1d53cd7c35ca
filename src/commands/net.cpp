#include "commands/net.hpp"

#include <fcntl.h>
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

// Headers go to curl through a file only we can read, so tokens never show in the process list.
class HeaderFile {
 public:
  ~HeaderFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  // 0, or errno.
  int write(const TextMap& headers) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/varnok-headers-XXXXXX";
    int fd = mkstemp(tmpl.data());  // created 0600
    if (fd < 0) return errno;
    path_ = tmpl;
    std::string text;
    for (const auto& [name, value] : headers) text += name + ": " + value + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int e = errno;
        close(fd);
        return e;
      }
      done += static_cast<std::size_t>(n);
    }
    return close(fd) == 0 ? 0 : errno;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string upper_method(const std::string& method) {
  // Methods are ASCII tokens; other characters are passed on as they are.
  std::string out = method;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

Result<Answer> http_request(const HttpRequestArgs& a) {
  HeaderFile header_file;
  ChildOptions o;
  o.argv = {"curl", "-s", "-S", "--max-time", "30", "--proto", "=http,https", "--proto-redir", "=http,https",
            "-X", upper_method(a.method)};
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
