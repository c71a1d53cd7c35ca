#pragma once
// The one DevTools connection: a WebSocket to the browser-level endpoint, page commands over flat sessions.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"

namespace varnok::browser {

struct CdpTarget {
  std::string target_id;
  std::string title;
  std::string url;
  std::string target_type;
  std::optional<std::string> opener_id;
  std::optional<std::string> parent_frame_id;  // for a frame that runs in its own target: the frame that holds it
};

struct BrowserTab {
  std::string id;
  std::string title;
  std::string url;
  bool active = false;
};

struct CdpTimeouts {
  std::chrono::milliseconds response{40000};
  std::chrono::milliseconds read{35000};
};

class WsClient;  // the socket, kept out of this header

// An alert, confirm, prompt or beforeunload dialog a page has open: its page's script waits until it is answered.
struct JsDialog {
  std::string type;
  std::string message;
  std::string default_prompt;
  std::string session_id;
};

struct CdpConnection {
  CdpConnection();
  ~CdpConnection();
  CdpConnection(const CdpConnection&) = delete;
  CdpConnection& operator=(const CdpConnection&) = delete;

  std::unique_ptr<WsClient> socket;
  CdpTimeouts timeouts;
  std::uint64_t last_id = 0;
  std::uint64_t requests_written = 0;  // requests that left this side; the session frame's replay rule reads it
  std::optional<std::string> active_target_id;
  std::optional<std::string> previous_target_id;
  std::optional<std::string> tab_switch_note;
  std::unordered_map<std::string, CdpTarget> targets;
  std::unordered_map<std::string, std::string> target_sessions;
  std::unordered_map<std::string, std::string> session_targets;
  std::unordered_map<std::string, std::uint64_t> inflight_requests;
  // The session each counted request began in: a frame's request may end in another session, and a redirect
  // announces the same request again.
  std::unordered_map<std::string, std::string> request_sessions;
  // Download events (guid → state / suggested name), kept for the download command.
  std::unordered_map<std::string, std::string> download_states;
  std::unordered_map<std::string, std::string> download_names;
  std::vector<std::string> download_order;
  std::optional<JsDialog> open_dialog;
};

// What a command answers when a page dialog stands in its way: the dialog, its text and how to answer it.
std::string dialog_line(const JsDialog& dialog);
// Answers the open dialog (OK or Cancel); a short sentence saying what was done.
Result<std::string> answer_open_dialog(CdpConnection& conn, bool accept);

// Opens the WebSocket at ws://host:port/path (following up to three redirects); no CDP traffic yet.
Result<std::unique_ptr<CdpConnection>> open_cdp_socket(const std::string& ws_url, const CdpTimeouts& timeouts = {});
Result<std::unique_ptr<CdpConnection>> connect_cdp();
// Runs the connect sequence (discover, targets, attach, enable) on an open socket.
Result<void> initialise_connection(CdpConnection& conn, const std::optional<Json>& listed_targets);

Result<Json> cdp_send(CdpConnection& conn, const std::string& method, Json params,
                      std::optional<std::string> session_id = std::nullopt);
Result<std::string> ensure_page_session(CdpConnection& conn);
void enable_page_domains(CdpConnection& conn);

std::optional<CdpTarget> parse_target(const Json& value);
std::optional<std::string> best_page_target(const std::unordered_map<std::string, CdpTarget>& targets);
Result<void> refresh_targets(CdpConnection& conn);
std::vector<BrowserTab> list_page_tabs(CdpConnection& conn);
void apply_event(CdpConnection& conn, const Json& message);
OrderedJson tab_json(const BrowserTab& tab);

// Where the browser-level socket goes: loopback WebSocket addresses only.
Result<std::string> browser_socket_url(const std::string& reported, const std::string& host, std::uint16_t port);

// The process-wide connection. A holder that unwinds marks it poisoned for good.
struct BrowserSession {
  std::mutex mutex;
  std::unique_ptr<CdpConnection> connection;
  bool poisoned = false;
};
BrowserSession& browser_session();

}  // namespace varnok::browser
