// The browser commands end to end: Debian's Chromium, headless, against pages served by the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "browser/servers.hpp"
#include "support/support.hpp"

namespace varnok::testing {
namespace {
using namespace std::chrono_literals;

const char* kFormPage = R"(<!doctype html><html><head><title>Form page</title></head><body>
<h1 id="head">Welcome</h1>
<p id="empty"></p>
<p id="quote">He said "hi" \ back</p>
<input id="user" placeholder="User name">
<input id="pw" type="password" aria-label="Password" autofocus>
<button>Send</button>
<script>document.getElementById('pw').value='hunter2-secret';document.getElementById('pw').focus();</script>
</body></html>)";

const char* kLatePage = R"(<!doctype html><title>Late</title><body><p>waiting</p>
<script>setTimeout(()=>{const d=document.createElement('div');d.id='late';d.textContent='arrived';document.body.appendChild(d);},1000);</script>
</body>)";

const char* kTablesPage = R"(<!doctype html><title>Tables</title><body>
<table id="small"><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>
<table id="big"><tr><th>Name</th><th>Note</th></tr><tr><td>Ann</td><td>two
lines	and tab</td></tr><tr><td>Bob</td><td>x</td></tr><tr><td>Cy</td><td>y</td></tr></table>
<div id="notatable">x</div>
</body>)";

const char* kFramePage = R"(<!doctype html><title>Outer</title><body><p>outer</p>
<iframe src="/inner.html" width="300" height="200"></iframe></body>)";
const char* kInnerPage = R"(<!doctype html><title>Inner</title><body><button id="frame-button">Inside frame</button></body>)";

Page html(const char* body) {
  Page p;
  p.body = body;
  return p;
}

std::string json_text(const std::string& s) { return encode(Json(s)); }

class BrowserE2E : public ::testing::Test {
 protected:
  static inline TempDir* dir = nullptr;
  static inline FixtureServer* server = nullptr;
  static inline unsigned short port = 0;

  static std::filesystem::path pid_file() { return dir->path() / "browser.pid"; }

  static void SetUpTestSuite() {
    dir = new TempDir();
    setenv("LOCALAPPDATA", (dir->path() / "local").c_str(), 1);
    server = new FixtureServer({{"/form.html", html(kFormPage)},
                                {"/late.html", html(kLatePage)},
                                {"/tables.html", html(kTablesPage)},
                                {"/frames.html", html(kFramePage)},
                                {"/inner.html", html(kInnerPage)}});
    port = free_tcp_port();
    const auto wrapper = dir->path() / "chromium-wrapper";
    write_file(wrapper, "#!/bin/sh\necho $$ > '" + pid_file().string() +
                            "'\nexec /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                            "--disable-background-networking --disable-component-update --disable-sync \"$@\" 2>>'" +
                            (dir->path() / "browser.log").string() + "'\n");
    chmod(wrapper.c_str(), 0755);
  }

  static void TearDownTestSuite() {
    call("browser_close");
    kill_browser();
    delete server;
    delete dir;
  }

  static std::string profile() {
    return R"({"kind":"custom_chromium","executablePath":)" + json_text((dir->path() / "chromium-wrapper").string()) +
           R"(,"remoteDebuggingPort":)" + std::to_string(port) + "}";
  }

  static pid_t browser_pid() {
    std::ifstream in(pid_file());
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  static void kill_browser() {
    const pid_t pid = browser_pid();
    if (pid <= 0) return;
    const pid_t group = getpgid(pid);
    if (group > 0) kill(-group, SIGKILL);
    kill(pid, SIGKILL);
    for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
  }

  static Outcome open(const std::string& path) {
    return call("browser_open", R"({"url":)" + json_text(server->url(path)) + R"(,"browserProfile":)" + profile() + "}");
  }

  static std::string ok_text(const Outcome& o) {
    EXPECT_TRUE(o.ok) << o.json;
    const auto v = answer_of(o);
    return v.is_string() ? v.get<std::string>() : v.dump();
  }
};

TEST_F(BrowserE2E, OpenAndReadThePage) {
  EXPECT_EQ(ok_text(open("/form.html")), "Opened " + server->url("/form.html"));
  const std::string summary = ok_text(call("browser_read"));
  EXPECT_TRUE(summary.starts_with("TABS: 1 open; active=")) << summary;
  EXPECT_NE(summary.find("Form page " + server->url("/form.html") + "\nAUTO_TAB_SWITCH: none\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\nURL: " + server->url("/form.html") + "\nTITLE: Form page\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("FOCUSED: input[password]: Password\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("INPUTS:\ninput[text]: User name\ninput[password]: Password\nBUTTONS/LINKS:\nSend"), std::string::npos)
      << summary;
  EXPECT_NE(summary.find("STATE_HINTS: none"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("hunter2"), std::string::npos);
  // The same browser and connection serve the next commands.
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#head"})")), "Welcome");
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#empty"})")), "");
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#pw"})")), "");
  const auto missing = call("browser_read", R"({"selector":"#nope"})");
  EXPECT_EQ(error_line(missing), "No element matching \"#nope\" was found on the page");
  EXPECT_TRUE(error_line(call("browser_read", R"({"selector":"##bad"})")).starts_with("JS error: "));
}

TEST_F(BrowserE2E, HostileTextsStayInsideTheirLiterals) {
  ASSERT_TRUE(open("/form.html").ok);
  EXPECT_EQ(ok_text(call("browser_wait", R"({"text":"said \"HI\" \\ back","seconds":2})")),
            "\"said \"HI\" \\ back\" appeared on the page");
  for (const std::string text : {"\"); alert(1); (\"", "a\\\"b\\\\c</script><script>x()</script>", "line\nbreak",
                                 "sep\u2028arator\u2029", "'`${1}`'"}) {
    const auto o = call("browser_wait", R"({"seconds":0,"text":)" + json_text(text) + "}");
    EXPECT_EQ(ok_text(o), "Waited 0s; \"" + text + "\" did not appear yet");
    // An invalid selector made of the same text is ignored by the table script, which then finds nothing.
    EXPECT_EQ(error_line(call("browser_extract_table", R"({"selector":)" + json_text(text) + "}")),
              "No table was found on the page");
  }
}

TEST_F(BrowserE2E, WaitsForALateElement) {
  ASSERT_TRUE(open("/late.html").ok);
  EXPECT_EQ(ok_text(call("browser_wait", R"({"selector":"#late","seconds":10})")), "Selector \"#late\" appeared on the page");
  EXPECT_EQ(ok_text(call("browser_wait", R"({"selector":"#never","seconds":0})")),
            "Waited 0s; selector \"#never\" did not appear yet");
  EXPECT_EQ(ok_text(call("browser_wait", R"({"seconds":0})")), "Waited 0s");
}

TEST_F(BrowserE2E, ExtractsTheLargestTable) {
  ASSERT_TRUE(open("/tables.html").ok);
  const std::string big = "Name\tNote\nAnn\ttwo lines and tab\nBob\tx\nCy\ty";
  EXPECT_EQ(ok_text(call("browser_extract_table")), big);
  EXPECT_EQ(ok_text(call("browser_extract_table", R"({"selector":"#small"})")), "a\tb\nc\td");
  EXPECT_EQ(ok_text(call("browser_extract_table", R"({"selector":"#nothing"})")), big);
  EXPECT_TRUE(error_line(call("browser_extract_table", R"({"selector":"#notatable"})")).starts_with("JS error: "));
}

TEST_F(BrowserE2E, FindsElementsInsideChildFrames) {
  ASSERT_TRUE(open("/frames.html").ok);
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#frame-button"})")), "Inside frame");
}

TEST_F(BrowserE2E, RefusesScriptAddresses) {
  EXPECT_EQ(error_line(call("browser_open", R"x({"url":" JavaScript:alert(1)"})x")), "Refusing to open a javascript: address");
}

TEST_F(BrowserE2E, RelaunchesOnceAfterTheBrowserWasKilled) {
  ASSERT_TRUE(open("/form.html").ok);
  const pid_t before = browser_pid();
  kill_browser();
  // The read fails on the dead connection, relaunches the browser once and answers from its blank page.
  EXPECT_NE(ok_text(call("browser_read")).find("\nURL: about:blank\n"), std::string::npos);
  EXPECT_NE(browser_pid(), before);
  EXPECT_EQ(ok_text(call("browser_open", R"({"url":)" + json_text(server->url("/form.html")) + "}")),
            "Opened " + server->url("/form.html"));
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#head"})")), "Welcome");
}

TEST_F(BrowserE2E, ProbeAndClose) {
  ASSERT_TRUE(open("/form.html").ok);
  EXPECT_EQ(answer_of(call("browser_probe")), true);
  const pid_t pid = browser_pid();
  EXPECT_TRUE(call("browser_close").ok);
  for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_NE(kill(pid, 0), 0) << "the browser process is still running";
  EXPECT_EQ(answer_of(call("browser_probe")), false);
  EXPECT_EQ(browser_pid(), pid) << "probing launched a browser";
  EXPECT_EQ(answer_of(call("browser_close")), nullptr);
}

}  // namespace
}  // namespace varnok::testing
