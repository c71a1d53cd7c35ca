// varnok-harness [--port N] [--dialogs JSON] [--system-opener]
// Serves the embedded web application with the real dispatcher and plug-ins over loopback HTTP and
// WebSocket, so that a browser (Playwright in Chromium) can drive the whole application. A test tool only:
// the product binary never starts it.
//
// Every request must carry the per-launch token (query "token" once, then the cookie it sets), name this
// server in Host, and come from this server's origin when it says one. Each served page gets a ticket for
// its WebSocket that fixes its window label: "overlay" for overlay.html, "main" for every other page.
// Test endpoints: POST /__varnok/test/dialogs (a JSON list of answers for the next file dialogs),
// GET /__varnok/test/log (the dialogs shown and the addresses handed to the opener).
// On start it prints one JSON line: {"url", "origin", "token", "port"}.
// Boost 1.74's coroutine support uses std::exchange without including <utility>: it must come first.
// clang-format off
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
// clang-format on

#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "core/args.hpp"
#include "core/json_read.hpp"
#include "dispatch.hpp"
#include "scripted.hpp"
#include "shell/core.hpp"
#include "shell/page_script.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace varnok::harness {
namespace {

// The name under which the token is both set and read back.
constexpr std::string_view kCookie = "varnok_harness";

// Two digits for each byte, high half first: 0xa7 becomes "a7", so 24 bytes give 48 characters.
std::string random_hex(std::size_t bytes) {
  std::random_device rd;
  std::string out;
  static constexpr char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto b = static_cast<unsigned>(rd()) & 0xffu;
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Gathers the differences over the full length instead of stopping at the first one, so for equal
// lengths the work does not depend on where the texts differ. An absent token arrives as an empty
// string and fails on length.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Takes the first pair with the name and returns its text without percent-decoding, which suffices
// for the hex tokens and tickets. For "/index.html?token=ab&x=1", "token" gives "ab". A missing
// parameter and an empty one both give "".
std::string query_param(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return "";
}

// Pairs are split at semicolons and the spaces before a name are skipped, so "a=1;
// varnok_harness=ff" gives "ff" for the second name.
std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    const auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    header = header.substr(semi + 1);
  }
  return "";
}

// The test endpoints' JSON, under the same nesting limit as the bridge; a discarded value when it fails.
Json test_json(std::string_view text) {
  auto parsed = parse_call_json(text);
  // A discarded value is not an array, so the callers' is_array check covers unreadable text as
  // well.
  return parsed ? args_detail::to_sorted(*parsed) : Json(Json::value_t::discarded);
}

// Without a question mark, find returns npos and the whole target is the path.
std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

// State shared by the connections, which hold it by reference, so it must outlive the I/O loop.
// The log is declared ahead of the dialogs and the recorder because both are constructed from it.
struct Harness {
  shell::AppConfig config;
  shell::ShellCore core;
  ActivityLog log;
  ScriptedDialogs dialogs{log};
  RecordingLauncher recorder{log};
  shell::SystemLauncher system_launcher;
  std::string token = random_hex(24);
  // Zero until the acceptor is bound; the origin and both header checks are built from it, so it
  // must be set before a request is served.
  std::uint16_t port = 0;
  std::mutex mutex;
  std::map<std::string, std::string> tickets;  // ticket -> window label

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  // The port is part of the comparison, so a bare "localhost" is refused.
  bool host_ok(std::string_view host) const {
    return host == "127.0.0.1:" + std::to_string(port) || host == "localhost:" + std::to_string(port);
  }
  bool origin_ok(std::string_view origin_header) const {
    return origin_header == origin() || origin_header == "http://localhost:" + std::to_string(port);
  }
  // A ticket stays in the map once issued, since the page uses the same one twice: for its start
  // script and then for its WebSocket.
  std::string new_ticket(std::string label) {
    std::lock_guard lock(mutex);
    std::string t = random_hex(16);
    tickets.emplace(t, std::move(label));
    return t;
  }
  std::optional<std::string> label_of(const std::string& ticket) {
    std::lock_guard lock(mutex);
    auto it = tickets.find(ticket);
    if (it == tickets.end()) return std::nullopt;
    return it->second;
  }
};

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response make_response(const Request& req, http::status status, std::string body, std::string type) {
  Response res{status, req.version()};
  res.set(http::field::server, "varnok-harness");
  res.set(http::field::content_type, type);
  // Pages carry a fresh ticket in their HTML, so a stored copy must not be used again.
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Content-Security-Policy", std::string(shell::kContentSecurityPolicy));
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  // Sets the length header from the body, so it has to follow the assignment above.
  res.prepare_payload();
  return res;
}

// One page's WebSocket: calls in, answers and events out. Writes are queued on the connection's strand.
class PageSocket : public std::enable_shared_from_this<PageSocket> {
 public:
  PageSocket(websocket::stream<beast::tcp_stream> ws, Harness& h, std::string label)
      : ws_(std::move(ws)), h_(h), label_(std::move(label)) {}

  // Registers the page only after the handshake, so no event is sent on a socket that is not yet
  // open. A failed handshake throws to the caller with nothing to unregister. The object must
  // already be owned by a shared_ptr.
  asio::awaitable<void> run(Request req) {
    // The application's bridge sets no limit on a call's size (a file's bytes travel as a list of numbers).
    ws_.read_message_max(0);
    co_await ws_.async_accept(req, asio::use_awaitable);
    auto self = shared_from_this();
    // The event callback holds only a weak reference, so a registered page does not keep its own
    // socket alive; events for a socket that is gone are dropped.
    std::weak_ptr<PageSocket> weak = self;
    page_ = h_.core.events().add_page(label_, [weak](std::uint32_t handler, const std::string& event_json) {
      if (auto s = weak.lock())
        s->send("{\"type\":\"event\",\"handler\":" + std::to_string(handler) + ",\"event\":" + event_json +
                "}");
    });
    // The loop has no other exit than an exception: a closed connection makes the read throw, and
    // control then reaches remove_page.
    try {
      for (;;) {
        beast::flat_buffer buffer;
        co_await ws_.async_read(buffer, asio::use_awaitable);
        handle(beast::buffers_to_string(buffer.data()));
      }
    } catch (const std::exception&) {
    }
    h_.core.events().remove_page(page_);
  }

 private:
  void handle(const std::string& text) {
    auto parsed = parse_call_json(text);
    // Text that is not a JSON object gets no answer, as there is no id to answer to.
    if (!parsed || !parsed->is_object()) return;
    const auto id = parsed->value("id", std::int64_t{0});
    const std::string message = parsed->value("message", std::string{});
    std::weak_ptr<PageSocket> weak = shared_from_this();
    // The answer may come after the page has left, in which case it is dropped. The outcome is
    // already JSON and goes in unquoted: id 7 with value 3 gives {"id":7,"ok":true,"value":3}.
    h_.core.call_message(shell::Caller{label_, page_}, message, [weak, id](Outcome outcome) {
      if (auto s = weak.lock())
        s->send("{\"id\":" + std::to_string(id) +
                ",\"ok\":" + (outcome.ok ? "true,\"value\":" : "false,\"error\":") + outcome.json + "}");
    });
  }

  // Any thread: the frame is queued and written on the socket's executor.
  void send(std::string frame) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
      self->queue_.push_back(std::move(frame));
      // A size of one means that no write was under way. Otherwise the completion handler of the
      // current write picks this frame up; a WebSocket stream allows only one write at a time.
      if (self->queue_.size() == 1) self->write_next();
    });
  }

  void write_next() {
    ws_.text(true);
    // The buffer only points at the front frame, which therefore stays queued until the write
    // completes. Adding to the back of a deque leaves that frame in place.
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      // After an error the failed frame stays at the front, so later frames find a
                      // non-empty queue and start no write on the broken socket.
                      if (ec) return;
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->write_next();
                    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  Harness& h_;
  std::string label_;
  std::uint64_t page_ = 0;
  std::deque<std::string> queue_;
};

// Joins the bridge script with the boot call that tells it the window label and socket address.
// Encoding both as JSON makes them valid script literals. An unknown ticket gives "", which the
// caller turns into a refusal.
std::string page_script_for(Harness& h, const std::string& ticket) {
  const auto label = h.label_of(ticket);
  if (!label) return "";
  return std::string(shell::kPageScript) + "\n__varnokBoot({label: " + encode(Json(*label)) +
         ", transport: \"harness\", url: " + encode(Json("/__varnok/ipc?ticket=" + ticket)) + "});\n";
}

// Puts the page script first in the page's head, with a ticket naming the page's window.
std::string with_page_script(Harness& h, std::string html, const std::string& key) {
  const std::string ticket = h.new_ticket(key == "/overlay.html" ? "overlay" : "main");
  const std::string tag = "<script src=\"/__varnok/init.js?ticket=" + ticket + "\"></script>";
  auto head = html.find("<head>");
  // Only the exact text "<head>" is matched; a page without it gets the tag before everything
  // else.
  if (head == std::string::npos) return tag + html;
  // "<head>" has six characters, so the tag lands just behind it and runs before the page's own
  // scripts.
  html.insert(head + 6, tag);
  return html;
}

// Answers one connection's requests in turn until it closes, fails or becomes a WebSocket. Host,
// origin and token are checked ahead of the routes, so a new route belongs below those three
// branches.
asio::awaitable<void> serve_connection(tcp::socket socket, Harness& h) {
  beast::tcp_stream stream(std::move(socket));
  // Kept across requests, because a read may already have taken in the start of the next one.
  beast::flat_buffer buffer;
  try {
    for (;;) {
      Request req;
      // Renewed on each round, so the limit covers the wait for one request and the writing of its
      // response, not the whole connection.
      stream.expires_after(std::chrono::minutes(10));
      co_await http::async_read(stream, buffer, req, asio::use_awaitable);
      const std::string target(req.target());
      const std::string path = path_of(target);
      auto refuse = [&](http::status status, std::string why) {
        return make_response(req, status, std::move(why) + "\n", "text/plain");
      };
      std::optional<Response> res;
      const std::string query_token = query_param(target, "token");
      const std::string cookie_token = cookie_value(std::string(req[http::field::cookie]), kCookie);
      const bool token_ok = same_secret(query_token, h.token) || same_secret(cookie_token, h.token);
      if (!h.host_ok(std::string(req[http::field::host]))) {
        res = refuse(http::status::forbidden, "wrong host");
      } else if (req.count(http::field::origin) && !h.origin_ok(std::string(req[http::field::origin]))) {
        res = refuse(http::status::forbidden, "wrong origin");
      } else if (!token_ok) {
        res = refuse(http::status::forbidden, "missing or wrong token");
      } else if (websocket::is_upgrade(req)) {
        const auto label = h.label_of(query_param(target, "ticket"));
        // An Origin header is compulsory here, while ordinary requests may leave it out. The label
        // comes from the ticket, so a page cannot choose its own.
        if (path != "/__varnok/ipc" || !label || !req.count(http::field::origin)) {
          res = refuse(http::status::forbidden, "not a page connection");
        } else {
          // A page may stay silent for longer than the request limit, so the timer is switched off
          // before the stream changes hands.
          stream.expires_never();
          auto page = std::make_shared<PageSocket>(websocket::stream<beast::tcp_stream>(std::move(stream)), h,
                                                   *label);
          co_await page->run(std::move(req));
          // The stream has been moved into the page socket, so neither the response code nor the
          // shutdown below may touch it.
          co_return;
        }
      } else if (path == "/__varnok/init.js") {
        const std::string script = page_script_for(h, query_param(target, "ticket"));
        res = script.empty() ? refuse(http::status::forbidden, "unknown ticket")
                             : make_response(req, http::status::ok, script, "text/javascript");
      } else if (path == "/__varnok/test/dialogs" && req.method() == http::verb::post) {
        Json answers = test_json(req.body());
        if (!answers.is_array()) {
          res = refuse(http::status::bad_request, "expected a JSON list of answers");
        } else {
          // Answers are added to those still waiting rather than replacing them.
          for (auto& a : answers) h.dialogs.push(a);
          res = make_response(req, http::status::ok, "{}", "application/json");
        }
      } else if (path == "/__varnok/test/log") {
        res = make_response(req, http::status::ok, h.log.snapshot().dump(), "application/json");
      } else if (req.method() != http::verb::get && req.method() != http::verb::head) {
        res = refuse(http::status::method_not_allowed, "method not allowed");
      } else if (auto asset = shell::serve_asset(*h.config.assets, target)) {
        // Only HTML gets the start script. Each time a page is served it receives a new ticket, so
        // two tabs of the same page hold different ones.
        std::string body = asset->content_type == "text/html"
                               ? with_page_script(h, std::move(asset->bytes), asset->key)
                               : std::move(asset->bytes);
        res = make_response(req, http::status::ok, std::move(body), asset->content_type);
      } else {
        res = refuse(http::status::not_found, "no asset");
      }
      // The first address carries the token in its query; the cookie then covers the scripts,
      // images and socket that the page requests without it.
      if (!query_token.empty() && token_ok)
        res->set(http::field::set_cookie,
                 std::string(kCookie) + "=" + h.token + "; Path=/; HttpOnly; SameSite=Strict");
      const bool keep = res->keep_alive();
      co_await http::async_write(stream, *res, asio::use_awaitable);
      if (!keep) break;
    }
  } catch (const std::exception&) {
  }
  beast::error_code ec;
  // The peer may have closed first, so the error is ignored.
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, Harness& h) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    // Each connection runs as its own coroutine, so a slow one does not hold up the next accept.
    asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket), h), asio::detached);
  }
}

}  // namespace
}  // namespace varnok::harness

int main(int argc, char** argv) {
  using namespace varnok;
  // Port 0 lets the system pick a free port, which is read back from the acceptor below.
  std::uint16_t port = 0;
  bool system_opener = false;
  Json initial_answers = Json::array();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that lacks its value fails this test and ends in the usage message with exit code
    // 2.
    if (arg == "--port" && i + 1 < argc) {
      port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
    } else if (arg == "--dialogs" && i + 1 < argc) {
      initial_answers = harness::test_json(argv[++i]);
      if (!initial_answers.is_array()) {
        std::cerr << "varnok-harness: --dialogs takes a JSON list\n";
        return 2;
      }
    } else if (arg == "--system-opener") {
      system_opener = true;
    } else {
      std::cerr << "usage: varnok-harness [--port N] [--dialogs JSON] [--system-opener]\n";
      return 2;
    }
  }

  auto h = std::make_unique<harness::Harness>();
  h->config = shell::build_app_config();
  for (auto& plugin : shell::product_plugins()) h->core.add_plugin(std::move(plugin));
  h->core.set_command_handler(&dispatch);
  // The two launchers are different classes, so the casts give the conditional a common type.
  // Without --system-opener, addresses are only recorded.
  h->core.start(h->config, h->dialogs,
                system_opener ? static_cast<shell::Launcher&>(h->system_launcher)
                              : static_cast<shell::Launcher&>(h->recorder));
  for (auto& a : initial_answers) h->dialogs.push(a);

  // A single thread runs this context, so connection coroutines and page queues need no locks
  // between them. Other threads must hand their work over by posting it.
  asio::io_context io(1);
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // Needed before the line below is printed, as origin() uses the port.
  h->port = acceptor.local_endpoint().port();
  Json ready = {{"url", h->origin() + "/index.html?token=" + h->token},
                {"origin", h->origin()},
                {"token", h->token},
                {"port", h->port}};
  // The acceptor is already listening, so a client may connect as soon as it reads this line; endl
  // flushes it through a pipe at once.
  std::cout << ready.dump() << std::endl;
  asio::co_spawn(io, harness::accept_loop(acceptor, *h), asio::detached);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  // Stopping makes run() return with the open connections still suspended.
  signals.async_wait([&](beast::error_code, int) { io.stop(); });
  io.run();
  h->core.flush();
  std::fflush(stdout);
  // Ends the process without running destructors, so the core and the output are flushed by hand
  // first.
  std::_Exit(0);
}
