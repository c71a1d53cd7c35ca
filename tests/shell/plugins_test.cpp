// The settings store, SQL, events and OAuth listener plug-ins on real files and sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "shell/events.hpp"
#include "shell_support.hpp"

namespace varnok::shell {
namespace {

using testing::error_of;
using testing::TestShell;

// Drives the plug-ins as a page would: a test sends a command name with JSON arguments through a
// TestShell and compares the returned JSON or the exact error text. The fixture gives each test
// its own temporary folder, and home is built from that path, so dir has to stay declared ahead of
// it. Files are looked for under data(), and a restart is played by building another TestShell
// over the same folder. The event and OAuth tests register callbacks as pages, and the OAuth ones
// reach the listener through http_get on a loopback socket.
class Plugins : public ::testing::Test {
 protected:
  varnok::testing::TempDir dir;
  testing::DataHome home{dir.path()};
  // Must match the folder the shell itself uses below the data home, because the tests look here
  // for files that only the shell has written.
  std::filesystem::path data() const { return dir.path() / "com.varnok.app"; }
};

TEST_F(Plugins, StoreRoundTripThroughARestart) {
  {
    // The block ends this shell's life before the file is checked and the next shell starts, so
    // what the second one reads can only have come from disk.
    TestShell shell;
    // Loading answers with a resource id, and the later calls name the store by that number
    // instead of its path. The second shell loads again to get its own id.
    const auto rid = shell.value("plugin:store|load", R"({"path":"auth.dat"})").get<int>();
    const std::string r = std::to_string(rid);
    shell.value("plugin:store|set",
                R"({"rid":)" + r + R"(,"key":"session","value":{"token":"abc","expires":12}})");
    shell.value("plugin:store|set", R"({"rid":)" + r + R"(,"key":"onboarding_complete","value":true})");
    shell.value("plugin:store|set", R"({"rid":)" + r + R"(,"key":"gone","value":1})");
    // Deleting reports whether the key was there: true the first time, false once it is gone.
    // Three keys were set and one removed, which leaves the length of 2 below.
    EXPECT_EQ(shell.value("plugin:store|delete", R"({"rid":)" + r + R"(,"key":"gone"})"), true);
    EXPECT_EQ(shell.value("plugin:store|delete", R"({"rid":)" + r + R"(,"key":"gone"})"), false);
    EXPECT_EQ(shell.value("plugin:store|length", R"({"rid":)" + r + "}"), 2);
  }
  ASSERT_TRUE(std::filesystem::exists(data() / "auth.dat"));
  {
    TestShell shell;
    const auto rid = shell.value("plugin:store|load", R"({"path":"auth.dat"})").get<int>();
    const std::string r = std::to_string(rid);
    // A lookup answers with a pair of value and found flag, so a missing key gives [null,false]
    // and stays distinct from a stored null. The object comes back with its keys sorted, hence
    // expires before token although token was written first.
    EXPECT_EQ(shell.value("plugin:store|get", R"({"rid":)" + r + R"(,"key":"session"})").dump(),
              R"([{"expires":12,"token":"abc"},true])");
    EXPECT_EQ(shell.value("plugin:store|get", R"({"rid":)" + r + R"(,"key":"missing"})").dump(),
              "[null,false]");
    EXPECT_EQ(shell.value("plugin:store|has", R"({"rid":)" + r + R"(,"key":"onboarding_complete"})"), true);
    EXPECT_EQ(shell.value("plugin:store|keys", R"({"rid":)" + r + "}").dump(),
              R"(["onboarding_complete","session"])");
    EXPECT_EQ(shell.value("plugin:store|entries", R"({"rid":)" + r + "}").dump(),
              R"([["onboarding_complete",true],["session",{"expires":12,"token":"abc"}]])");
    // get_store only finds stores that are already loaded: a number for auth.dat, null for a path
    // nobody loaded, with no error and no new store.
    EXPECT_EQ(shell.value("plugin:store|get_store", R"({"path":"auth.dat"})").is_number(), true);
    EXPECT_EQ(shell.value("plugin:store|get_store", R"({"path":"other.dat"})"), nullptr);
    shell.value("plugin:store|clear", R"({"rid":)" + r + "}");
    EXPECT_EQ(shell.value("plugin:store|length", R"({"rid":)" + r + "}"), 0);
    // Closing the resource ends the id, not just the contents: an emptied store still answered
    // length with 0, while a closed one makes every further use of the id an error.
    shell.value("plugin:resources|close", R"({"rid":)" + r + "}");
    EXPECT_EQ(error_of(shell.call("main", "plugin:store|keys", R"({"rid":)" + r + "}")),
              "resource id " + r + " is invalid");
  }
}

TEST_F(Plugins, SecretsAreSealedForThisUserOnly) {
  TestShell shell;
  const auto sealed = shell.value("plugin:secret|protect", R"({"text":"refresh-token ő"})").get<std::string>();
  ASSERT_TRUE(sealed.starts_with("dp1:"));
  EXPECT_EQ(sealed.find("refresh-token"), std::string::npos);
  // Sealing the same text twice has to give different results, so equal secrets cannot be
  // recognised by comparing their sealed forms.
  EXPECT_NE(shell.value("plugin:secret|protect", R"({"text":"refresh-token ő"})").get<std::string>(), sealed);
  EXPECT_EQ(shell.value("plugin:secret|unprotect", Json{{"text", sealed}}.dump()), "refresh-token ő");

  const auto key = data() / "data-protection.key";
  ASSERT_TRUE(std::filesystem::exists(key));
  // Masking with perms::all leaves the nine read, write and execute bits, so this is an exact
  // match on 0600: an extra group or other bit fails as surely as a missing owner bit.
  EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  std::string tampered = sealed;
  // Picks a replacement that differs whatever the last character was: A becomes B, and anything
  // else becomes A.
  tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
  // The rows go one stage deeper each time: no dp1: prefix, a prefix followed by bad Base64, valid
  // Base64 of just three bytes, and finally a full-length value that fails when it is opened.
  for (const auto& [text, line] : std::vector<std::pair<std::string, std::string>>{
           {"plain", "secret_unprotect_failed: not a protected value"},
           {"dp1:!!!", "secret_unprotect_failed: the value is not Base64"},
           {"dp1:AAAA", "secret_unprotect_failed: the value is too short"},
           {tampered, "secret_unprotect_failed: the value was not protected for this user"},
       }) {
    EXPECT_EQ(error_of(shell.call("main", "plugin:secret|unprotect", Json{{"text", text}}.dump())), line) << text;
  }

  // Another user's key (here: a replaced key file, found by the next start) cannot open the value.
  std::filesystem::remove(key);
  // A new shell is needed because the first one started while the old key file was still there.
  // The error is the same as for the altered text above, so callers cannot tell a wrong key from a
  // damaged value.
  TestShell next;
  EXPECT_EQ(error_of(next.call("main", "plugin:secret|unprotect", Json{{"text", sealed}}.dump())),
            "secret_unprotect_failed: the value was not protected for this user");
}

TEST_F(Plugins, StoreDefaultsAndReset) {
  TestShell shell;
  const auto rid =
      shell.value("plugin:store|load",
                  R"({"path":"prefs.json","options":{"defaults":{"theme":"dark"},"autoSave":false}})");
  const std::string r = std::to_string(rid.get<int>());
  EXPECT_EQ(shell.value("plugin:store|get", R"({"rid":)" + r + R"(,"key":"theme"})").dump(),
            R"(["dark",true])");
  shell.value("plugin:store|set", R"({"rid":)" + r + R"(,"key":"theme","value":"light"})");
  // With autoSave off, a set changes only the copy in memory; the file first appears after the
  // explicit save.
  EXPECT_FALSE(std::filesystem::exists(data() / "prefs.json"));
  shell.value("plugin:store|save", R"({"rid":)" + r + "}");
  EXPECT_TRUE(std::filesystem::exists(data() / "prefs.json"));
  // Reset and reload restore different things. Reset goes back to the defaults given at load, so
  // theme is dark again, but it leaves the file alone; reload then reads the saved light from
  // disk.
  shell.value("plugin:store|reset", R"({"rid":)" + r + "}");
  EXPECT_EQ(shell.value("plugin:store|get", R"({"rid":)" + r + R"(,"key":"theme"})").dump(),
            R"(["dark",true])");
  shell.value("plugin:store|reload", R"({"rid":)" + r + "}");
  EXPECT_EQ(shell.value("plugin:store|get", R"({"rid":)" + r + R"(,"key":"theme"})").dump(),
            R"(["light",true])");
}

// A statement call with its arguments built as JSON.
Outcome sql_call(TestShell& shell, const std::string& command, const std::string& query,
                 Json values = Json::array()) {
  // Returns the whole Outcome rather than a parsed value, so one helper serves the checks on
  // success, on error text and on the raw JSON, where column order matters.
  return shell.call(
      "main", "plugin:sql|" + command,
      Json{{"db", "sqlite:varnok_abcdefgh.db"}, {"query", query}, {"values", std::move(values)}}.dump());
}

TEST_F(Plugins, SqlLoadExecuteSelectClose) {
  TestShell shell;
  EXPECT_EQ(shell.value("plugin:sql|load", R"({"db":"sqlite:varnok_abcdefgh.db"})"),
            "sqlite:varnok_abcdefgh.db");
  ASSERT_TRUE(
      sql_call(shell, "execute",
               "CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, n INTEGER, score REAL, pinned BOOLEAN, "
               "created TEXT DEFAULT (datetime('now')))")
          .ok);
  const Outcome inserted =
      sql_call(shell, "execute", "INSERT INTO chats (id, title, n, score, pinned) VALUES (?, ?, ?, ?, ?)",
               Json::array({"c1", "Első", 3, 1.5, true}));
  // The table has a TEXT primary key, yet SQLite still numbers its rows, so the first insert
  // reports row 1.
  EXPECT_EQ(inserted.json, R"({"rowsAffected":1,"lastInsertId":1})");
  ASSERT_TRUE(
      sql_call(shell, "execute", "INSERT INTO chats (id, title) VALUES (?, ?)", Json::array({"c2", nullptr}))
          .ok);
  const Outcome rows = sql_call(shell, "select", "SELECT id, title, n, score, pinned FROM chats ORDER BY id");
  // Compared as text to pin the column order of the SELECT, which parsed JSON would lose. SQLite
  // has no boolean storage class, so getting true back for pinned, and not 1, depends on the
  // declared column type. NULL stays null in every column type.
  EXPECT_EQ(rows.json, R"([{"id":"c1","title":"Első","n":3,"score":1.5,"pinned":true},)"
                       R"({"id":"c2","title":null,"n":null,"score":null,"pinned":null}])");
  // An UPDATE inserts nothing, so lastInsertId still shows the connection's latest insert, row 2
  // for c2, while rowsAffected counts both rows.
  EXPECT_EQ(sql_call(shell, "execute", "UPDATE chats SET n = 9").json,
            R"({"rowsAffected":2,"lastInsertId":2})");
  EXPECT_EQ(error_of(sql_call(shell, "select", "SELECT nope FROM chats")),
            "error returned from database: (code: 1) no such column: nope");
  EXPECT_EQ(shell.value("plugin:sql|close", R"({"db":"sqlite:varnok_abcdefgh.db"})"), true);
  EXPECT_EQ(error_of(sql_call(shell, "select", "SELECT 1")), "database sqlite:varnok_abcdefgh.db not loaded");
  EXPECT_EQ(error_of(shell.call("main", "plugin:sql|load", R"({"db":"postgres://x"})")),
            "invalid connection url: postgres://x");

  // An independent reader sees the rows in the file under the data folder.
  const auto out =
      varnok::testing::run_program({"python3", "-c",
                                    "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                                    "print(c.execute('select count(*), max(n) from chats').fetchone())",
                                    (data() / "varnok_abcdefgh.db").string()});
  // Two rows, and 9 is the value the UPDATE gave to n in both.
  EXPECT_EQ(out.out, "(2, 9)\n") << out.err;
}

TEST_F(Plugins, EventsReachEveryListeningPage) {
  TestShell shell;
  std::mutex m;
  std::vector<std::string> got;
  auto sink = [&](std::string who) {
    // The name is captured by value because the parameter is gone once sink returns, while the
    // lock and the list are shared by both pages.
    return [&, who](std::uint32_t handler, const std::string& json) {
      std::lock_guard lock(m);
      got.push_back(who + ":" + std::to_string(handler) + ":" + json);
    };
  };
  const auto a = shell.core.events().add_page("main", sink("a"));
  const auto b = shell.core.events().add_page("main", sink("b"));
  ASSERT_TRUE(
      shell.call("main", "plugin:event|listen", R"({"event":"agent-overlay-update","handler":7})", a).ok);
  // The outcome's JSON is the event id, kept because unlisten needs it. Ids run on across pages:
  // a's listener got 1 and this one gets 2.
  const Outcome lb =
      shell.call("main", "plugin:event|listen", R"({"event":"agent-overlay-update","handler":9})", b);
  ASSERT_TRUE(lb.ok);
  ASSERT_TRUE(
      shell.call("main", "plugin:event|emit", R"({"event":"agent-overlay-update","payload":{"step":1}})", a)
          .ok);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], R"(a:7:{"event":"agent-overlay-update","id":1,"payload":{"step":1}})");
  EXPECT_EQ(got[1], R"(b:9:{"event":"agent-overlay-update","id":2,"payload":{"step":1}})");
  ASSERT_TRUE(shell
                  .call("main", "plugin:event|unlisten",
                        R"({"event":"agent-overlay-update","eventId":)" + lb.json + "}", b)
                  .ok);
  shell.call("main", "plugin:event|emit", R"({"event":"agent-overlay-update"})", a);
  // Two deliveries from the first emit plus one from this emit: only a is still listening, and it
  // also hears the events it sends itself.
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(error_of(shell.call("main", "plugin:event|emit", R"({"event":"bad name"})", a)),
            "only alphanumeric, '-', '/', ':', '_' permitted for event names");
}

// Sends the request as given, so tests can also send malformed ones, and returns the raw reply
// with its status line. An empty string means the connection failed.
std::string http_get(std::uint16_t port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "";
  }
  [[maybe_unused]] auto sent = send(fd, request.data(), request.size(), 0);
  std::string reply;
  char buf[4096];
  // Reads until the other side closes, so the reply needs no length parsing, but a server that
  // kept the connection open would block here.
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return reply;
}

TEST_F(Plugins, OAuthListenerServesOnceAndEmitsTheUrl) {
  TestShell shell;
  std::promise<std::string> url;
  auto url_future = url.get_future();
  std::vector<std::string> invalid;
  const auto page = shell.core.events().add_page("main", [&](std::uint32_t handler, const std::string& json) {
    if (handler == 1) url.set_value(json);
    if (handler == 2) invalid.push_back(json);
  });
  shell.call("main", "plugin:event|listen", R"({"event":"oauth://url","handler":1})", page);
  shell.call("main", "plugin:event|listen", R"({"event":"oauth://invalid-url","handler":2})", page);
  // With no ports listed the listener picks one itself and answers with its number, which the test
  // parses from the JSON.
  const Outcome started =
      shell.call("main", "plugin:oauth|start", R"({"config":{"ports":[],"response":"<p>Kész</p>"}})");
  ASSERT_TRUE(started.ok) << started.json;
  const auto port = static_cast<std::uint16_t>(std::stoi(started.json));

  // rfind with position 0 is a starts-with test. The bad request gets a 400 and accounts for the
  // single invalid event counted below, and the listener goes on to serve the real redirect.
  EXPECT_EQ(http_get(port, "garbage\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
  const std::string reply = http_get(
      port, "GET /?code=xyz&state=s1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  EXPECT_NE(reply.find("<p>Kész</p>"), std::string::npos);
  ASSERT_EQ(url_future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  const auto event = Json::parse(url_future.get());
  EXPECT_EQ(event["payload"], "http://127.0.0.1:" + std::to_string(port) + "/?code=xyz&state=s1");
  EXPECT_EQ(invalid.size(), 1u);
  // The port stays registered after the redirect was served, so the first cancel succeeds and only
  // the second finds nothing.
  EXPECT_TRUE(shell.call("main", "plugin:oauth|cancel", "{\"port\":" + std::to_string(port) + "}").ok);
  EXPECT_EQ(error_of(shell.call("main", "plugin:oauth|cancel", "{\"port\":" + std::to_string(port) + "}")),
            "No OAuth listener on port " + std::to_string(port));
}

TEST_F(Plugins, OAuthListenerIgnoresRequestsThatAreNotTheSignInsRedirect) {
  TestShell shell;
  std::promise<std::string> url;
  auto url_future = url.get_future();
  std::vector<std::string> invalid;
  const auto page = shell.core.events().add_page("main", [&](std::uint32_t handler, const std::string& json) {
    if (handler == 1) url.set_value(json);
    if (handler == 2) invalid.push_back(json);
  });
  shell.call("main", "plugin:event|listen", R"({"event":"oauth://url","handler":1})", page);
  shell.call("main", "plugin:event|listen", R"({"event":"oauth://invalid-url","handler":2})", page);
  const Outcome started = shell.call("main", "plugin:oauth|start",
                                     R"({"config":{"ports":[],"response":"ok","path":"/cb","state":"s 1/x"}})");
  ASSERT_TRUE(started.ok) << started.json;
  const auto port = static_cast<std::uint16_t>(std::stoi(started.json));
  const auto get = [&](const std::string& target) {
    // The Host header deliberately names something else; the emitted URL below must still carry
    // the loopback address and the real port.
    return http_get(port, "GET " + target + " HTTP/1.1\r\nHost: evil.example:1\r\n\r\n");
  };
  // The expected state "s 1/x" arrives encoded as s+1%2Fx, so it has to be decoded before
  // comparing. The strays are, in order: wrong path, right state on the wrong path, no state, a
  // different state, a trailing slash on the path, and a state given twice.
  const std::vector<std::string> strays = {"/favicon.ico",       "/?code=a&state=s+1%2Fx", "/cb?code=a",
                                           "/cb?code=a&state=s1", "/cb/?code=a&state=s+1%2Fx",
                                           "/cb?state=s+1%2Fx&state=other&code=a"};
  for (const auto& target : strays) EXPECT_EQ(get(target).rfind("HTTP/1.1 404", 0), 0u) << target;
  EXPECT_EQ(url_future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The search is case sensitive, so the OK of a status line cannot satisfy it. The code xyz also
  // differs from the strays' a, which shows whose URL was emitted.
  EXPECT_NE(get("/cb?code=xyz&state=s+1%2Fx").find("ok"), std::string::npos);
  ASSERT_EQ(url_future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(Json::parse(url_future.get())["payload"],
            "http://127.0.0.1:" + std::to_string(port) + "/cb?code=xyz&state=s+1%2Fx");
  // A well-formed request that does not match is only answered with 404; unlike the garbage in the
  // previous test it raises no invalid-url event.
  EXPECT_TRUE(invalid.empty());
  EXPECT_TRUE(shell.call("main", "plugin:oauth|cancel", "{\"port\":" + std::to_string(port) + "}").ok);
}

}  // namespace
}  // namespace varnok::shell
