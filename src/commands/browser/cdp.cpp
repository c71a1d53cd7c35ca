/*
 * Drives a browser through its DevTools WebSocket. connect_cdp asks the debug port for the socket
 * address, checks and opens it, then initialise_connection picks a tab and attaches to it. From
 * then on cdp_send writes one request and reads messages until the answer with the same id
 * arrives, passing events met on the way to apply_event. That function keeps the tabs, sessions,
 * dialog, downloads and running requests in CdpConnection up to date, so this state moves on while
 * a request is being answered, not in the background.
 */
#include "commands/browser/cdp.hpp"

#include <algorithm>
#include <charconv>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "commands/browser/profile.hpp"
#include "platform/os_error.hpp"

namespace varnok::browser {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

struct WsUrl {
  std::string host;  // without brackets
  std::uint16_t port = 80;
  std::string target = "/";
};

std::optional<WsUrl> parse_ws_url(const std::string& url) {
  if (!url.starts_with("ws://")) return std::nullopt;
  std::string rest = url.substr(5);
  const auto slash = rest.find('/');
  WsUrl out;
  if (slash != std::string::npos) out.target = rest.substr(slash);
  // Without a slash the position is npos, and substr then takes the whole rest as the authority.
  std::string authority = rest.substr(0, slash);
  std::string port_text;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    out.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      // After the closing bracket a colon is the one thing allowed, so [::1]9222 is refused.
      if (authority[close + 1] != ':') return std::nullopt;
      port_text = authority.substr(close + 2);
    }
  } else {
    const auto colon = authority.find(':');
    out.host = authority.substr(0, colon);
    if (colon != std::string::npos) port_text = authority.substr(colon + 1);
  }
  if (out.host.empty()) return std::nullopt;
  // A colon with nothing after it leaves the default port 80 in place.
  if (!port_text.empty()) {
    // Parsing into sixteen bits fails above 65535, and the pointer test refuses trailing
    // characters, as in 9222x.
    const auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), out.port);
    if (ec != std::errc() || ptr != port_text.data() + port_text.size()) return std::nullopt;
  }
  return out;
}

// Turns a socket or WebSocket error into the line a caller sees. System errors are worded from
// their number; the rest use the library's own message.
std::string io_text(const beast::error_code& ec) {
  // A peer that goes away without a closing handshake shows up as either of these two errors,
  // depending on the layer that notices, and both get the same sentence.
  if (ec == asio::error::eof || ec == beast::http::error::end_of_stream)
    return "WebSocket protocol error: Connection reset without closing handshake";
  if (ec.category() == asio::error::get_system_category() || ec.category() == std::system_category())
    return "IO error: " + os_error_detail(ec.value());
  if (ec == asio::error::operation_aborted) return "IO error: " + os_error_detail(ECANCELED);
  return "WebSocket protocol error: " + ec.message();
}

}  // namespace

// Makes the asynchronous WebSocket usable as blocking calls with a time limit: run starts one step
// and drives the io_context on the calling thread until the step ends. The io_context is declared
// before the stream because the stream is built on it and must be destroyed first.
class WsClient {
 public:
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  beast::flat_buffer buffer;

  // Runs one asynchronous step to its end or until the time passes; a step cut short is cancelled.
  template <class Start>
  beast::error_code run(Start start, std::chrono::milliseconds timeout, bool& timed_out) {
    bool done = false;
    beast::error_code result;
    // The handler writes to locals of this call by reference, so run must not return before the
    // handler has been called. The extra parameters swallow results such as a byte count.
    start([&](beast::error_code ec, auto&&...) {
      result = ec;
      done = true;
    });
    // An io_context that ran out of work stays stopped, and without a restart the next run_for
    // would return at once.
    ioc.restart();
    ioc.run_for(timeout);
    timed_out = false;
    if (!done) {
      timed_out = true;
      beast::error_code ignored;
      // Cancelling makes the pending step finish with an error, and the run below lets its handler
      // fire while the locals still exist. Callers must test timed_out before the error code,
      // since a cancelled step also returns one.
      beast::get_lowest_layer(ws).cancel(ignored);
      ioc.restart();
      ioc.run();
    }
    return result;
  }

  // Closes the socket without a WebSocket closing handshake, so destroying a connection does not
  // wait for the browser.
  ~WsClient() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
  }
};

// The connection owns a WsClient, whose full type exists from here on, so its constructor and
// destructor are defined after that class.
CdpConnection::CdpConnection() = default;
CdpConnection::~CdpConnection() = default;

// One session for the whole process, made on the first call and shared by every caller.
BrowserSession& browser_session() {
  static BrowserSession value;
  return value;
}

// Gives the address to connect to, or refuses it when the host is not loopback. Browsers may
// report a socket without its port; then the host and port that were actually asked are put in.
Result<std::string> browser_socket_url(const std::string& reported, const std::string& host, std::uint16_t port) {
  std::string url = reported;
  if (url.size() >= 15 && url.starts_with("ws://127.0.0.1/"))
    url = fmt::format("ws://{}:{}/{}", host, port, url.substr(15));
  const auto parsed = parse_ws_url(url);
  // Only a debug socket on this machine is ours to drive.
  if (!parsed || !is_loopback_host(parsed->host))
    return fail(fmt::format("Refusing a browser debug socket that is not on this machine: {}", url));
  return url;
}

// Connects and performs the WebSocket handshake, following redirects. Each round builds a fresh
// connection and repeats the loopback test, so a redirect cannot lead to another machine.
// Connecting and the handshake have 10 seconds each, not 10 in total.
Result<std::unique_ptr<CdpConnection>> open_cdp_socket(const std::string& ws_url, const CdpTimeouts& timeouts) {
  std::string url = ws_url;
  constexpr auto handshake_timeout = std::chrono::seconds(10);
  for (int redirects = 0;; ++redirects) {
    const auto parsed = parse_ws_url(url);
    if (!parsed) return fail(fmt::format("URL error: unsupported WebSocket address {}", url));
    if (!is_loopback_host(parsed->host))
      return fail(fmt::format("Refusing a browser debug socket that is not on this machine: {}", url));
    auto conn = std::make_unique<CdpConnection>();
    conn->timeouts = timeouts;
    conn->socket = std::make_unique<WsClient>();
    auto& client = *conn->socket;
    tcp::resolver resolver(client.ioc);
    beast::error_code ec;
    const auto endpoints = resolver.resolve(parsed->host, std::to_string(parsed->port), ec);
    if (ec) return fail(io_text(ec));
    bool timed_out = false;
    ec = client.run([&](auto handler) { asio::async_connect(beast::get_lowest_layer(client.ws), endpoints,
                                                            [h = std::move(handler)](beast::error_code e, const tcp::endpoint&) mutable { h(e); }); },
                    handshake_timeout, timed_out);
    if (timed_out) return fail("IO error: " + os_error_detail(ETIMEDOUT));
    if (ec) return fail(io_text(ec));
    // Sends small requests at once instead of letting TCP gather them. A failure here is harmless
    // to the flow, as the handshake overwrites ec.
    beast::get_lowest_layer(client.ws).set_option(tcp::no_delay(true), ec);
    client.ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(beast::http::field::user_agent, "varnok");
    }));
    // An answer arrives as one message, and large ones would exceed the library's default limit; a
    // message above 256 MiB makes the read fail.
    client.ws.read_message_max(256u * 1024 * 1024);
    websocket::response_type response;
    const bool bracketed = parsed->host.find(':') != std::string::npos;
    // parse_ws_url took the brackets off an IPv6 host, and the Host header needs them back: ::1
    // with port 9222 becomes [::1]:9222.
    const std::string host_header =
        fmt::format("{}{}{}:{}", bracketed ? "[" : "", parsed->host, bracketed ? "]" : "", parsed->port);
    ec = client.run([&](auto handler) { client.ws.async_handshake(response, host_header, parsed->target, std::move(handler)); },
                    handshake_timeout, timed_out);
    if (timed_out) return fail("IO error: " + os_error_detail(ETIMEDOUT));
    if (!ec) return conn;
    const unsigned status = response.result_int();
    if (status >= 300 && status < 400 && redirects < 3 && response.count(beast::http::field::location)) {
      url = std::string(response[beast::http::field::location]);
      continue;
    }
    if (status != 0 && status != 101) return fail(fmt::format("HTTP error: {} {}", status, std::string(response.reason())));
    return fail(io_text(ec));
  }
}

namespace {

// While a dialog is open its page runs no script and answers nothing else: a request to that page fails at
// once instead of waiting out the read time.
bool blocked_by_dialog(const CdpConnection& conn, const std::string& method, const std::optional<std::string>& session) {
  // The request that answers the dialog must pass, or the dialog could not be closed. Requests
  // without a session and those for other tabs pass too, since the dialog holds up its own page
  // alone.
  return conn.open_dialog && method != "Page.handleJavaScriptDialog" && session && *session == conn.open_dialog->session_id;
}

// Shortens text without splitting a UTF-8 character, by stepping back from the cut while it falls
// on a continuation byte. In "aéb" the é takes bytes 1 and 2, so a limit of 2 gives "a…". The
// ellipsis comes on top of max_bytes.
std::string clip(const std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "…";
}

// A read that ran out of time, as a sentence; "timeout" keeps it a lost connection for the session frame.
std::string silent_browser_line(std::chrono::milliseconds waited) {
  return fmt::format("The browser sent nothing for {:.1f} s (read timeout); the page may be busy or stuck",
                     static_cast<double>(waited.count()) / 1000.0);
}

}  // namespace

// Tells the caller which dialog is open and how to answer it. The sentences promise how other
// browser commands treat the dialog, so they have to change along with that behaviour.
std::string dialog_line(const JsDialog& d) {
  const std::string kind = d.type.empty() ? "alert" : d.type;
  if (kind == "alert")
    return fmt::format("The page is showing a JavaScript alert: \"{}\". Press \"Enter\" (browser_key) to dismiss it; any other browser command dismisses it first.", clip(d.message, 300));
  if (kind == "beforeunload")
    return fmt::format("The page asks before it is left (a beforeunload dialog: \"{}\"). Press \"Enter\" (browser_key) to leave it or \"Escape\" to stay; any other browser command stays on it.", clip(d.message, 300));
  return fmt::format("The page is showing a JavaScript {} dialog: \"{}\". Press \"Enter\" (browser_key) for OK or \"Escape\" for Cancel; any other browser command answers it with Cancel first.", kind, clip(d.message, 300));
}

// Presses OK or Cancel on the open dialog and returns a sentence about it, or an empty string when
// no dialog is open.
Result<std::string> answer_open_dialog(CdpConnection& conn, bool accept) {
  if (!conn.open_dialog) return std::string();
  // Copied because cdp_send may apply the closing event, which resets open_dialog before the
  // fields are used below.
  const JsDialog dialog = *conn.open_dialog;
  Json params = {{"accept", accept}};
  // An accepted prompt returns its default text, as if OK were pressed without typing; other
  // dialogs take no text.
  if (accept && dialog.type == "prompt") params["promptText"] = dialog.default_prompt;
  auto done = cdp_send(conn, "Page.handleJavaScriptDialog", std::move(params), dialog.session_id);
  // The page may have closed the dialog itself meanwhile; either way it is no longer open.
  conn.open_dialog.reset();
  // The browser's complaint that no dialog is showing counts as success, because the dialog is
  // gone as wanted.
  if (!done && done.error().line.find("No dialog is showing") == std::string::npos) return std::unexpected(done.error());
  const std::string kind = dialog.type.empty() ? "alert" : dialog.type;
  return fmt::format("Answered the page's {} \"{}\" with {}.", kind, clip(dialog.message, 120), accept ? "OK" : "Cancel");
}

// Sends one request and blocks until its answer, an error or a time limit. Answers to other ids
// are dropped and events are applied on the way, so any call may change the active tab, the
// sessions or the open dialog. Callers should copy what they need from the connection beforehand.
Result<Json> cdp_send(CdpConnection& conn, const std::string& method, Json params, std::optional<std::string> session_id) {
  if (blocked_by_dialog(conn, method, session_id)) return fail(dialog_line(*conn.open_dialog));
  // Kept for the dialog test in the loop, since session_id is moved into the request below.
  const std::optional<std::string> sent_to = session_id;
  auto& client = *conn.socket;
  // Ids go up with each request, so a late answer to one that was given up on cannot be taken for
  // this one's.
  const std::uint64_t id = ++conn.last_id;
  Json request = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (session_id) request["sessionId"] = std::move(*session_id);
  const std::string text = encode(request);
  bool timed_out = false;
  client.ws.text(true);
  auto ec = client.run([&](auto handler) { client.ws.async_write(asio::buffer(text), std::move(handler)); },
                       conn.timeouts.read, timed_out);
  if (timed_out) return fail(silent_browser_line(conn.timeouts.read));
  if (ec) {
    if (ec == websocket::error::closed) return fail("Trying to work with closed connection");
    return fail(io_text(ec));
  }
  ++conn.requests_written;
  // Two limits work together: read bounds the silence before each message, and response bounds the
  // whole wait, so a steady stream of events cannot prolong it forever. The deadline is tested
  // between messages; with 30 s and 60 s, a read begun at 59 s may last until 89 s.
  const auto deadline = std::chrono::steady_clock::now() + conn.timeouts.response;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) return fail("CDP response timeout");
    // async_read appends to the buffer, so the previous message has to go first.
    client.buffer.clear();
    ec = client.run([&](auto handler) { client.ws.async_read(client.buffer, std::move(handler)); }, conn.timeouts.read,
                    timed_out);
    if (timed_out) return fail(silent_browser_line(conn.timeouts.read));
    if (ec == websocket::error::closed) return fail("CDP connection closed");
    if (ec) return fail(io_text(ec));
    if (!client.ws.got_text()) continue;
    const std::string body = beast::buffers_to_string(client.buffer.data());
    // With exceptions off, broken JSON gives a discarded value, which is skipped like any other
    // message that is not an object.
    Json message = Json::parse(body, nullptr, false);
    if (message.is_discarded() || !message.is_object()) continue;
    const auto found = message.find("id");
    // The id may be held as a signed or an unsigned number. The test for 0 or more comes before
    // the cast, which would turn -1 into a huge positive id.
    if (found != message.end() &&
        ((found->is_number_unsigned() && found->get<std::uint64_t>() == id) ||
         (found->is_number_integer() && !found->is_number_unsigned() && found->get<std::int64_t>() >= 0 &&
          static_cast<std::uint64_t>(found->get<std::int64_t>()) == id))) {
      if (const auto error = message.find("error"); error != message.end())
        return fail("CDP error: " + encode(*error));
      const auto result = message.find("result");
      // A successful answer without a result gives null, not an error.
      return result == message.end() ? Json(nullptr) : *result;
    }
    if (const auto m = message.find("method"); m != message.end() && m->is_string()) {
      apply_event(conn, message);
      // The awaited answer comes only once the dialog is answered: say so now.
      if (blocked_by_dialog(conn, method, sent_to)) return fail(dialog_line(*conn.open_dialog));
    }
  }
}

// Reads one target from either of two shapes: protocol messages name it targetId, the debug port's
// list names it id. Without a string id there is nothing to file it under, so it is refused; other
// missing texts become empty.
std::optional<CdpTarget> parse_target(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("targetId");
  if (id == value.end()) id = value.find("id");
  if (id == value.end() || !id->is_string()) return std::nullopt;
  auto text = [&](const char* key) {
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  CdpTarget target{id->get<std::string>(), text("title"), text("url"), text("type"), std::nullopt, std::nullopt};
  if (const auto opener = value.find("openerId"); opener != value.end() && opener->is_string())
    target.opener_id = opener->get<std::string>();
  if (const auto parent = value.find("parentFrameId"); parent != value.end() && parent->is_string())
    target.parent_frame_id = parent->get<std::string>();
  return target;
}

// Picks the tab to work in when none is chosen, or nothing when no page exists.
std::optional<std::string> best_page_target(const std::unordered_map<std::string, CdpTarget>& targets) {
  std::optional<std::string> best;
  int best_rank = -1;
  for (const auto& [id, target] : targets) {
    if (target.target_type != "page") continue;
    // An ordinary address ranks 3, an empty one 2 and about:blank 1, so a blank tab is taken when
    // there is nothing better.
    const int rank = (target.url.starts_with("about:") ? 0 : 2) + (target.url.empty() ? 0 : 1);
    // On a tie the later one wins, and an unordered_map has no fixed order, so which of two equal
    // tabs is chosen is not defined.
    if (rank >= best_rank) {
      best_rank = rank;
      best = id;
    }
  }
  return best;
}

namespace {

// Reads the session a message came through, at its top level. The sessionId inside params of the
// attach and detach events is another matter: it names the session being made or ended.
std::optional<std::string> session_of(const Json& message) {
  const auto it = message.find("sessionId");
  if (it == message.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string text_member(const Json& params, const char* key) {
  if (!params.is_object()) return {};
  const auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Brings the connection's state in line with one browser event; unknown events are ignored. The
// message must hold a string under "method", which cdp_send checks before calling.
void apply_event(CdpConnection& conn, const Json& message) {
  const std::string method = message["method"].get<std::string>();
  const Json params = message.contains("params") ? message["params"] : Json(nullptr);
  // A null to refer to when the event has no targetInfo; parse_target then gives nothing.
  const Json no_info;
  const Json& info = params.is_object() && params.contains("targetInfo") ? params["targetInfo"] : no_info;
  if (method == "Target.targetCreated") {
    auto target = parse_target(info);
    if (!target) return;
    const bool popup = target->target_type == "page" && target->opener_id == conn.active_target_id;
    // Read out before the target is moved into the map on the next line.
    const std::string id = target->target_id, url = target->url;
    conn.targets[id] = std::move(*target);
    if (popup) {
      // A popup from the active tab becomes the active one, and its opener is remembered so that
      // closing the popup can lead back to it.
      conn.previous_target_id = conn.active_target_id;
      conn.active_target_id = id;
      conn.tab_switch_note = fmt::format("AUTO_TAB_SWITCH: opened popup tab {} {}", id, url);
    }
  } else if (method == "Target.targetInfoChanged") {
    if (auto target = parse_target(info)) conn.targets[target->target_id] = std::move(*target);
  } else if (method == "Target.targetDestroyed") {
    if (!params.is_object() || !params.contains("targetId") || !params["targetId"].is_string()) return;
    const std::string id = params["targetId"].get<std::string>();
    conn.targets.erase(id);
    // The two session maps mirror each other, so both entries go, along with the request count of
    // that session.
    if (const auto s = conn.target_sessions.find(id); s != conn.target_sessions.end()) {
      conn.session_targets.erase(s->second);
      conn.inflight_requests.erase(s->second);
      conn.target_sessions.erase(s);
    }
    if (conn.active_target_id == id) {
      // The remembered tab may have been closed as well; then the best remaining page is taken, or
      // none.
      if (conn.previous_target_id && conn.targets.contains(*conn.previous_target_id)) {
        conn.active_target_id = conn.previous_target_id;
        conn.tab_switch_note = fmt::format("AUTO_TAB_SWITCH: popup closed; returned to tab {}", *conn.previous_target_id);
      } else {
        conn.active_target_id = best_page_target(conn.targets);
      }
    }
  } else if (method == "Target.attachedToTarget") {
    const std::string session = text_member(params, "sessionId");
    if (!params.is_object() || !params.contains("sessionId") || !params["sessionId"].is_string() || !info.is_object() ||
        !info.contains("targetId") || !info["targetId"].is_string())
      return;
    const std::string target = info["targetId"].get<std::string>();
    conn.target_sessions[target] = session;
    conn.session_targets[session] = target;
  } else if (method == "Target.detachedFromTarget") {
    const std::string session = text_member(params, "sessionId");
    if (const auto s = conn.session_targets.find(session); s != conn.session_targets.end()) {
      // The target may have been attached again under a newer session. Its entry is removed just
      // when it still points to the session that ended.
      if (const auto t = conn.target_sessions.find(s->second); t != conn.target_sessions.end() && t->second == session)
        conn.target_sessions.erase(t);
      conn.inflight_requests.erase(session);
      conn.session_targets.erase(s);
    }
  } else if (method == "Network.requestWillBeSent") {
    auto s = session_of(message);
    if (!s) return;
    const std::string request = text_member(params, "requestId");
    if (request.empty()) {
      ++conn.inflight_requests[*s];
    } else if (conn.request_sessions.try_emplace(request, *s).second) {
      ++conn.inflight_requests[*s];
    }
  } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
    const std::string request = text_member(params, "requestId");
    std::optional<std::string> s;
    // The count to lower is that of the session where the request began. An id that was not seen
    // starting, such as one from before Network.enable, is ignored.
    if (const auto began = conn.request_sessions.find(request); !request.empty() && began != conn.request_sessions.end()) {
      s = began->second;
      conn.request_sessions.erase(began);
    } else if (request.empty()) {
      s = session_of(message);
    }
    if (s) {
      auto& count = conn.inflight_requests[*s];
      // Stops at 0, since the counter may have been erased with its session while requests were
      // still running.
      if (count > 0) --count;
    }
  } else if (method == "Page.javascriptDialogOpening") {
    // The session is kept because blocked_by_dialog compares it and the answer has to be sent to
    // it.
    conn.open_dialog = JsDialog{text_member(params, "type"), text_member(params, "message"),
                                text_member(params, "defaultPrompt"), session_of(message).value_or("")};
  } else if (method == "Page.javascriptDialogClosed") {
    conn.open_dialog.reset();
  } else if (method == "Browser.downloadWillBegin") {
    const std::string guid = text_member(params, "guid");
    if (guid.empty()) return;
    if (!conn.download_states.contains(guid)) conn.download_order.push_back(guid);
    // Leaves an existing state alone, in case a progress event for this guid came first;
    // download_order likewise takes each guid once.
    conn.download_states.try_emplace(guid, "inProgress");
    conn.download_names[guid] = text_member(params, "suggestedFilename");
  } else if (method == "Browser.downloadProgress") {
    const std::string guid = text_member(params, "guid"), state = text_member(params, "state");
    if (guid.empty() || state.empty()) return;
    if (!conn.download_states.contains(guid)) conn.download_order.push_back(guid);
    conn.download_states[guid] = state;
  }
}

// Adds and updates targets from the browser's own list. It removes none; that is left to
// Target.targetDestroyed. An active tab that is already set stays.
Result<void> refresh_targets(CdpConnection& conn) {
  auto result = cdp_send(conn, "Target.getTargets", Json::object());
  if (!result) return std::unexpected(result.error());
  if (result->is_object() && result->contains("targetInfos") && (*result)["targetInfos"].is_array())
    for (const auto& info : (*result)["targetInfos"])
      if (auto target = parse_target(info)) conn.targets[target->target_id] = std::move(*target);
  if (!conn.active_target_id) conn.active_target_id = best_page_target(conn.targets);
  return {};
}

// Returns the session of the active tab, attaching to it on first use and reusing the recorded
// session afterwards.
Result<std::string> ensure_page_session(CdpConnection& conn) {
  if (!conn.active_target_id) {
    (void)refresh_targets(conn);
    if (!conn.active_target_id) conn.active_target_id = best_page_target(conn.targets);
    if (!conn.active_target_id) return fail("No page target in agent browser");
  }
  // Copied because a popup event during the attach may change active_target_id, while the new
  // session belongs to this target.
  const std::string target = *conn.active_target_id;
  if (const auto s = conn.target_sessions.find(target); s != conn.target_sessions.end()) return s->second;
  // With flatten, a tab's messages travel on this same socket marked by sessionId, which the
  // request and event code here relies on.
  auto result = cdp_send(conn, "Target.attachToTarget", Json{{"flatten", true}, {"targetId", target}});
  if (!result) return std::unexpected(result.error());
  if (!result->is_object() || !result->contains("sessionId") || !(*result)["sessionId"].is_string())
    return fail("Target.attachToTarget returned no sessionId");
  const std::string session = (*result)["sessionId"].get<std::string>();
  // Recorded from the answer too, so the maps are right whether or not the attach event was seen.
  conn.target_sessions[target] = session;
  conn.session_targets[session] = target;
  return session;
}

// Switches on the events that apply_event needs, such as dialogs from Page and request counts from
// Network. A failure is passed over so that the remaining domains are still tried.
void enable_page_domains(CdpConnection& conn) {
  for (const char* method : {"Page.enable", "Runtime.enable", "DOM.enable", "Network.enable"}) {
    // Asked for again in each round, as events read during the previous request may have changed
    // the active tab or ended its session.
    auto session = ensure_page_session(conn);
    if (!session) continue;
    (void)cdp_send(conn, method, Json::object(), *session);
  }
}

// Lists the page targets, and falls back on the last known ones when the refresh fails.
std::vector<BrowserTab> list_page_tabs(CdpConnection& conn) {
  (void)refresh_targets(conn);
  std::vector<BrowserTab> tabs;
  for (const auto& [id, target] : conn.targets)
    if (target.target_type == "page") tabs.push_back({id, target.title, target.url, conn.active_target_id == id});
  // The active tab comes first, the rest by title in byte order.
  std::stable_sort(tabs.begin(), tabs.end(), [](const BrowserTab& a, const BrowserTab& b) {
    if (a.active != b.active) return a.active;
    return a.title < b.title;
  });
  return tabs;
}

// OrderedJson keeps the keys in the order they are set here.
OrderedJson tab_json(const BrowserTab& tab) {
  OrderedJson out;
  out["id"] = tab.id;
  out["title"] = tab.title;
  out["url"] = tab.url;
  out["active"] = tab.active;
  return out;
}

// Prepares a new connection in a fixed order: known tabs first, so that one is active, then
// discovery of later ones, then a session and its events. Failing to discover or refresh is
// tolerated; having no session is not.
Result<void> initialise_connection(CdpConnection& conn, const std::optional<Json>& listed_targets) {
  if (listed_targets && listed_targets->is_array())
    for (const auto& entry : *listed_targets)
      if (auto target = parse_target(entry)) conn.targets[target->target_id] = std::move(*target);
  conn.active_target_id = best_page_target(conn.targets);
  (void)cdp_send(conn, "Target.setDiscoverTargets", Json{{"discover", true}});
  (void)refresh_targets(conn);
  if (auto session = ensure_page_session(conn); !session) return std::unexpected(session.error());
  enable_page_domains(conn);
  return {};
}

// Goes from the configured debug port to a connection that is ready for page commands. A failure
// on the way returns the error and drops the connection, which closes its socket.
Result<std::unique_ptr<CdpConnection>> connect_cdp() {
  const auto config = current_browser_config();
  auto reply = debug_port_get(config.host, config.port, "/json/version");
  if (!reply) return std::unexpected(reply.error());
  auto version = reply_json_body(*reply);
  if (!version) return std::unexpected(version.error());
  if (!version->is_object() || !version->contains("webSocketDebuggerUrl") || !(*version)["webSocketDebuggerUrl"].is_string())
    return fail("No browser-level webSocketDebuggerUrl from /json/version");
  auto url = browser_socket_url((*version)["webSocketDebuggerUrl"].get<std::string>(), config.host, config.port);
  if (!url) return std::unexpected(url.error());
  auto conn = open_cdp_socket(*url);
  if (!conn) return conn;
  // The tab list is a head start, not a need: when it cannot be read, initialise_connection asks
  // over the socket.
  std::optional<Json> listed;
  if (auto list = debug_port_get(config.host, config.port, "/json/list"))
    if (auto body = reply_json_body(*list)) listed = std::move(*body);
  if (auto ready = initialise_connection(**conn, listed); !ready) return std::unexpected(ready.error());
  return conn;
}

}  // namespace varnok::browser
