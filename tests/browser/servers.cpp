/*
 * Runs loopback servers inside the test process: an HTTP server that hands out fixed pages, and a
 * WebSocket peer whose answers come from the test's own callback. Each binds port 0, reads back
 * the port it was given and starts a thread that accepts clients. To stop, a destructor sets
 * `stopping`, makes one connection to wake the blocked accept, and joins the thread. The callback
 * runs on the mock's thread, so whatever it shares with the test needs its own protection.
 */
#include "browser/servers.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace varnok::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// The acceptor closes on return, so the port is merely unused at that moment and is not reserved
// for the caller.
unsigned short free_tcp_port() {
  asio::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

struct FixtureServer::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::map<std::string, Page> pages;
  std::thread thread;
  std::atomic<bool> stopping{false};

  void serve(tcp::socket socket) {
    beast::error_code ec;
    std::string data;
    char buf[4096];
    // Reads up to the blank line that ends the header, which may arrive in pieces. A request body
    // is not looked at.
    while (data.find("\r\n\r\n") == std::string::npos) {
      const std::size_t n = socket.read_some(asio::buffer(buf), ec);
      if (ec) return;
      data.append(buf, n);
    }
    // From `GET /a?x=1 HTTP/1.1` the two spaces cut out `/a?x=1`, and dropping the query leaves
    // `/a`, the key into `pages`.
    const auto sp1 = data.find(' '), sp2 = data.find(' ', sp1 + 1);
    std::string path = data.substr(sp1 + 1, sp2 - sp1 - 1);
    path = path.substr(0, path.find('?'));
    const auto it = pages.find(path);
    std::string response;
    if (it == pages.end()) {
      response = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
    } else {
      response = "HTTP/1.1 200 OK\r\nContent-Type: " + it->second.content_type +
                 "\r\nContent-Length: " + std::to_string(it->second.body.size()) + "\r\nConnection: close\r\n";
      for (const auto& h : it->second.headers) response += h + "\r\n";
      response += "\r\n" + it->second.body;
    }
    asio::write(socket, asio::buffer(response), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

FixtureServer::FixtureServer(std::map<std::string, Page> pages) : impl_(std::make_unique<Impl>()) {
  // The pages are in place before the thread starts and are only read afterwards, so they need no
  // lock.
  impl_->pages = std::move(pages);
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->thread = std::thread([impl = impl_.get()] {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(impl->ioc);
      impl->acceptor.accept(socket, ec);
      if (impl->stopping || ec) return;
      // Each connection gets its own thread, so a client that connects and sends nothing does not
      // hold up the others.
      std::thread([impl, s = std::move(socket)]() mutable { impl->serve(std::move(s)); }).detach();
    }
  });
}

FixtureServer::~FixtureServer() {
  // Has to come before the connection below: the accept loop checks the flag right after waking,
  // and would otherwise serve that connection and wait again.
  impl_->stopping = true;
  beast::error_code ec;
  {
    asio::io_context ioc;
    tcp::socket poke(ioc);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
  impl_->thread.join();
}

struct MockDevTools::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  Handler handler;
  std::mutex mutex;
  std::vector<Json> requests;
  std::thread thread;
  std::atomic<bool> stopping{false};
};

MockDevTools::MockDevTools(Handler on_request) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(on_request);
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->thread = std::thread([impl = impl_.get()] {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(impl->ioc);
      impl->acceptor.accept(socket, ec);
      if (impl->stopping || ec) return;
      beast::websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept(ec);
      if (ec) continue;
      bool closed = false;
      Peer peer;
      // The callbacks refer to locals of this round of the loop, so a handler must not keep its
      // `Peer` beyond the connection.
      peer.text = [&](const std::string& t) {
        ws.text(true);
        ws.write(asio::buffer(t), ec);
      };
      peer.binary = [&](const std::string& t) {
        ws.binary(true);
        ws.write(asio::buffer(t), ec);
      };
      peer.close = [&] {
        ws.close(beast::websocket::close_code::normal, ec);
        closed = true;
      };
      while (!closed) {
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
        if (ec) break;
        // Parsing is told not to throw, because an exception leaving this thread would end the
        // whole test process.
        Json request = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        {
          std::lock_guard lock(impl->mutex);
          // Recorded before the handler answers, so a test that has received an answer also finds
          // its request in the list.
          impl->requests.push_back(request);
        }
        impl->handler(request, peer);
      }
    }
  });
}

MockDevTools::~MockDevTools() {
  impl_->stopping = true;
  beast::error_code ec;
  {
    asio::io_context ioc;
    tcp::socket poke(ioc);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
  impl_->thread.join();
}

std::vector<Json> MockDevTools::requests() {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace varnok::testing
