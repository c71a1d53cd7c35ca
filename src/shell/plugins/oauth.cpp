// OAuth loopback listener: a one-shot HTTP listener on 127.0.0.1. The first request that reads as an HTTP
// request (and, when the sign-in gave them, has its path and state) is answered with the configured page
// and its URL on the listener's own address is emitted as "oauth://url"; a request for another path or
// state is answered 404 and ignored, one that cannot be read gives "oauth://invalid-url", and either way
// the listener keeps waiting. One thread per listener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "platform/os_error.hpp"
#include "shell/events.hpp"
#include "shell/plugin.hpp"

namespace varnok::shell {
namespace {

struct OAuthConfig {
  std::optional<std::vector<std::uint16_t>> ports;
  std::optional<std::string> response;
  // The sign-in's redirect path and state: any other request is not the provider's redirect.
  std::optional<std::string> path;
  std::optional<std::string> state;
  static constexpr std::string_view record_name = "OauthConfig";
  static constexpr std::size_t min_array_len = 0;
  static constexpr auto fields() {
    return std::tuple{field("ports", &OAuthConfig::ports), field("response", &OAuthConfig::response),
                      field("path", &OAuthConfig::path), field("state", &OAuthConfig::state)};
  }
};
struct StartArgs {
  std::optional<OAuthConfig> config;
  static constexpr auto params() { return std::tuple{field("config", &StartArgs::config)}; }
};
struct CancelArgs {
  std::uint16_t port = 0;
  static constexpr auto params() { return std::tuple{field("port", &CancelArgs::port)}; }
};

constexpr std::string_view kDefaultResponse =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Varnok</title></head>"
    "<body>You can close this window now.</body></html>";

// Reads the request head (up to the blank line); absent when the peer sends no HTTP request in time.
std::optional<std::string> read_head(int fd) {
  std::string head;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  if (head.empty()) return std::nullopt;
  return head;
}

// The request target of a request head (a path with its query).
std::optional<std::string> request_target(const std::string& head, std::string& why) {
  const std::string line = head.substr(0, head.find("\r\n"));
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos || !line.substr(sp2 + 1).starts_with("HTTP/")) {
    why = "the request is not an HTTP request";
    return std::nullopt;
  }
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (target.empty() || target.front() != '/') {
    why = "the request target is not a path: " + target;
    return std::nullopt;
  }
  return target;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

// Whether the target is the sign-in's redirect: its path, and its "state" query value, when they are known.
bool is_expected_redirect(const std::string& target, const std::optional<std::string>& path,
                          const std::optional<std::string>& state) {
  const auto q = target.find('?');
  const std::string_view own_path = std::string_view(target).substr(0, q);
  if (path && percent_decoded(own_path) != *path) return false;
  if (!state) return true;
  std::string_view query = q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1);
  query = query.substr(0, query.find('#'));
  std::optional<std::string> found;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (percent_decoded(pair.substr(0, eq)) == "state") {
      // A repeated state is not a redirect any provider sends.
      if (found) return false;
      found = eq == std::string_view::npos ? std::string() : percent_decoded(pair.substr(eq + 1));
    }
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return found && *found == *state;
}

void send_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

class Listener {
 public:
  Listener(int socket_fd, std::uint16_t port, const OAuthConfig& cfg, EventBus& events)
      : fd_(socket_fd),
        port_(port),
        response_(cfg.response.value_or(std::string(kDefaultResponse))),
        path_(cfg.path),
        state_(cfg.state),
        events_(events),
        wake_(eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~Listener() {
    stop();
    thread_.join();
    close(wake_);
  }
  void stop() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
  }

 private:
  // The socket closes when serving ends, so the port is free again before the listener is cancelled.
  void serve() {
    serve_until_done();
    close(fd_);
  }

  void serve_until_done() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string why;
      auto head = read_head(client);
      std::optional<std::string> target = head ? request_target(*head, why) : std::nullopt;
      if (!head) why = "the connection sent no request";
      if (target && !is_expected_redirect(*target, path_, state_)) {
        send_all(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        close(client);
        continue;
      }
      if (target) {
        send_all(client, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             std::to_string(response_.size()) + "\r\nConnection: close\r\n\r\n" + response_);
        close(client);
        // The address is the listener's own: a caller's Host header must not choose where the code seems to come from.
        events_.emit("oauth://url", encode(Json("http://127.0.0.1:" + std::to_string(port_) + *target)));
        return;  // one-shot
      }
      send_all(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      close(client);
      events_.emit("oauth://invalid-url", encode(Json(why)));
    }
  }

  int fd_;
  std::uint16_t port_;
  std::string response_;
  std::optional<std::string> path_;
  std::optional<std::string> state_;
  EventBus& events_;
  int wake_;
  std::thread thread_;
};

// A listening socket on 127.0.0.1:port (0: any free port); the bound port, or the system's error.
std::optional<int> bind_loopback(std::uint16_t port, std::uint16_t& bound, int& error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    error = errno;
    close(fd);
    return std::nullopt;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  bound = ntohs(addr.sin_port);
  return fd;
}

class OAuthPlugin : public Plugin {
 public:
  std::string_view name() const override { return "oauth"; }

  bool handle(PluginCall& call) override {
    if (call.command == "start") {
      StartArgs a;
      if (!read_plugin_args(call, a)) return true;
      const OAuthConfig cfg = a.config.value_or(OAuthConfig{});
      std::vector<std::uint16_t> ports = cfg.ports.value_or(std::vector<std::uint16_t>{});
      if (ports.empty()) ports.push_back(0);
      int error = 0;
      for (auto port : ports) {
        std::uint16_t bound = 0;
        if (auto fd = bind_loopback(port, bound, error)) {
          std::lock_guard lock(mutex_);
          listeners_[bound] = std::make_unique<Listener>(*fd, bound, cfg, *context_.events);
          answer(call, bound);
          return true;
        }
      }
      answer_error(call, "Failed to start the OAuth listener: " + os_error_detail(error));
      return true;
    }
    if (call.command == "cancel") {
      CancelArgs a;
      if (!read_plugin_args(call, a)) return true;
      std::unique_ptr<Listener> stopping;
      {
        std::lock_guard lock(mutex_);
        auto it = listeners_.find(a.port);
        if (it == listeners_.end()) {
          answer_error(call, "No OAuth listener on port " + std::to_string(a.port));
          return true;
        }
        stopping = std::move(it->second);
        listeners_.erase(it);
      }
      stopping.reset();
      answer(call, nullptr);
      return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::map<std::uint16_t, std::unique_ptr<Listener>> listeners_;
};

}  // namespace

std::unique_ptr<Plugin> make_oauth_plugin() { return std::make_unique<OAuthPlugin>(); }

}  // namespace varnok::shell
