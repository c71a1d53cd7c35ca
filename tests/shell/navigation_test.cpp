// The web view's navigation policy and the bridge's page check: pure rules, then one real view under Xvfb.
#include "shell/navigation.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "shell/gtk/window_view.hpp"
#include "shell_support.hpp"

namespace varnok::shell {
namespace {

TEST(Navigation, Verdicts) {
  using V = NavigationVerdict;
  struct Row {
    std::string uri;
    bool link;
    V verdict;
  };
  const std::vector<Row> rows = {
      {"varnok://localhost/index.html", false, V::Load},
      {"varnok://localhost/overlay.html", false, V::Load},
      {"about:srcdoc", false, V::Load},
      {"about:blank", false, V::Load},
      {"blob:varnok://localhost/5f1c", false, V::Load},
      {"https://example.com/", true, V::OpenOutside},
      {"HTTP://example.com/", true, V::OpenOutside},
      {"mailto:a@example.com", true, V::OpenOutside},
      {"https://example.com/", false, V::Ignore},  // a script, a redirect or a drop
      {"http://127.0.0.1:8080/", false, V::Ignore},
      {"file:///etc/passwd", true, V::Ignore},
      {"file:///home/u/dropped.html", false, V::Ignore},
      {"tel:+3612345", true, V::Ignore},
      {"javascript:alert(1)", true, V::Ignore},
      {"data:text/html,<script>1</script>", false, V::Ignore},
      {"varnok://localhost.evil.example/", false, V::Ignore},
      {"varnok://other/index.html", false, V::Ignore},
      {"blob:https://example.com/5f1c", false, V::Ignore},
      {"", false, V::Ignore},
  };
  for (const auto& row : rows) EXPECT_EQ(navigation_verdict(row.uri, row.link), row.verdict) << row.uri;
}

TEST(Navigation, OnlyTheWindowsOwnPageMayCall) {
  struct Row {
    std::string uri;
    bool allowed;
  };
  const std::vector<Row> rows = {
      {"varnok://localhost/index.html", true},
      {"varnok://localhost/index.html?x=1", true},
      {"varnok://localhost/index.html#/settings", true},
      {"varnok://localhost/index.html.evil", false},
      {"varnok://localhost/overlay.html", false},
      {"varnok://localhost/", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_window_page(row.uri, "index.html"), row.allowed) << row.uri;
}

// An HTTP server on 127.0.0.1 that counts the requests it was sent. It serves every connection at once: the
// view may open one ahead of a load and leave it idle (its network process keeps such a connection for a
// minute), and a request on another connection must still be heard, and the server must still stop at once.
class CountingServer {
 public:
  CountingServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0)
      throw std::runtime_error("server socket");
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CountingServer() {
    (void)!write(wake_[1], "x", 1);
    thread_.join();
    close(fd_);
    close(wake_[0]);
    close(wake_[1]);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests() const { return requests_; }

 private:
  void serve() {
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    for (;;) {
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0) break;
      if (fds[1].revents & POLLIN) {
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) fds.push_back({c, POLLIN, 0});
      }
      for (std::size_t i = 2; i < fds.size();) {
        if (fds[i].revents == 0) {
          ++i;
          continue;
        }
        // Only a request counts: a connection closed unused is no load.
        char buf[4096];
        if (read(fds[i].fd, buf, sizeof buf) > 0) {
          ++requests_;
          const std::string page = "<html><body>remote page</body></html>";
          const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                    std::to_string(page.size()) + "\r\n\r\n" + page;
          (void)!write(fds[i].fd, reply.data(), reply.size());
        }
        close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) close(fds[i].fd);
  }

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Spins the main loop until `done` holds; false when it never did (the test then fails, it does not wait on).
template <class F>
bool spin_until(F done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// WebKit drops its idle JavaScript context after a while, and destroying the last one trips UBSan's vptr
// check inside the system's JavaScriptCore; every context the tests see is therefore kept for the process.
void keep_context(JSCValue* value) { g_object_ref(jsc_value_get_context(value)); }
gboolean keep_context_of_message(GSignalInvocationHint*, guint n, const GValue* values, gpointer) {
  if (n >= 2) keep_context(JSC_VALUE(g_value_get_object(&values[1])));
  return TRUE;
}

// Runs `body` as an async function in the page; its value as text, or "throw: " and what it threw.
std::string run_in_page(WebKitWebView* view, const std::string& body) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (value == nullptr) {
          r->text = std::string("throw: ") + error->message;
          g_error_free(error);
        } else {
          keep_context(value);
          char* s = jsc_value_to_string(value);
          r->text = s;
          g_free(s);
          g_object_unref(value);
        }
        r->done = true;
      },
      &result);
  if (!spin_until([&] { return result.done; })) return "no answer";
  return result.text;
}

struct Loads {
  int finished = 0;
};

class RealView : public ::testing::Test {
 protected:
  // GTK connects to one display for the life of the process, so the X server outlives every test here.
  static void SetUpTestSuite() {
    static varnok::testing::XServer display;
    g_type_class_ref(WEBKIT_TYPE_USER_CONTENT_MANAGER);  // its signals exist once its class does
    g_signal_add_emission_hook(g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER),
                               0, keep_context_of_message, nullptr, nullptr);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  void SetUp() override {
    context_ = make_app_context(*shell_.config.assets);
    auto made = make_window_view(shell_.core, context_, *shell_.config.window("main"), shell_.launcher);
    ASSERT_TRUE(made.has_value()) << made.error();
    view_ = *made;
    g_signal_connect(view_->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                       if (e == WEBKIT_LOAD_FINISHED) ++static_cast<Loads*>(d)->finished;
                     }),
                     &loads_);
    load(std::string(kAppOrigin) + "index.html");
  }

  // No late message of this view's page may reach the next test's shell. The view itself is left alive, as
  // are the JavaScript contexts (see keep_context).
  void TearDown() override {
    if (view_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_->view), view_);
    g_signal_handlers_disconnect_by_data(view_->view, view_);
    webkit_web_view_stop_loading(view_->view);
  }

  void load(const std::string& uri) {
    const int before = loads_.finished;
    webkit_web_view_load_uri(view_->view, uri.c_str());
    ASSERT_TRUE(spin_until([&] { return loads_.finished > before; })) << uri;
  }
  std::string uri() const {
    const char* u = webkit_web_view_get_uri(view_->view);
    return u ? u : "";
  }
  // The page's raw bridge call: "o" or "e" followed by the answer's JSON.
  std::string bridge(const std::string& message) {
    return run_in_page(view_->view, "return await window.webkit.messageHandlers.varnok.postMessage(" +
                                        encode(Json(message)) + ");");
  }

  varnok::testing::TempDir dir_;
  testing::DataHome home_{dir_.path()};
  testing::TestShell shell_;
  WebKitWebContext* context_ = nullptr;
  WindowView* view_ = nullptr;
  Loads loads_;
};

// Decisions seen by any view, before its handlers run.
std::vector<std::string> g_decided;
gboolean record_decision(GSignalInvocationHint*, guint n, const GValue* values, gpointer) {
  if (n >= 2) {
    auto* decision = WEBKIT_POLICY_DECISION(g_value_get_object(&values[1]));
    if (WEBKIT_IS_NAVIGATION_POLICY_DECISION(decision)) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      g_decided.push_back(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    }
  }
  return TRUE;
}

TEST_F(RealView, StaysOnTheAppPageAndHandsLinksToTheOpener) {
  const std::string app = std::string(kAppOrigin) + "index.html";
  ASSERT_EQ(uri(), app);
  EXPECT_EQ(bridge(R"({"cmd":"plugin:app|version","args":{}})"), "o\"0.1.0\"");

  CountingServer server;
  g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, record_decision,
                             nullptr, nullptr);
  const std::string told = server.url("/told");
  webkit_web_view_load_uri(view_->view, told.c_str());
  ASSERT_TRUE(
      spin_until([&] { return std::find(g_decided.begin(), g_decided.end(), told) != g_decided.end(); }));

  // A followed link, a script's redirect and a new window, in that order; the link and the window reach the
  // opener, the script's navigation nothing.
  const std::string clicked = server.url("/clicked");
  const std::string scripted = server.url("/scripted");
  const std::string opened = server.url("/window");
  run_in_page(view_->view, "const a = document.createElement('a'); a.href = " + encode(Json(clicked)) +
                               "; document.body.append(a); a.click(); return 1;");
  run_in_page(view_->view, "location.href = " + encode(Json(scripted)) + "; return 1;");
  run_in_page(view_->view, "const a = document.createElement('a'); a.href = " + encode(Json(opened)) +
                               "; a.target = '_blank'; document.body.append(a); a.click(); return 1;");
  auto& opened_list = shell_.launcher.opened;
  ASSERT_TRUE(spin_until([&] {
    return std::find(opened_list.begin(), opened_list.end(), opened) != opened_list.end() &&
           std::find(g_decided.begin(), g_decided.end(), scripted) != g_decided.end();
  })) << ::testing::PrintToString(opened_list);
  std::vector<std::string> got = opened_list;
  std::sort(got.begin(), got.end());
  std::vector<std::string> expected = {clicked, opened};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);

  EXPECT_EQ(uri(), app);
  EXPECT_EQ(server.requests(), 0);
  EXPECT_EQ(bridge(R"({"cmd":"plugin:app|version","args":{}})"), "o\"0.1.0\"");
}

TEST_F(RealView, RefusesMessagesFromAnyOtherAddress) {
  const std::string refused = "e" + encode(Json(std::string(kForeignPageLine)));
  for (const std::string& other : {std::string(kAppOrigin) + "overlay.html", std::string("about:blank")}) {
    load(other);
    ASSERT_EQ(uri(), other);
    EXPECT_EQ(bridge(R"({"cmd":"plugin:app|version","args":{}})"), refused) << other;
    EXPECT_EQ(bridge(R"({"cmd":"fs_exists","args":{"path":"/"}})"), refused) << other;
  }
  load(std::string(kAppOrigin) + "index.html");
  EXPECT_EQ(bridge(R"({"cmd":"plugin:app|version","args":{}})"), "o\"0.1.0\"");
}

// A window whose page joins the main window's web process keeps its own page script and bridge: its calls
// are its own window's, with that window's grants, and the main window's bridge is unchanged.
TEST_F(RealView, ARelatedWindowKeepsItsOwnBridge) {
  auto made = make_window_view(shell_.core, context_, *shell_.config.window("overlay"), shell_.launcher,
                               view_->view);
  ASSERT_TRUE(made.has_value()) << made.error();
  WindowView* overlay = *made;
  Loads overlay_loads;
  g_signal_connect(overlay->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                     if (e == WEBKIT_LOAD_FINISHED) ++static_cast<Loads*>(d)->finished;
                   }),
                   &overlay_loads);
  webkit_web_view_load_uri(overlay->view, (std::string(kAppOrigin) + "overlay.html").c_str());
  ASSERT_TRUE(spin_until([&] { return overlay_loads.finished > 0; }));

  const std::string ask = R"({"cmd":"plugin:app|version","args":{}})";
  EXPECT_EQ(run_in_page(overlay->view, "return await window.webkit.messageHandlers.varnok.postMessage(" +
                                           encode(Json(ask)) + ");"),
            "e" + encode(Json(std::string("Command plugin:app|version not allowed by ACL"))));
  EXPECT_EQ(run_in_page(overlay->view, "return window.__VARNOK__ ? 'booted' : 'none';"), "booted");
  EXPECT_EQ(bridge(ask), "o\"0.1.0\"");

  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(overlay->view), overlay);
  g_signal_handlers_disconnect_by_data(overlay->view, overlay);
  g_signal_handlers_disconnect_by_data(overlay->view, &overlay_loads);
  webkit_web_view_stop_loading(overlay->view);
}

}  // namespace
}  // namespace varnok::shell
