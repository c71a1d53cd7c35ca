/*
 * Decides which browser is automated, starts it when needed and talks to its debug port over plain
 * HTTP. A profile argument is resolved to a host, a port and optional launch settings, and
 * apply_browser_profile stores the result in one process-wide slot guarded by a mutex. Later calls
 * read a copy of that slot, or a default Chrome setup while it is empty. ensure_browser_running
 * probes the port, launches the configured executable as a detached process if nothing answers,
 * and polls until it does.
 */
#include "commands/browser/profile.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/child_process.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace varnok::browser {
namespace fsys = std::filesystem;

namespace {

// The mutex guards both other members, so they are touched only while it is held. An empty profile
// means that none was chosen yet.
struct ActiveProfile {
  std::mutex mutex;
  std::optional<BrowserProfileConfig> profile;
  bool poisoned = false;
};

ActiveProfile& active_profile() {
  static ActiveProfile value;
  return value;
}

std::string trim_unicode_space(const std::string& s) {
  // ASCII white space plus the common multi-byte spaces (NBSP, U+2000–U+200A, U+2028/9, U+3000 …).
  auto is_space_at = [&](std::size_t i, std::size_t& len) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The comma expression stores the byte length of the space and answers true in one step.
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return len = 1, true;
    if (c == 0xc2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) == 0x85 || static_cast<unsigned char>(s[i + 1]) == 0xa0))
      return len = 2, true;
    if (c == 0xe2 && i + 2 < s.size()) {
      const auto b = static_cast<unsigned char>(s[i + 1]), d = static_cast<unsigned char>(s[i + 2]);
      if ((b == 0x80 && (d <= 0x8a || d == 0xa8 || d == 0xa9 || d == 0xaf)) || (b == 0x81 && d == 0x9f)) return len = 3, true;
    }
    if (c == 0xe3 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 && static_cast<unsigned char>(s[i + 2]) == 0x80)
      return len = 3, true;
    if (c == 0xe1 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x9a && static_cast<unsigned char>(s[i + 2]) == 0x80)
      return len = 3, true;
    return false;
  };
  std::size_t start = 0, len = 0;
  while (start < s.size() && is_space_at(start, len)) start += len;
  std::size_t end = s.size();
  while (end > start) {
    bool found = false;
    // Walking backwards, the start of the last character is unknown, so lengths 1 to 3 are tried.
    // For a trailing C2 A0 the single byte A0 is no space, but two bytes from C2 match. Requiring
    // got == l stops a match from reaching into bytes already trimmed.
    for (std::size_t l = 1; l <= 3 && l <= end - start; ++l) {
      std::size_t got = 0;
      if (is_space_at(end - l, got) && got == l) {
        end -= l;
        found = true;
        break;
      }
    }
    if (!found) break;
  }
  return s.substr(start, end - start);
}

// Does not follow links, so a dangling link also counts as an entry.
bool exists_entry(const std::string& path) {
  std::error_code ec;
  return fsys::symlink_status(path, ec).type() != fsys::file_type::not_found && !ec;
}

std::optional<std::string> find_edge_executable() {
  for (const char* p : {"/usr/bin/microsoft-edge", "/usr/bin/microsoft-edge-stable"})
    if (exists_entry(p)) return std::string(p);
  if (auto p = find_program("microsoft-edge")) return p;
  return std::nullopt;
}

std::string errno_text(int e) { return os_error_detail(e); }

// Starts the browser in a session of its own; the intermediate child is reaped at once so the browser
// (re-parented to init) never lingers as our zombie.
Result<void> spawn_detached(const std::vector<std::string>& argv) {
  // The pipe reports whether exec worked. Its ends are close-on-exec, so a successful exec closes
  // the child's write end and the parent reads end of file, while a failed one writes its errno
  // first.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return fail(errno_text(errno));
  std::vector<char*> cargs;
  // Built before the fork, since allocating memory in the child of a threaded process can
  // deadlock. The pointers refer to the strings in argv, and execv needs the closing null.
  for (const auto& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
  cargs.push_back(nullptr);
  const pid_t mid = fork();
  if (mid < 0) {
    const int e = errno;
    close(report[0]);
    close(report[1]);
    return fail(errno_text(e));
  }
  if (mid == 0) {
    close(report[0]);
    setsid();
    const pid_t leaf = fork();
    if (leaf < 0) {
      const int e = errno;
      (void)!write(report[1], &e, sizeof e);
      // _exit skips the exit handlers and stdio buffers inherited from the parent, which must not
      // run twice.
      _exit(1);
    }
    if (leaf == 0) {
      int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, 0);
      execv(cargs[0], cargs.data());
      const int e = errno;
      (void)!write(report[1], &e, sizeof e);
      _exit(127);
    }
    _exit(0);
  }
  // The parent has to give up its own write end, or the read below would never see end of file
  // after a successful exec.
  close(report[1]);
  int status = 0;
  while (waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  int child_errno = 0;
  ssize_t n;
  do {
    n = read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  // A whole int is the errno of a failed fork or exec; zero bytes mean that the browser image was
  // started.
  if (n == static_cast<ssize_t>(sizeof child_errno)) return fail(errno_text(child_errno));
  return {};
}

}  // namespace

bool is_loopback_host(const std::string& host_in) {
  std::string host = host_in;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string lower = host;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

Result<CdpEndpoint> parse_cdp_endpoint(const std::string& endpoint) {
  std::string s = trim_unicode_space(endpoint);
  for (std::string_view prefix : {"https://", "http://", "wss://", "ws://"})
    while (s.starts_with(prefix)) s.erase(0, prefix.size());
  s = s.substr(0, s.find('/'));
  CdpEndpoint out;
  std::string rest;
  if (s.starts_with("[")) {
    const auto close = s.find(']');
    out.host = close == std::string::npos ? s : s.substr(0, close + 1);
    rest = close == std::string::npos ? "" : s.substr(close + 1);
    if (!rest.empty() && rest.front() == ':') rest.erase(0, 1); else rest.clear();
  } else {
    const auto colon = s.find(':');
    out.host = s.substr(0, colon);
    if (colon != std::string::npos) rest = s.substr(colon + 1);
  }
  if (out.host.empty()) return fail("CDP endpoint missing host");
  if (!is_loopback_host(out.host))
    return fail(fmt::format("CDP endpoint must be on this machine (127.0.0.1, ::1 or localhost), got '{}'.", out.host));
  std::string piece = rest.substr(0, rest.find(':'));
  // from_chars does not accept a leading plus sign, so it is removed here.
  if (piece.starts_with("+")) piece.erase(0, 1);
  std::uint16_t port = 0;
  const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), port);
  // A port that is missing, malformed or too large for 16 bits, such as 70000, is no error; the
  // default in CdpEndpoint stays.
  if (!piece.empty() && ec == std::errc() && ptr == piece.data() + piece.size()) out.port = port;
  return out;
}

std::string browser_profile_dir(const std::string& name) {
  return (local_app_data_dir() / "VovedaZezav" / name).string();
}

// The fixed install paths win; find_program is asked only when none of them exists.
std::optional<std::string> find_chrome_executable() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome"})
    if (exists_entry(p)) return std::string(p);
  for (const char* name : {"google-chrome", "chromium-browser", "chromium"})
    if (auto p = find_program(name)) return p;
  return std::nullopt;
}

// Every kind but "existing_cdp" fills in launch settings. That one leaves them empty, which tells
// ensure_browser_running that it must not start a browser, and its endpoint replaces both host and
// port.
Result<BrowserProfileConfig> resolve_browser_profile(const BrowserProfileArg& arg) {
  BrowserProfileConfig config;
  config.port = arg.remote_debugging_port.value_or(9222);
  // An empty folder would point the browser at its default data folder, where remote debugging is refused.
  auto user_data = [&](const char* fallback) {
    return arg.profile_dir && !arg.profile_dir->empty() ? *arg.profile_dir : browser_profile_dir(fallback);
  };
  if (arg.kind == "agent_chrome") {
    auto exe = find_chrome_executable();
    if (!exe) return fail("Chrome was not found on this system.");
    config.launch = LaunchSettings{*exe, user_data("AgentChrome")};
  } else if (arg.kind == "agent_edge") {
    auto exe = find_edge_executable();
    if (!exe) return fail("Microsoft Edge was not found on this system.");
    config.launch = LaunchSettings{*exe, user_data("AgentEdge")};
  } else if (arg.kind == "custom_chromium") {
    if (!arg.executable_path || arg.executable_path->empty()) return fail("Custom browser needs an executable path.");
    config.launch = LaunchSettings{*arg.executable_path, user_data("AgentCustom")};
  } else if (arg.kind == "existing_cdp") {
    if (!arg.cdp_endpoint || arg.cdp_endpoint->empty())
      return fail("Existing CDP profile needs a cdp endpoint (for example http://127.0.0.1:9223).");
    auto endpoint = parse_cdp_endpoint(*arg.cdp_endpoint);
    if (!endpoint) return std::unexpected(endpoint.error());
    config.host = endpoint->host;
    config.port = endpoint->port;
  } else {
    return fail(fmt::format("Varnok can only automate Chromium-based browsers through CDP right now (got '{}').", arg.kind));
  }
  return config;
}

// Answers true only when the active profile really changed; no argument or an equal profile gives
// false.
Result<bool> apply_browser_profile(const std::optional<BrowserProfileArg>& arg) {
  if (!arg) return false;
  // Resolved before the lock is taken, so the search for an executable does not hold up other
  // threads and a bad argument leaves the active profile as it was.
  auto config = resolve_browser_profile(*arg);
  if (!config) return std::unexpected(config.error());
  auto& active = active_profile();
  std::lock_guard lock(active.mutex);
  if (active.poisoned) return fail("browser active lock poisoned");
  if (active.profile && *active.profile == *config) return false;
  active.profile = std::move(*config);
  return true;
}

BrowserProfileConfig current_browser_config() {
  {
    auto& active = active_profile();
    std::lock_guard lock(active.mutex);
    if (!active.poisoned && active.profile) return *active.profile;
  }
  BrowserProfileConfig config;
  // If no Chrome is found the executable stays empty, and ensure_browser_running reports that
  // instead of trying to launch it.
  config.launch = LaunchSettings{find_chrome_executable().value_or(""), browser_profile_dir("AgentChrome")};
  return config;
}

Result<std::string> debug_port_get(const std::string& path) {
  const auto config = current_browser_config();
  return debug_port_get(config.host, config.port, path);
}

// Returns the raw reply, headers included and status unchecked; reply_json_body extracts the
// value. If time runs out, whatever has arrived is returned, and only an empty reply is an error.
Result<std::string> debug_port_get(const std::string& host, std::uint16_t port, const std::string& path) {
  std::string connect_host = host;
  // getaddrinfo takes an IPv6 address without brackets, while the Host header below keeps them.
  if (connect_host.size() >= 2 && connect_host.front() == '[') connect_host = connect_host.substr(1, connect_host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = getaddrinfo(connect_host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return fail(fmt::format("failed to lookup address information: {}", gai_strerror(rc)));
  int fd = -1;
  int last_errno = ECONNREFUSED;
  // Tries each address in turn: "localhost" may resolve to ::1 first while the browser listens
  // only on 127.0.0.1.
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
    last_errno = errno;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) return fail(errno_text(last_errno));
  // Closes the socket on every return from here on.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  // A busy machine can take seconds to answer; the wait is for the whole reply, not for each piece of it.
  const auto deadline = std::chrono::steady_clock::now() + kDebugPortAnswerWait;
  const auto arm = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    // A zero timeval would mean waiting without limit, so at least 1000 microseconds are set. With
    // 2500000 left, the timeval is 2 seconds and 500000 microseconds.
    const auto us = std::max<std::int64_t>(1000, left.count());
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  };
  arm();
  const std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: {}:{}\r\nAccept: */*\r\nConnection: close\r\n\r\n", path, host, port);
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error instead of a signal
    // that would end the process.
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    sent += static_cast<std::size_t>(n);
  }
  std::string buffer;
  char chunk[8192];
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Set again before each read with the time that is left, so many small pieces cannot stretch
    // the total wait.
    arm();
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT) break;
      return fail(errno_text(errno));
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    const auto blank = buffer.find("\r\n\r\n");
    if (blank == std::string::npos) continue;
    std::string head = buffer.substr(0, blank);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto at = head.find("content-length:");
    if (at == std::string::npos) continue;
    // Skips the 15 characters of "content-length:"; the head was lower-cased so that any spelling
    // of the header matches.
    std::size_t i = at + 15;
    while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i]))) ++i;
    std::uint64_t length = 0;
    const auto [ptr, ec] = std::from_chars(head.data() + i, head.data() + head.size(), length);
    if (ec != std::errc() || ptr == head.data() + i) continue;
    // Stops once the body is complete, without waiting for the peer to close. With the blank line
    // at 100 and a length of 50, that takes 154 bytes.
    if (buffer.size() - (blank + 4) >= length) break;
  }
  if (buffer.empty())
    return fail(fmt::format("no response from debug port {}:{} (waited {} s)", host, port,
                            std::chrono::duration_cast<std::chrono::seconds>(kDebugPortAnswerWait).count()));
  // Invalid UTF-8 becomes U+FFFD.
  return Json::parse(encode(Json(buffer))).get<std::string>();
}

Result<Json> reply_json_body(const std::string& reply) {
  const auto blank = reply.find("\r\n\r\n");
  const std::string body = blank == std::string::npos ? reply : reply.substr(blank + 4);
  // Starting at the first bracket also passes over the size line of a chunked body.
  const auto start = body.find_first_of("[{");
  if (start == std::string::npos) return fail("no JSON in response");
  std::string_view rest(body);
  rest.remove_prefix(start);
  // Exactly one value is read; whatever follows it is ignored.
  int depth = 0;
  bool in_string = false, escaped = false;
  std::size_t end = std::string_view::npos;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    // Brackets inside strings must not count: in {"t":"a]}"} only the outer pair moves the depth.
    // An escaped quote does not end the string.
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') ++depth;
    else if (c == ']' || c == '}') {
      if (--depth == 0) {
        end = i + 1;
        break;
      }
    }
  }
  try {
    // If the brackets never balance, the whole rest goes to the parser, whose error then describes
    // the broken value.
    return Json::parse(end == std::string_view::npos ? rest : rest.substr(0, end));
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

Result<void> ensure_browser_running() {
  // Any reply counts as a running browser, so no second one is launched on the same port.
  if (debug_port_get("/json/version")) return {};
  const auto config = current_browser_config();
  if (!config.launch)
    return fail(fmt::format(
        "No browser reachable at {}:{}. Start it with --remote-debugging-port, or pick a managed browser profile.",
        config.host, config.port));
  if (config.launch->executable.empty()) return fail("No browser executable is configured for this profile.");
  std::error_code ec;
  fsys::create_directories(config.launch->user_data_dir, ec);
  // No --remote-allow-origins: our client sends no Origin, and allowing every origin would let any web page
  // open the debug socket and take the browser over.
  const std::vector<std::string> argv = {
      config.launch->executable,
      fmt::format("--remote-debugging-port={}", config.port),
      fmt::format("--user-data-dir={}", config.launch->user_data_dir),
      "--no-first-run",
      "--no-default-browser-check",
      "--start-maximized",
      "--new-window",
      "about:blank"};
  if (auto started = spawn_detached(argv); !started) return started;
  // Polls until the browser answers or the start bound passes: a browser starting on a loaded machine may
  // take many seconds to open its port and more to answer on it.
  const auto deadline = std::chrono::steady_clock::now() + kBrowserStartWait;
  // Each probe may itself wait for an answer, so the last one can end after the deadline.
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (debug_port_get("/json/version")) {
      // Gives the browser a moment to settle after its first answer, before callers connect.
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      return {};
    }
  }
  return fail(fmt::format("The browser did not become reachable on the debug port {}:{} (waited {} s for it to start)",
                          config.host, config.port,
                          std::chrono::duration_cast<std::chrono::seconds>(kBrowserStartWait).count()));
}

}  // namespace varnok::browser
