#pragma once
// Local peers for the browser tests: a fixture web server and a scriptable DevTools WebSocket server.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace varnok::testing {

struct Page {
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::string> headers;  // extra header lines
};

class FixtureServer {
 public:
  explicit FixtureServer(std::map<std::string, Page> pages);
  ~FixtureServer();
  unsigned short port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  unsigned short port_ = 0;
};

// One WebSocket client at a time; `on_request` answers each request the client sends.
class MockDevTools {
 public:
  struct Peer {
    std::function<void(const std::string&)> text;
    std::function<void(const std::string&)> binary;
    std::function<void()> close;
  };
  using Handler = std::function<void(const Json& request, Peer& peer)>;
  explicit MockDevTools(Handler on_request);
  ~MockDevTools();
  std::string ws_url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/browser/test"; }
  std::vector<Json> requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  unsigned short port_ = 0;
};

unsigned short free_tcp_port();

}  // namespace varnok::testing
