// The DevTools client against a scripted WebSocket peer: request order, answers, errors and events.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "browser/servers.hpp"
#include "commands/browser/cdp.hpp"
#include "commands/browser/profile.hpp"
#include "commands/browser/session.hpp"

namespace varnok::browser {
namespace {
using testing::MockDevTools;
using namespace std::chrono_literals;

// The request's id goes back unchanged, since the client pairs an answer with its request by id.
// `req` must hold one: a lookup on a const object cannot add it.
Json reply(const Json& req, Json result) { return Json{{"id", req["id"]}, {"result", std::move(result)}}; }

// Limits long enough not to matter on a loaded machine, unless a case is about one of them.
std::unique_ptr<CdpConnection> open(MockDevTools& mock, CdpTimeouts t = {60s, 60s}) {
  // A failed open is recorded with EXPECT, not ASSERT, because ASSERT can only be used in a
  // function that returns void. The null result then lets the caller stop at its own
  // `ASSERT_TRUE(conn)`.
  auto conn = open_cdp_socket(mock.ws_url(), t);
  EXPECT_TRUE(conn) << conn.error().line;
  return conn ? std::move(*conn) : nullptr;
}

// A browser with one page that answers every request.
void simple_browser(const Json& req, MockDevTools::Peer& peer) {
  // Session ids are derived from target ids, so attaching to P1 gives S-P1, and tests can write
  // the expected session down in advance. Methods without a branch of their own get an empty
  // result object.
  const std::string method = req["method"];
  // A service worker is listed beside the page, so a client that took any target instead of
  // choosing by type could be noticed.
  if (method == "Target.getTargets")
    peer.text(encode(reply(req, {{"targetInfos", Json::array({{{"targetId", "P1"}, {"type", "page"}, {"url", "http://x/"}, {"title", "X"}},
                                                               {{"targetId", "W1"}, {"type", "service_worker"}, {"url", "http://x/sw.js"}}})}})));
  else if (method == "Target.attachToTarget")
    peer.text(encode(reply(req, {{"sessionId", "S-" + req["params"]["targetId"].get<std::string>()}})));
  else
    peer.text(encode(reply(req, Json::object())));
}

// Fixes the whole connect exchange: which requests go out, in what order, with which ids, and from
// which point they carry the page's session.
TEST(CdpProtocol, ConnectSequenceSendsRequestsInOrder) {
  MockDevTools mock(simple_browser);
  {
    // The connection lives only in this block. By the time the recorded requests are read it is
    // gone, so it can add nothing more to the list.
    auto conn = open(mock);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(initialise_connection(*conn, std::nullopt));
    EXPECT_EQ(conn->active_target_id, "P1");
    EXPECT_EQ(conn->target_sessions.at("P1"), "S-P1");
  }
  const auto reqs = mock.requests();
  ASSERT_EQ(reqs.size(), 7u);
  const std::vector<std::string> methods = {"Target.setDiscoverTargets", "Target.getTargets", "Target.attachToTarget",
                                            "Page.enable", "Runtime.enable", "DOM.enable", "Network.enable"};
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    // Ids count up from 1 on a new connection, so the request at index 0 has id 1 and the one at
    // index 6 has id 7.
    EXPECT_EQ(reqs[i]["id"], i + 1);
    EXPECT_EQ(reqs[i]["method"], methods[i]);
    // The first three requests speak to the browser itself and name no session. From index 3,
    // `Page.enable`, each one must carry the session that the attach at index 2 returned.
    EXPECT_EQ(reqs[i].contains("sessionId"), i >= 3) << methods[i];
  }
  EXPECT_EQ(reqs[0]["params"], (Json{{"discover", true}}));
  // With `flatten` set, messages of the page's session travel over this same socket and are marked
  // by a top-level `sessionId`, which is what the loop above looks for.
  EXPECT_EQ(reqs[2]["params"], (Json{{"flatten", true}, {"targetId", "P1"}}));
  EXPECT_EQ(reqs[3]["sessionId"], "S-P1");
}

TEST(CdpProtocol, AttachWithoutSessionIdFailsTheConnect) {
  // Only the attach answer is replaced; the other requests go to `simple_browser`. The connect
  // therefore gets past target discovery and fails exactly at the missing session id.
  MockDevTools mock([](const Json& req, MockDevTools::Peer& peer) {
    if (req["method"] == "Target.attachToTarget") peer.text(encode(reply(req, Json::object())));
    else simple_browser(req, peer);
  });
  auto conn = open(mock);
  ASSERT_TRUE(conn);
  auto ready = initialise_connection(*conn, std::nullopt);
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().line, "Target.attachToTarget returned no sessionId");
}

// Each row opens a connection of its own and sends one request. The connection is destroyed at the
// end of the loop body, which frees the mock, serving one client at a time, for the next row.
TEST(CdpProtocol, AnswersAndErrorMembers) {
  // The method name picks what the peer sends back; noise comes before the real answer.
  MockDevTools mock([](const Json& req, MockDevTools::Peer& peer) {
    const std::string m = req["method"];
    const auto id = req["id"];
    // Three kinds of noise precede each answer: a binary frame, text that is not JSON, and a
    // result for an id 100 higher. For request 1 that stray id is 101, and taking it would show
    // `stale` in the outcome.
    peer.binary("\x01\x02");
    peer.text("not json {");
    peer.text(encode(Json{{"id", id.get<std::uint64_t>() + 100}, {"result", {{"stale", true}}}}));
    // An `error` member counts by being present, even when its value is null. The `bare` case has
    // neither member, and that is a success with a null result.
    if (m == "error.null") peer.text(encode(Json{{"id", id}, {"error", nullptr}}));
    else if (m == "error.object") peer.text(R"({"id":)" + id.dump() + R"(,"error":{"message":"No node","code":-32000}})");
    else if (m == "bare") peer.text(encode(Json{{"id", id}}));
    else if (m == "result") peer.text(encode(Json{{"id", id}, {"sessionId", "S"}, {"result", {{"v", 1}}}}));
    else if (m == "id.text") peer.text(R"({"id":")" + id.dump() + R"(","result":{}})");
    else if (m == "id.float") peer.text(R"({"id":)" + id.dump() + R"(.0,"result":{}})");
    else if (m == "close") peer.close();
  });
  struct Row {
    // Doubles as the method sent to the peer and as the key by which the handler above picks its
    // answer.
    std::string method;
    bool ok;
    std::string expected;  // result JSON or error line
    bool lost;             // counted as a lost connection
    bool read_times_out = false;  // no answer ever comes: only then does the short read limit apply
  };
  // The error object is sent with `message` first but expected with `code` first, because the
  // client encodes it anew with sorted keys. For request 1, the ids "1" and 1.0 do not match the
  // integer 1, so both of those rows wait until the read limit.
  const std::vector<Row> rows = {
      {"error.null", false, "CDP error: null", false},
      {"error.object", false, R"(CDP error: {"code":-32000,"message":"No node"})", false},
      {"bare", true, "null", false},
      {"result", true, R"({"v":1})", false},
      {"id.text", false, "The browser sent nothing for 0.4 s (read timeout); the page may be busy or stuck", true, true},
      {"id.float", false, "The browser sent nothing for 0.4 s (read timeout); the page may be busy or stuck", true, true},
      {"close", false, "CDP connection closed", true},
  };
  for (const auto& row : rows) {
    // The 400 ms read limit is where the 0.4 s in the expected line comes from. The other rows
    // keep 60 s, so a slow machine cannot turn a real answer into a timeout.
    auto conn = row.read_times_out ? open(mock, {60s, 400ms}) : open(mock);
    ASSERT_TRUE(conn);
    auto got = cdp_send(*conn, row.method, Json::object());
    // This has to stop the test on a mismatch: the next line reads either the value or the error
    // according to `row.ok`, and only one of them exists.
    ASSERT_EQ(got.has_value(), row.ok) << row.method;
    EXPECT_EQ(row.ok ? encode(*got) : got.error().line, row.expected) << row.method;
    if (!row.ok) {
      // An error reported by the browser leaves the connection usable, while silence or a close
      // counts as losing it.
      EXPECT_EQ(is_connection_error(got.error().line), row.lost) << row.method;
    }
  }
}

// A request that timed out may still be answered later. That answer must be thrown away and must
// not be handed to the request that follows.
TEST(CdpProtocol, LateAnswerToTimedOutRequestIsDropped) {
  std::atomic<bool> answer_first{false};
  MockDevTools mock([&](const Json& req, MockDevTools::Peer& peer) {
    const auto id = req["id"].get<std::uint64_t>();
    // The steady events keep the 60 s read limit from mattering, so only the 200 ms response limit
    // can end the first call. Traffic without an answer must not extend that limit.
    if (id == 1) {
      // Events keep arriving, but no answer, until the deadline has passed.
      for (int i = 0; i < 8; ++i) {
        peer.text(R"({"method":"Page.frameNavigated","params":{}})");
        std::this_thread::sleep_for(50ms);
      }
      return;
    }
    // Reached only for the second request, since the handler runs for one request at a time and
    // the first call of it is still sleeping until its events are out. The stale answer for id 1
    // is sent ahead of the proper one.
    peer.text(encode(Json{{"id", 1}, {"result", {{"late", true}}}}));
    peer.text(encode(Json{{"id", id}, {"result", {{"mine", id}}}}));
  });
  // The peer's events span 350 ms at least, so one arrives after the 200 ms deadline however slow the machine.
  auto conn = open(mock, {200ms, 60s});
  ASSERT_TRUE(conn);
  auto first = cdp_send(*conn, "Slow.call", Json::object());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().line, "CDP response timeout");
  // The remaining events and the late answer come before the second answer, however long they take.
  conn->timeouts.response = 60s;
  auto second = cdp_send(*conn, "Next.call", Json::object());
  ASSERT_TRUE(second) << second.error().line;
  // The second request has id 2, which the peer echoes as `mine`. Had the client accepted the late
  // answer, this would be an object with `late` in it.
  EXPECT_EQ(*second, (Json{{"mine", 2}}));
}

// Walks one connection through a popup opening, the tab order while it is open, its closing, and
// the count of requests in flight per session. The steps build on each other, so their order
// matters.
TEST(CdpProtocol, PopupsAreFollowedAndReturnedFrom) {
  // Every answer is preceded by the events the test queued for it.
  std::mutex m;
  std::vector<std::string> queued;
  MockDevTools mock([&](const Json& req, MockDevTools::Peer& peer) {
    std::vector<std::string> events;
    {
      std::lock_guard lock(m);
      // Swapping empties the shared list in one step, so an event is sent once, and the socket
      // writes below happen without holding the lock.
      events.swap(queued);
    }
    for (const auto& e : events) peer.text(e);
    // The answer goes out after the events on the same socket. When `cdp_send` returns, the client
    // has already read them, and the assertions need no waiting or polling.
    simple_browser(req, peer);
  });
  auto queue = [&](const Json& event) {
    std::lock_guard lock(m);
    queued.push_back(encode(event));
  };
  // The title repeats the id, which decides the place of these tabs in the sorted list further
  // down.
  auto created = [](const std::string& id, const std::string& opener, const std::string& url) {
    Json info = {{"targetId", id}, {"type", "page"}, {"url", url}, {"title", id}};
    if (!opener.empty()) info["openerId"] = opener;
    return Json{{"method", "Target.targetCreated"}, {"params", {{"targetInfo", info}}}};
  };
  auto destroyed = [](const std::string& id) { return Json{{"method", "Target.targetDestroyed"}, {"params", {{"targetId", id}}}}; };
  auto conn = open(mock);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(initialise_connection(*conn, std::nullopt));
  ASSERT_EQ(conn->active_target_id, "P1");

  queue(created("OTHER", "W1", "http://other/"));  // opened by something that is not the active page
  // Q names the active page P1 as its opener, so it becomes the active tab and P1 is remembered as
  // the one to go back to. OTHER was opened by the worker W1 and must change neither.
  queue(created("Q", "P1", "http://popup/"));
  queue({{"method", "Network.requestWillBeSent"}, {"sessionId", "S-P1"}, {"params", {}}});
  queue({{"method", "Network.requestWillBeSent"}, {"params", {}}});  // not from a flat session
  // The method name is arbitrary. The call is made only so that the client reads the queued events
  // before its answer.
  ASSERT_TRUE(cdp_send(*conn, "Any.call", Json::object()));
  EXPECT_EQ(conn->active_target_id, "Q");
  EXPECT_EQ(conn->previous_target_id, "P1");
  EXPECT_EQ(conn->tab_switch_note, "AUTO_TAB_SWITCH: opened popup tab Q http://popup/");
  EXPECT_EQ(conn->inflight_requests.at("S-P1"), 1u);
  // The event without a session must not create an entry, so S-P1 is the only key.
  EXPECT_EQ(conn->inflight_requests.size(), 1u);

  // The active tab comes first and the others follow by title: OTHER sorts before X, the title
  // `simple_browser` gives P1. The worker is no page and is left out, which makes three tabs.
  const auto tabs = list_page_tabs(*conn);
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs[0].id, "Q");
  EXPECT_TRUE(tabs[0].active);
  EXPECT_EQ(tabs[1].id, "OTHER");  // then by title in byte order: "OTHER" < "P1"
  EXPECT_EQ(tabs[2].id, "P1");

  // One request was counted as started, yet two endings are sent. The first takes the count from 1
  // to 0 and the second must leave it there, since an unsigned count would wrap to a huge number.
  queue({{"method", "Network.loadingFinished"}, {"sessionId", "S-P1"}, {"params", {}}});
  queue({{"method", "Network.loadingFailed"}, {"sessionId", "S-P1"}, {"params", {}}});
  // Closing the active popup makes the client return to the remembered tab and forget the closed
  // target.
  queue(destroyed("Q"));
  ASSERT_TRUE(cdp_send(*conn, "Any.call", Json::object()));
  EXPECT_EQ(conn->active_target_id, "P1");
  EXPECT_EQ(conn->tab_switch_note, "AUTO_TAB_SWITCH: popup closed; returned to tab P1");
  EXPECT_EQ(conn->inflight_requests.at("S-P1"), 0u);
  EXPECT_FALSE(conn->targets.contains("Q"));

  // A cross-site frame's request begins in the page's session and ends in the frame's; a redirect announces
  // its request again. Neither leaves the page waiting for a request that has ended.
  auto sent = [](const std::string& session, const std::string& id) {
    return Json{{"method", "Network.requestWillBeSent"}, {"sessionId", session}, {"params", {{"requestId", id}}}};
  };
  auto finished = [](const std::string& session, const std::string& id) {
    return Json{{"method", "Network.loadingFinished"}, {"sessionId", session}, {"params", {{"requestId", id}}}};
  };
  // Three announcements but two distinct request ids: `moved` is repeated as a redirect would
  // repeat it, so the count is 2 and not 3.
  queue(sent("S-P1", "frame-doc"));
  queue(sent("S-P1", "moved"));
  queue(sent("S-P1", "moved"));
  ASSERT_TRUE(cdp_send(*conn, "Any.call", Json::object()));
  EXPECT_EQ(conn->inflight_requests.at("S-P1"), 2u);
  // The ending arrives under S-FRAME although the request began under S-P1. It must be matched by
  // request id and taken off the session that started it.
  queue(finished("S-FRAME", "frame-doc"));
  queue(finished("S-P1", "moved"));
  ASSERT_TRUE(cdp_send(*conn, "Any.call", Json::object()));
  EXPECT_EQ(conn->inflight_requests.at("S-P1"), 0u);
  // The record of which session started a request is dropped when that request ends, so it does
  // not grow with the life of the connection.
  EXPECT_TRUE(conn->request_sessions.empty());
}

// A page with a real address beats one with an empty address, which beats about:blank. Targets of
// another type are not considered, so a list without pages gives no target at all.
TEST(CdpTargets, BestPageRanking) {
  auto page = [](std::string id, std::string url, std::string type = "page") {
    return std::pair{id, CdpTarget{id, "", url, type, std::nullopt, std::nullopt}};
  };
  EXPECT_EQ(best_page_target({page("a", "about:blank"), page("e", ""), page("w", "https://w/")}), "w");
  EXPECT_EQ(best_page_target({page("a", "about:blank"), page("e", "")}), "e");
  // The two candidates differ only in the case of the address, and the upper-case one is picked.
  EXPECT_EQ(best_page_target({page("a", "about:blank"), page("c", "ABOUT:BLANK")}), "c");
  EXPECT_EQ(best_page_target({page("f", "https://f/", "iframe"), page("s", "", "")}), std::nullopt);
}

TEST(CdpTargets, ParseTarget) {
  // `id` is accepted in place of `targetId` when the latter is absent.
  EXPECT_EQ(parse_target(Json{{"id", "L"}, {"type", "page"}})->target_id, "L");
  // A `targetId` of the wrong type refuses the target; the usable `id` beside it does not rescue
  // it.
  EXPECT_FALSE(parse_target(Json{{"targetId", 5}, {"id", "L"}}));
  // A title of the wrong type is no reason to refuse the target: it is read as empty.
  auto t = parse_target(Json{{"targetId", "T"}, {"openerId", "O"}, {"title", 3}});
  EXPECT_EQ(t->opener_id, "O");
  EXPECT_EQ(t->title, "");
}

TEST(BrowserProfile, CdpEndpoints) {
  struct Row {
    std::string endpoint;
    std::string host_or_error;
    // 0 marks a row that must be refused, in which case `host_or_error` holds the error line and
    // not a host.
    std::uint16_t port;
  };
  const std::vector<Row> rows = {
      {"http://127.0.0.1:9333/json/version", "127.0.0.1", 9333},
      {"  localhost  ", "localhost", 9222},
      {"127.0.0.1:notaport", "127.0.0.1", 9222},
      {"127.0.0.1:70000", "127.0.0.1", 9222},
      {"127.0.0.1:+9224", "127.0.0.1", 9224},
      {"ws://127.0.0.1:9444/devtools/browser/abc", "127.0.0.1", 9444},
      {"http://[::1]:9555", "[::1]", 9555},
      {"   ", "CDP endpoint missing host", 0},
      {"http://example.com:9222", "CDP endpoint must be on this machine (127.0.0.1, ::1 or localhost), got 'example.com'.", 0},
      {"HTTP://127.0.0.1:9222", "CDP endpoint must be on this machine (127.0.0.1, ::1 or localhost), got 'HTTP'.", 0},
      {"10.0.0.5:9222", "CDP endpoint must be on this machine (127.0.0.1, ::1 or localhost), got '10.0.0.5'.", 0},
  };
  for (const auto& row : rows) {
    auto got = parse_cdp_endpoint(row.endpoint);
    if (row.port == 0) {
      ASSERT_FALSE(got) << row.endpoint;
      EXPECT_EQ(got.error().line, row.host_or_error);
    } else {
      ASSERT_TRUE(got) << row.endpoint << ": " << got.error().line;
      EXPECT_EQ(got->host, row.host_or_error) << row.endpoint;
      EXPECT_EQ(got->port, row.port) << row.endpoint;
    }
  }
}

TEST(BrowserProfile, SocketUrlRewriteAndLoopbackRule) {
  // The browser may leave the port out of its socket address. The endpoint's port is then filled
  // in, but a port that is present, such as 9333, is kept.
  EXPECT_EQ(browser_socket_url("ws://127.0.0.1/devtools/browser/x", "127.0.0.1", 9222).value(),
            "ws://127.0.0.1:9222/devtools/browser/x");
  EXPECT_EQ(browser_socket_url("ws://127.0.0.1:9333/devtools/browser/x", "127.0.0.1", 9222).value(),
            "ws://127.0.0.1:9333/devtools/browser/x");
  EXPECT_EQ(browser_socket_url("ws://[::1]:9333/d", "::1", 9222).value(), "ws://[::1]:9333/d");
  // The port matches the endpoint here, but the host is not this machine, and that alone decides.
  EXPECT_FALSE(browser_socket_url("ws://evil.example:9222/devtools/browser/x", "127.0.0.1", 9222));
  EXPECT_FALSE(browser_socket_url("ws://1", "127.0.0.1", 9222));
}

TEST(BrowserProfile, ResolveKinds) {
  struct Row {
    BrowserProfileArg arg;
    std::string error;  // empty: accepted
  };
  // An empty string counts as absent for the executable and for the endpoint. The last row is
  // accepted although its path names no browser, so resolving a profile does not look for the
  // file.
  const std::vector<Row> rows = {
      {{"custom_chromium", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "Custom browser needs an executable path."},
      {{"custom_chromium", "", std::nullopt, std::nullopt, std::nullopt}, "Custom browser needs an executable path."},
      {{"existing_cdp", std::nullopt, std::nullopt, std::nullopt, ""}, "Existing CDP profile needs a cdp endpoint (for example http://127.0.0.1:9223)."},
      {{"Agent_chrome", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       "Varnok can only automate Chromium-based browsers through CDP right now (got 'Agent_chrome')."},
      {{"custom_chromium", "/no/such/browser", "", 9300, std::nullopt}, ""},
  };
  for (const auto& row : rows) {
    auto got = resolve_browser_profile(row.arg);
    EXPECT_EQ(got ? "" : got.error().line, row.error) << row.arg.kind;
  }
  auto custom = resolve_browser_profile({"custom_chromium", "/no/such/browser", "", 9300, std::nullopt}).value();
  EXPECT_EQ(custom.port, 9300);
  EXPECT_EQ(custom.launch->executable, "/no/such/browser");
  // The data folder was given as an empty string, so a default one is filled in.
  EXPECT_TRUE(custom.launch->user_data_dir.ends_with("VovedaZezav/AgentCustom")) << custom.launch->user_data_dir;
}

TEST(BrowserProfile, ReplyJsonBody) {
  struct Row {
    std::string reply;
    std::string expected;
  };
  // The closing brace inside the string must not end the object. In the second row the byte order
  // mark, the prose and the trailing brace are passed over, and the inner array must not end the
  // outer one.
  const std::vector<Row> rows = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{\"a\":\"}\"}", R"({"a":"}"})"},
      {"HTTP/1.1 200 OK\r\n\r\n\xEF\xBB\xBFprose [1,[2]] trailing {", "[1,[2]]"},
      {"HTTP/1.1 200 OK\r\n\r\nnothing here", "error: no JSON in response"},
  };
  for (const auto& row : rows) {
    auto got = reply_json_body(row.reply);
    EXPECT_EQ(got ? encode(*got) : "error: " + got.error().line, row.expected);
  }
  // A value that is opened but never closed is an error, not a partial result.
  EXPECT_FALSE(reply_json_body("HTTP/1.1 200 OK\r\n\r\n{\"a\":"));
}

TEST(BrowserSession, ConnectionErrorWords) {
  struct Row {
    std::string text;
    bool lost;
  };
  // Matching ignores case, as the SESSION row shows. That row is an error the browser itself
  // reported, yet it counts as lost, because a missing session cannot be used again.
  const std::vector<Row> rows = {
      {"CDP response timeout", true},
      {"CDP connection closed", true},
      {"IO error: Connection reset by peer (os error 104)", true},
      {R"(CDP error: {"message":"No SESSION with given id"})", true},
      {"No element matching \"#x\" was found on the page", false},
      {"JS error: {\"text\":\"boom\"}", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_connection_error(row.text), row.lost) << row.text;
}

TEST(BrowserCommands, ProbeAnswersFalseWithNothingListening) {
  // The helper closes its own listener before it returns, so the port is known and nobody is
  // listening on it.
  const auto port = testing::free_tcp_port();
  EXPECT_FALSE(debug_port_get("127.0.0.1", port, "/json/version"));
}

// A browser on a busy machine answers its debug port late and in pieces; a port that never answers fails
// with a line that names it and how long it was waited for.
TEST(BrowserCommands, DebugPortWaitsForASlowReplyAndNamesOneThatNeverComes) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  // The address was bound with port 0, so the system chose a free one. It is read back here
  // because both requests and the expected error line need it.
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const auto port = ntohs(addr.sin_port);
  std::atomic<bool> answer{true};
  std::thread server([&] {
    // One round for each of the two requests below. They are served in turn on one thread, the
    // first with an answer and the second with silence.
    for (int i = 0; i < 2; ++i) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      char buf[1024];
      (void)!recv(fd, buf, sizeof buf, 0);
      if (answer) {
        const std::string body = R"({"Browser":"Chrome/1"})";
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n";
        // Two seconds before the head and two more before the body: longer than any one-piece wait.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        (void)!send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        // Together the pauses take 4 s, well inside the 10 s named in the expected error line, so
        // a client that sums up its waiting still succeeds.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        (void)!send(fd, body.data(), body.size(), MSG_NOSIGNAL);
      } else {
        // Held open and silent until the client gives up.
        (void)!recv(fd, buf, sizeof buf, 0);
      }
      close(fd);
    }
  });
  auto slow = debug_port_get("127.0.0.1", port, "/json/version");
  ASSERT_TRUE(slow) << slow.error().line;
  EXPECT_NE(slow->find("Chrome/1"), std::string::npos);
  // Set before the second request is sent. The server reads the flag only after receiving that
  // request, so it is certain to see the new value.
  answer = false;
  auto silent = debug_port_get("127.0.0.1", port, "/json/version");
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().line, "no response from debug port 127.0.0.1:" + std::to_string(port) + " (waited 10 s)");
  // Wakes the server thread should it still be waiting in `accept`, so that the join below can
  // finish.
  shutdown(listener, SHUT_RDWR);
  close(listener);
  server.join();
}

}  // namespace
}  // namespace varnok::browser
