// The browser commands end to end: Debian's Chromium, headless, against pages served by the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "browser/servers.hpp"
#include "support/support.hpp"

namespace varnok::testing {
namespace {
using namespace std::chrono_literals;

// The password value is set by script so that a test can show the summary does not repeat it.
// #empty separates an element without text from a missing one, and #quote holds the quotes and
// backslash that a search text must carry into the page unharmed.
const char* kFormPage = R"HTML(<!doctype html><html><head><title>Form page</title></head><body>
<h1 id="head">Welcome</h1>
<p id="empty"></p>
<p id="quote">He said "hi" \ back</p>
<input id="user" placeholder="User name">
<input id="pw" type="password" aria-label="Password" autofocus>
<button>Send</button>
<script>document.getElementById('pw').value='hunter2-secret';document.getElementById('pw').focus();</script>
</body></html>)HTML";

// An article with what made ordinary pages read as walls: two search boxes with the same label (their context
// holds "Sign In"), a sign-in link, a small login box in the side bar, a footnote naming reCAPTCHA, a comment
// form that offers "Login with Facebook".
std::string article_page() {
  // Thirty paragraphs make the article the bulk of the page, with the password box only a small
  // part of it. The login page has the same kind of field and almost nothing else, and there the
  // hint is expected.
  std::string paragraphs;
  for (int i = 1; i <= 30; ++i)
    paragraphs += fmt::format("<p>Paragraph {} of the article tells the story of the harbour in some detail.</p>", i);
  return "<!doctype html><html><head><title>Harbour news</title></head><body>"
         "<header><input type=search aria-label=Search> <a href=/login.html>Sign In</a> <span>Menu</span></header>"
         "<nav><input type=search aria-label=Search> <a href=/>Home</a></nav>"
         "<aside><form><input name=u aria-label=Username><input type=password aria-label=Password><button>Log in</button></form></aside>"
         "<article><h1>The harbour reopens</h1>" + paragraphs + "</article>"
         "<section id=comments><form><textarea aria-label=Comment></textarea><button>Login with Facebook</button></form></section>"
         "<footer><small>This site is protected by reCAPTCHA and the Google Privacy Policy applies.</small></footer>"
         "</body></html>";
}

// The frame takes the full width and 95% of the height, so the challenge covers the page, whereas
// the article only mentions reCAPTCHA in its footer.
const char* kChallengePage = R"HTML(<!doctype html><title>One moment</title><body style="margin:0">
<iframe src="/recaptcha/api2/anchor.html" style="border:0;width:100vw;height:95vh"></iframe></body>)HTML";
const char* kChallengeFrame = R"HTML(<!doctype html><title>challenge</title><body><label><input type="checkbox">I'm not a robot</label></body>)HTML";

// The element is added one second after the script runs, so a wait that looked only once at the
// start would miss it.
const char* kLatePage = R"HTML(<!doctype html><title>Late</title><body><p>waiting</p>
<script>setTimeout(()=>{const d=document.createElement('div');d.id='late';d.textContent='arrived';document.body.appendChild(d);},1000);</script>
</body>)HTML";

// #small comes first, so taking the first table would give the wrong one. One cell of #big holds a
// line break and a tab, the very characters that separate rows and cells in the answer, and they
// must come out as blanks.
const char* kTablesPage = R"HTML(<!doctype html><title>Tables</title><body>
<table id="small"><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>
<table id="big"><tr><th>Name</th><th>Note</th></tr><tr><td>Ann</td><td>two
lines	and tab</td></tr><tr><td>Bob</td><td>x</td></tr><tr><td>Cy</td><td>y</td></tr></table>
<div id="notatable">x</div>
</body>)HTML";

// The button exists only in the framed document, so a search limited to the top document cannot
// find it.
const char* kFramePage = R"HTML(<!doctype html><title>Outer</title><body><p>outer</p>
<iframe src="/inner-button.html" width="300" height="200"></iframe></body>)HTML";
const char* kInnerPage = R"HTML(<!doctype html><title>Inner</title><body><button id="frame-button">Inside frame</button></body>)HTML";

// "Save draft" stands before "Save", so a search that took the first partial match would press the
// wrong button. Each hit is appended to #hits, which makes a double click visible as a repeated
// word.
const char* kClickPage = R"HTML(<!doctype html><title>Click</title><body>
<button id="save-draft" onclick="hit('draft')">Save draft</button>
<button id="save" onclick="hit('save')">Save</button>
<button id="count" onclick="hit('count')">Count</button>
<input type="checkbox" id="cb" aria-label="Agree" onchange="document.getElementById('checked').textContent=String(this.checked)">
<button id="pop" onclick="window.open('/popup.html')">Open popup</button>
<p id="hits"></p><p id="checked">unset</p>
<script>function hit(w){const h=document.getElementById('hits');h.textContent=(h.textContent?h.textContent+',':'')+w;}</script></body>)HTML";
const char* kPopupPage = R"HTML(<!doctype html><title>Popup</title><body><p id="p">popup body</p></body>)HTML";

// The words "First name" and "Last name" both contain "name", which gives the ambiguous case. A
// plain assignment to the tracked field would log "own-setter" and leave its real value unchanged;
// the events log the real value as read through the prototype.
const char* kTypePage = R"HTML(<!doctype html><title>Type</title><body>
<input id="first" placeholder="First name"><input id="last" placeholder="Last name">
<input id="tracked" placeholder="Tracked"><p id="events"></p>
<script>
const log=(w)=>{const e=document.getElementById('events');e.textContent=(e.textContent?e.textContent+',':'')+w;};
const t=document.getElementById('tracked');
// A framework-style own value property: the real value is only reached through the prototype.
Object.defineProperty(t,'value',{configurable:true,get(){return 'own';},set(v){log('own-setter');}});
const real=()=>Object.getOwnPropertyDescriptor(HTMLInputElement.prototype,'value').get.call(t);
t.addEventListener('input',()=>log('input:'+real()));
t.addEventListener('change',()=>log('change:'+real()));
</script></body>)HTML";

// Each keydown is logged with its key and whether Ctrl was down. The form has a single text field
// and no button, and Enter in such a field submits it.
const char* kKeysPage = R"HTML(<!doctype html><title>Keys</title><body>
<form action="/submitted.html"><input id="q" name="q" autofocus></form><p id="keys"></p>
<script>document.addEventListener('keydown',e=>{const k=document.getElementById('keys');
k.textContent=(k.textContent?k.textContent+',':'')+'['+e.key+(e.ctrlKey?'+ctrl':'')+']';});
document.getElementById('q').focus();</script></body>)HTML";
const char* kSubmittedPage = R"HTML(<!doctype html><title>Submitted</title><body><p id="done">submitted</p></body>)HTML";

// One flat colour over the full height lets the screenshot be checked at its centre, whatever the
// window size.
const char* kShotPage = R"HTML(<!doctype html><title>Shot</title><style>html,body{margin:0;background:#3366cc;height:100%}</style><body></body>)HTML";

// The page reads the chosen file itself and prints the contents, which proves that the bytes
// arrived and not just a name. #text is there as a target that cannot take a file.
const char* kUploadPage = R"HTML(<!doctype html><title>Upload</title><body>
<input type="file" id="f"><input id="text" placeholder="Text"><p id="out">none</p>
<script>document.getElementById('f').addEventListener('change',e=>{const r=new FileReader();
r.onload=()=>{document.getElementById('out').textContent=r.result;};r.readAsText(e.target.files[0]);});</script></body>)HTML";

const char* kLoginPage = R"HTML(<!doctype html><title>Login</title><body>
<form><input id="email" type="email" placeholder="Email"><input id="pass" type="password" placeholder="Password"></form></body>)HTML";

Page html(const char* body) {
  Page p;
  p.body = body;
  return p;
}

Page html_text(std::string body) {
  Page p;
  p.body = std::move(body);
  return p;
}

// The attachment disposition makes the browser download the response instead of showing it, even
// though it is plain text.
Page attachment() {
  Page p;
  p.content_type = "text/plain";
  p.body = "report body\n";
  p.headers = {"Content-Disposition: attachment; filename=\"report.txt\""};
  return p;
}

// The result includes the surrounding quotes, so callers join it into their argument text without
// adding any.
std::string json_text(const std::string& s) { return encode(Json(s)); }

// Pages whose script stops on a dialog: one on load, one behind a button that asks before it acts.
constexpr const char* kAlertPage =
    "<!doctype html><title>Alerting</title><body><p id=\"t\">Article text after the alert.</p>"
    "<script>alert('Welcome, reader!');document.getElementById('t').dataset.after='yes';</script></body>";
// The text in #r tells the outcomes apart: "none" means the handler has not finished, "deleted"
// that the dialog was accepted and "kept" that it was cancelled.
constexpr const char* kConfirmPage =
    "<!doctype html><title>Confirming</title><body><p id=\"r\">none</p>"
    "<button onclick=\"document.getElementById('r').textContent=confirm('Delete the file?')?'deleted':'kept'\">Delete</button>"
    "</body>";


Page fixture(const std::string& name, const std::string& cross_origin = "") {
  std::string body = read_file(source_dir() / "tests" / "fixtures" / "browser" / name);
  // Replaces each 9-byte marker with the other site's origin. The search restarts from the
  // beginning each time, so the origin must not contain the marker itself, or the loop would not
  // end. With the default empty origin the markers are simply removed.
  for (std::size_t at; (at = body.find("{{CROSS}}")) != std::string::npos;) body.replace(at, 9, cross_origin);
  Page p;
  p.body = body;
  return p;
}

// About 600 KB of text in numbered paragraphs, so every part of a capped read can be told apart.
std::string long_page() {
  std::string html = "<!doctype html><title>Long</title><body>";
  // The number is padded to five digits, so all paragraphs have the same length and no number is
  // the beginning of another.
  for (int i = 0; i < 6000; ++i)
    html += fmt::format("<p>Paragraph {:05d} tells the long story of the reading test, line after line after line.</p>\n", i);
  return html + "</body>";
}

// More labelled fields than the summary lists.
std::string survey_page() {
  std::string html = "<!doctype html><title>Survey</title><body>";
  // The summary lists 40 inputs, so 45 leave five to be counted as not shown.
  for (int i = 1; i <= 45; ++i)
    html += fmt::format("<label>Question {} <input name=\"q{}\"></label><br>\n", i, i);
  return html + "</body>";
}

// The whole suite shares one browser session, two servers and one debugging port. State therefore
// carries over from test to test, and a test that depends on a certain page opens it first.
class BrowserE2E : public ::testing::Test {
 protected:
  // Plain pointers let the suite decide the order of destruction: the servers and the folder must
  // outlast the browser that uses them.
  static inline TempDir* dir = nullptr;
  static inline FixtureServer* server = nullptr;
  static inline FixtureServer* other_site = nullptr;  // the same pages under another site, for cross-site frames
  static inline unsigned short port = 0;

  // Written by the wrapper script at each launch, so it names the most recently started browser.
  static std::filesystem::path pid_file() { return dir->path() / "browser.pid"; }

  static void SetUpTestSuite() {
    dir = new TempDir();
    // Set before the first command of the suite runs. The download test later puts a file into a
    // folder below this one.
    setenv("LOCALAPPDATA", (dir->path() / "local").c_str(), 1);
    // This server has to start first because its port becomes part of the frame addresses in the
    // main server's pages.
    other_site = new FixtureServer(
        {{"/cross.html", fixture("cross.html")}, {"/hostile.html", fixture("hostile.html")}});
    const std::string cross = "http://localhost:" + std::to_string(other_site->port());
    server = new FixtureServer({{"/form.html", html(kFormPage)},
                                {"/signup.html", fixture("signup.html")},
                                {"/shop.html", fixture("shop.html")},
                                {"/fixture-frames.html", fixture("frames.html", cross)},
                                {"/unreadable.html", fixture("unreadable.html", cross)},
                                {"/survey.html", html_text(survey_page())},
                                {"/inner.html", fixture("inner.html")},
                                {"/nested.html", fixture("nested.html")},
                                {"/long.html", html_text(long_page())},
                                {"/late.html", html(kLatePage)},
                                {"/tables.html", html(kTablesPage)},
                                {"/frames.html", html(kFramePage)},
                                {"/inner-button.html", html(kInnerPage)},
                                {"/click.html", html(kClickPage)},
                                {"/popup.html", html(kPopupPage)},
                                {"/type.html", html(kTypePage)},
                                {"/keys.html", html(kKeysPage)},
                                {"/submitted.html", html(kSubmittedPage)},
                                {"/shot.html", html(kShotPage)},
                                {"/upload.html", html(kUploadPage)},
                                {"/login.html", html(kLoginPage)},
                                {"/alert.html", html(kAlertPage)},
                                {"/confirm.html", html(kConfirmPage)},
                                {"/article.html", html_text(article_page())},
                                {"/challenge.html", html(kChallengePage)},
                                {"/recaptcha/api2/anchor.html", html(kChallengeFrame)},
                                {"/report.txt", attachment()}});
    port = free_tcp_port();
    const auto wrapper = dir->path() / "chromium-wrapper";
    // The shell writes its own process id and then uses exec, which keeps that id, so the file
    // holds the id of the browser itself. A single > overwrites the id of an earlier launch, while
    // the log is appended to. "$@" passes on the arguments the launcher adds.
    write_file(wrapper, "#!/bin/sh\necho $$ > '" + pid_file().string() +
                            "'\nexec /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                            "--disable-background-networking --disable-component-update --disable-sync \"$@\" 2>>'" +
                            (dir->path() / "browser.log").string() + "'\n");
    // The profile starts this script as a program, so it needs the execute permission.
    chmod(wrapper.c_str(), 0755);
  }

  // The browser is asked to close first and then killed in case it did not, and only after that do
  // the servers and the folder holding its pid file go away.
  static void TearDownTestSuite() {
    call("browser_close");
    kill_browser();
    delete server;
    delete other_site;
    delete dir;
  }

  // Gives the value of the browserProfile argument as JSON text: the wrapper takes the place of
  // the browser program, and the port is the one reserved for the suite.
  static std::string profile() {
    return R"({"kind":"custom_chromium","executablePath":)" + json_text((dir->path() / "chromium-wrapper").string()) +
           R"(,"remoteDebuggingPort":)" + std::to_string(port) + "}";
  }

  // Gives 0 when the file is missing or holds no number, which kill_browser takes as nothing to
  // do.
  static pid_t browser_pid() {
    std::ifstream in(pid_file());
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  static void kill_browser() {
    const pid_t pid = browser_pid();
    // Needed before any signal is sent: kill with pid 0 would reach the test's own process group.
    if (pid <= 0) return;
    const pid_t group = getpgid(pid);
    // A negative id signals the whole process group, which takes the browser's helper processes in
    // that group along. When getpgid fails it returns -1, so the check on group keeps that value
    // from being negated into process 1.
    if (group > 0) kill(-group, SIGKILL);
    kill(pid, SIGKILL);
    // Signal 0 delivers nothing and only asks whether the process still exists. The wait ends
    // after 1200 * 100 ms, two minutes, at the latest.
    for (int i = 0; i < 1200 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
  }

  // Sends the profile with every call, so a test works whether or not an earlier one left a
  // browser running.
  static Outcome open(const std::string& path) {
    return call("browser_open", R"({"url":)" + json_text(server->url(path)) + R"(,"browserProfile":)" + profile() + "}");
  }

  // A string answer is returned without its JSON quotes and any other value as JSON text. EXPECT
  // is used because an ASSERT cannot return from a function with a result; after a failure the
  // test goes on.
  static std::string ok_text(const Outcome& o) {
    EXPECT_TRUE(o.ok) << o.json;
    const auto v = answer_of(o);
    return v.is_string() ? v.get<std::string>() : v.dump();
  }
};

TEST_F(BrowserE2E, OpenAndReadThePage) {
  EXPECT_EQ(ok_text(open("/form.html")), "Opened " + server->url("/form.html"));
  const std::string summary = ok_text(call("browser_read"));
  // One tab and no switch: one short line before the page's own address and title.
  EXPECT_TRUE(summary.starts_with("TABS: 1 open\nURL: " + server->url("/form.html") + "\nTITLE: Form page\n")) << summary;
  EXPECT_NE(summary.find("FOCUSED: input[password]: Password\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("INPUTS:\ninput[text]: User name\ninput[password]: Password\nBUTTONS/LINKS:\nSend"), std::string::npos)
      << summary;
  // A page that is little but a password form is a login wall.
  EXPECT_NE(summary.find("STATE_HINTS: login_required"), std::string::npos) << summary;
  // The field is listed by its label only, and the value the page's script put into it must not
  // appear.
  EXPECT_EQ(summary.find("hunter2"), std::string::npos);
  // The same browser and connection serve the next commands.
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#head"})")), "Welcome");
  // An element that exists but has no text answers with an empty string, while a selector that
  // matches nothing is an error. The password field also reads as empty although it has a value.
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#empty"})")), "");
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#pw"})")), "");
  const auto missing = call("browser_read", R"({"selector":"#nope"})");
  EXPECT_EQ(error_line(missing), "No element matching \"#nope\" was found on the page");
  // "##bad" is not a valid selector, so the script throws, and the answer differs from the one for
  // an element that was not found.
  EXPECT_TRUE(error_line(call("browser_read", R"({"selector":"##bad"})")).starts_with("JS error: "));
}

TEST_F(BrowserE2E, StateHintsNameOnlyAWallThatCoversThePage) {
  // The article has a password box, a sign-in link and the word reCAPTCHA, and still gets no hint;
  // the other two pages consist of little but the wall.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/article.html", "STATE_HINTS: none\n"},
      {"/challenge.html", "STATE_HINTS: captcha\n"},
      {"/login.html", "STATE_HINTS: login_required\n"},
  };
  for (const auto& [path, hint] : rows) {
    ASSERT_TRUE(open(path).ok) << path;
    const std::string summary = ok_text(call("browser_read"));
    EXPECT_NE(summary.find(hint), std::string::npos) << path << "\n" << summary;
  }
}

TEST_F(BrowserE2E, HostileTextsStayInsideTheirLiterals) {
  ASSERT_TRUE(open("/form.html").ok);
  // The page says "hi" in lower case, so this also shows that the text search ignores case, while
  // the quotes and the backslash must match exactly.
  EXPECT_EQ(ok_text(call("browser_wait", R"({"text":"said \"HI\" \\ back","seconds":60})")),
            "\"said \"HI\" \\ back\" appeared on the page");
  // Each text would end or change a JavaScript literal if it were pasted in unescaped: quotes,
  // backslashes, a closing script tag, line breaks, the separators U+2028 and U+2029, and template
  // literal syntax.
  for (const std::string text : {"\"); alert(1); (\"", "a\\\"b\\\\c</script><script>x()</script>", "line\nbreak",
                                 "sep\u2028arator\u2029", "'`${1}`'"}) {
    const auto o = call("browser_wait", R"({"seconds":0,"text":)" + json_text(text) + "}");
    // The answer repeats the text unchanged, so the escaping applied for the page must not show up
    // here.
    EXPECT_EQ(ok_text(o), "Waited 0s; \"" + text + "\" did not appear yet");
    // An invalid selector made of the same text is ignored by the table script, which then finds nothing.
    EXPECT_EQ(error_line(call("browser_extract_table", R"({"selector":)" + json_text(text) + "}")),
              "No table was found on the page");
  }
}

TEST_F(BrowserE2E, WaitsForALateElement) {
  ASSERT_TRUE(open("/late.html").ok);
  EXPECT_EQ(ok_text(call("browser_wait", R"({"selector":"#late","seconds":60})")), "Selector \"#late\" appeared on the page");
  // With zero seconds a missing element is reported as not there yet. This is a normal answer and
  // not an error.
  EXPECT_EQ(ok_text(call("browser_wait", R"({"selector":"#never","seconds":0})")),
            "Waited 0s; selector \"#never\" did not appear yet");
  // With neither a text nor a selector the command is a plain pause.
  EXPECT_EQ(ok_text(call("browser_wait", R"({"seconds":0})")), "Waited 0s");
}

TEST_F(BrowserE2E, ExtractsTheLargestTable) {
  ASSERT_TRUE(open("/tables.html").ok);
  const std::string big = "Name\tNote\nAnn\ttwo lines and tab\nBob\tx\nCy\ty";
  EXPECT_EQ(ok_text(call("browser_extract_table")), big);
  EXPECT_EQ(ok_text(call("browser_extract_table", R"({"selector":"#small"})")), "a\tb\nc\td");
  // A selector that matches nothing falls back to the largest table, but in the next line one that
  // matches an element of another kind is an error.
  EXPECT_EQ(ok_text(call("browser_extract_table", R"({"selector":"#nothing"})")), big);
  EXPECT_TRUE(error_line(call("browser_extract_table", R"({"selector":"#notatable"})")).starts_with("JS error: "));
}

TEST_F(BrowserE2E, FindsElementsInsideChildFrames) {
  ASSERT_TRUE(open("/frames.html").ok);
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#frame-button"})")), "Inside frame");
}

TEST_F(BrowserE2E, RefusesScriptAddresses) {
  // The leading blank and the capitals matter: browsers strip such blanks and ignore the case of a
  // scheme, so a comparison with the bare prefix "javascript:" would let this address through.
  EXPECT_EQ(error_line(call("browser_open", R"x({"url":" JavaScript:alert(1)"})x")), "Refusing to open a javascript: address");
}

TEST_F(BrowserE2E, RelaunchesOnceAfterTheBrowserWasKilled) {
  ASSERT_TRUE(open("/form.html").ok);
  // Remembered because the relaunch overwrites the pid file, and the new id must differ.
  const pid_t before = browser_pid();
  kill_browser();
  // The read fails on the dead connection, relaunches the browser once and answers from its blank page.
  EXPECT_NE(ok_text(call("browser_read")).find("\nURL: about:blank\n"), std::string::npos);
  EXPECT_NE(browser_pid(), before);
  // Sent without a browserProfile, unlike open(), so the session has to carry on with what it
  // already knows.
  EXPECT_EQ(ok_text(call("browser_open", R"({"url":)" + json_text(server->url("/form.html")) + "}")),
            "Opened " + server->url("/form.html"));
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#head"})")), "Welcome");
}

TEST_F(BrowserE2E, ClicksOnceAndPrefersTheExactLabel) {
  ASSERT_TRUE(open("/click.html").ok);
  EXPECT_EQ(ok_text(call("browser_click", R"({"target":"#count"})")), "CLICKED BUTTON");
  // A single "count" shows that the button was pressed exactly once; a repeated press would read
  // "count,count".
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#hits"})")), "count");
  EXPECT_EQ(ok_text(call("browser_click", R"({"target":"Save"})")), "CLICKED BUTTON");
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#hits"})")), "count,save");
  // The page changes #checked only in the change handler, so "true" shows that the click had the
  // effect of a real one.
  EXPECT_EQ(ok_text(call("browser_click", R"({"target":"#cb"})")), "CLICKED INPUT");
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#checked"})")), "true");
  EXPECT_EQ(error_line(call("browser_click", R"({"target":"Nothing like this!"})")),
            "No element matching \"Nothing like this!\" was found on the page");
}

TEST_F(BrowserE2E, ClicksAButtonInsideAChildFrame) {
  ASSERT_TRUE(open("/frames.html").ok);
  // The suffix tells the caller that the element was not in the top document.
  EXPECT_EQ(ok_text(call("browser_click", R"({"target":"Inside frame"})")), "CLICKED BUTTON in iframe");
}

TEST_F(BrowserE2E, TypesThroughThePrototypeSetter) {
  ASSERT_TRUE(open("/type.html").ok);
  EXPECT_EQ(ok_text(call("browser_type", R"({"target":"Tracked","text":"s3cret typed"})")), "TYPED into INPUT");
  // Both events fire once, in this order, and see the real value. An "own-setter" entry would mean
  // that the text went to the page's replacement property.
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#events"})")), "input:s3cret typed,change:s3cret typed");
  // Two placeholders contain "name", so nothing is typed and both candidates are listed in lower
  // case. The exact error lines here and below also show that the text to type is not repeated in
  // them.
  const auto ambiguous = call("browser_type", R"({"target":"name","text":"hidden-text"})");
  EXPECT_EQ(error_line(ambiguous), "AMBIGUOUS: 2 inputs match \"name\" (first name | last name). Use a more specific target.");
  const auto missing = call("browser_type", R"({"target":"#nope","text":"hidden-text"})");
  EXPECT_EQ(error_line(missing), "No input matching \"#nope\" was found on the page");
  EXPECT_EQ(ok_text(call("browser_type", R"({"target":"Last name","text":"Smith"})")), "TYPED into INPUT");
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#last"})")), "Smith");
}

TEST_F(BrowserE2E, KeysAndShortcuts) {
  ASSERT_TRUE(open("/keys.html").ok);
  for (const std::string key : {"a", "7", "space"}) EXPECT_EQ(ok_text(call("browser_key", R"({"key":")" + key + "\"}")), "Pressed " + key);
  // The answer keeps the caller's spelling, but the page sees a lower-case v with Ctrl held. No
  // entry for the Ctrl key itself is expected in the log.
  EXPECT_EQ(ok_text(call("browser_shortcut", R"({"keys":["Ctrl","V"]})")), "Sent shortcut Ctrl+V");
  // Both refusals come before anything is sent: the log read below holds only the four accepted
  // keys.
  EXPECT_EQ(error_line(call("browser_key", R"({"key":"f5"})")), "Unsupported shortcut key: f5");
  EXPECT_EQ(error_line(call("browser_shortcut", R"({"keys":["ctrl"]})")), "browser.shortcut needs one non-modifier key");
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#keys"})")), "[a],[7],[ ],[v+ctrl]");
  // The shortcut must not type a "v" into the field. The space pressed third is in the log above
  // but not at the end of this answer.
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#q"})")), "a7");
  // Enter submits the form and so replaces the document; the wait that follows has to find its
  // element in the new page.
  EXPECT_EQ(ok_text(call("browser_key", R"({"key":"Enter"})")), "Pressed Enter");
  EXPECT_EQ(ok_text(call("browser_wait", R"({"selector":"#done","seconds":60})")), "Selector \"#done\" appeared on the page");
}

TEST_F(BrowserE2E, PopupTabsListAndSwitch) {
  ASSERT_TRUE(open("/click.html").ok);
  // The click opens a second tab, and the session moves to it: below, the popup is listed first
  // and marked active.
  ASSERT_EQ(ok_text(call("browser_click", R"({"target":"#pop"})")), "CLICKED BUTTON");
  const auto tabs = answer_of(call("browser_list_tabs"));
  ASSERT_TRUE(tabs.is_array());
  ASSERT_EQ(tabs.size(), 2u) << tabs.dump();
  std::vector<std::string> keys;
  // The keys are compared in the order they are written, which is not alphabetical, so the JSON
  // type in use must keep insertion order.
  for (auto it = tabs[0].begin(); it != tabs[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "url", "active", "kind"}));
  EXPECT_EQ(tabs[0]["active"], true);
  EXPECT_EQ(tabs[0]["url"], server->url("/popup.html"));
  EXPECT_EQ(tabs[1]["active"], false);
  const std::string opener = tabs[1]["id"];
  EXPECT_EQ(ok_text(call("browser_switch_tab", R"({"targetId":")" + opener + "\"}")),
            "Switched to tab " + opener + " " + server->url("/click.html"));
  // The switch is noted in the next summary, so a reader knows why the page has changed.
  EXPECT_NE(ok_text(call("browser_read")).find("AUTO_TAB_SWITCH: manual switch to tab " + opener), std::string::npos);
  EXPECT_EQ(error_line(call("browser_switch_tab", R"({"targetId":"nope"})")), "No page tab with target id nope");
  // Only the opener has a #hits element. An empty answer instead of a missing-element error
  // therefore confirms the switch, and it also shows that opening the popup counted no hit.
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#hits"})")), "");
}

TEST_F(BrowserE2E, ScreenshotOfASolidPage) {
  ASSERT_TRUE(open("/shot.html").ok);
  const auto shot = answer_of(call("browser_screenshot"));
  ASSERT_TRUE(shot.is_object()) << shot.dump();
  // Decodes the image with Pillow, independently of the code under test. The base64 text goes in
  // through standard input, and one line comes back with the format, the size and the colour of
  // the middle pixel.
  const auto decoded = run_program(
      {"/usr/bin/python3", "-c",
       "import sys,base64,io\nfrom PIL import Image\nim=Image.open(io.BytesIO(base64.b64decode(sys.stdin.read())))\n"
       "r,g,b=im.convert('RGB').getpixel((im.width//2,im.height//2))\nprint(im.format,im.width,im.height,r,g,b)"},
      shot["base64"].get<std::string>());
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  std::istringstream in(decoded.out);
  std::string format;
  unsigned w = 0, h = 0;
  int r = 0, g = 0, b = 0;
  in >> format >> w >> h >> r >> g >> b;
  EXPECT_EQ(format, "JPEG");
  EXPECT_EQ(w, shot["width"].get<unsigned>());
  EXPECT_EQ(h, shot["height"].get<unsigned>());
  EXPECT_GT(w, 100u);
  // JPEG is lossy, so each channel may be off by 12: red is 0x33 = 51 and passes from 39 to 63.
  EXPECT_NEAR(r, 0x33, 12);
  EXPECT_NEAR(g, 0x66, 12);
  EXPECT_NEAR(b, 0xcc, 12);
}

TEST_F(BrowserE2E, UploadsAFileThePageReadsBack) {
  const auto file = dir->path() / "upload me.txt";
  write_file(file, "uploaded content");
  // The path is examined on its own account: these two calls name no target, and they are made
  // before the upload page is opened.
  EXPECT_EQ(error_line(call("browser_upload", R"({"path":)" + json_text((dir->path() / "missing.txt").string()) + "}")),
            "upload_source_missing: " + (dir->path() / "missing.txt").string());
  EXPECT_EQ(error_line(call("browser_upload", R"({"path":)" + json_text(dir->path().string()) + "}")),
            "upload_source_not_a_file: " + dir->path().string());
  ASSERT_TRUE(open("/upload.html").ok);
  EXPECT_EQ(ok_text(call("browser_upload", R"({"target":"#f","path":)" + json_text(file.string()) + "}")), "Uploaded " + file.string());
  EXPECT_EQ(ok_text(call("browser_wait", R"({"text":"uploaded content","seconds":60})")), "\"uploaded content\" appeared on the page");
  // The element is found, but it is not a file input, so the refusal comes from the browser's
  // debugging protocol.
  EXPECT_TRUE(error_line(call("browser_upload", R"({"target":"#text","path":)" + json_text(file.string()) + "}")).starts_with("CDP error: "));
}

TEST_F(BrowserE2E, DownloadsAnAttachmentAndMovesIt) {
  ASSERT_TRUE(open("/form.html").ok);
  const auto folder = dir->path() / "local" / "VovedaZezav" / "Downloads";
  std::filesystem::create_directories(folder);
  // An unrelated file placed beforehand must survive, so that finishing a download does not move
  // or remove what was already in the folder.
  write_file(folder / "old.txt", "already here");
  const auto dest = dir->path() / "saved" / "final.txt";
  // The relative address is resolved against the open page, which is why the form page is opened
  // first. The target is a folder that does not exist yet, and saveAs gives the name inside it.
  EXPECT_EQ(ok_text(call("browser_download", R"({"url":"/report.txt","target":)" + json_text((dir->path() / "saved").string()) +
                                                 R"(,"saveAs":"final.txt"})")),
            "Downloaded to " + dest.string());
  EXPECT_EQ(read_file(dest), "report body\n");
  EXPECT_EQ(read_file(folder / "old.txt"), "already here");
  // A second download to the same place keeps the first file.
  const std::string again = ok_text(call("browser_download", R"({"url":"/report.txt","target":)" + json_text(dest.string()) + "}"));
  // This time the target is the full path of the existing file. The number goes before the
  // extension, and the answer names both the new file and the one left alone.
  EXPECT_EQ(again, "Downloaded to " + (dir->path() / "saved" / "final (1).txt").string() + " (" + dest.string() +
                       " already existed and was left unchanged)");
  EXPECT_EQ(error_line(call("browser_download", R"x({"url":"javascript:alert(1)"})x")), "Refusing to download a javascript: address");
}

// Sets HOME for one test and puts the old value back.
class ScopedHome {
 public:
  explicit ScopedHome(const std::filesystem::path& home) {
    // The value is copied at once because a later setenv may invalidate the pointer returned by
    // getenv.
    if (const char* old = std::getenv("HOME")) old_ = old;
    setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (old_) setenv("HOME", old_->c_str(), 1);
    else unsetenv("HOME");
  }

 private:
  // Empty when HOME was not set at all, so the destructor removes the variable again instead of
  // leaving it set to an empty string.
  std::optional<std::string> old_;
};

// "~" names the home folder in an upload's path and a download's target, as the path check reads it: the
// file the page gets and the place the download lands are the ones that were judged.
TEST_F(BrowserE2E, UploadAndDownloadExpandTheHomeFolder) {
  const auto home_dir = dir->path() / "home";
  // The destructor restores HOME even when an ASSERT below leaves the test early, so later tests
  // see the old value.
  ScopedHome home(home_dir);
  write_file(home_dir / "up.txt", "from the home folder");
  ASSERT_TRUE(open("/upload.html").ok);
  // The answer repeats the path as the caller wrote it; the wait for the file's text proves that
  // the expanded path was the one read. The download below, in contrast, reports the expanded
  // path.
  EXPECT_EQ(ok_text(call("browser_upload", R"({"target":"#f","path":"~/up.txt"})")), "Uploaded ~/up.txt");
  EXPECT_EQ(ok_text(call("browser_wait", R"({"text":"from the home folder","seconds":60})")),
            "\"from the home folder\" appeared on the page");
  ASSERT_TRUE(open("/form.html").ok);
  const auto dest = home_dir / "Downloads" / "r.txt";
  EXPECT_EQ(ok_text(call("browser_download", R"({"url":"/report.txt","target":"~/Downloads","saveAs":"r.txt"})")),
            "Downloaded to " + dest.string());
  EXPECT_EQ(read_file(dest), "report body\n");
  // An unexpanded "~" would have been taken as a relative folder name and created in the working
  // directory.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "~"));
}

// A save-as name with a folder part, ".." or an absolute path would leave the folder the caller named: it is
// refused before the browser is asked for anything.
TEST(BrowserDownloadNames, SaveAsWithAFolderPartIsRefused) {
  TempDir tmp;
  const std::string target = (tmp.path() / "Downloads").string();
  const std::string folder_part = "download_invalid_save_as: saveAs must be a bare file name without a folder or \"..\" part: ";
  struct Row {
    std::string save_as, expected;
  };
  // A backslash counts as a folder separator too, although it is an ordinary character in Linux
  // file names. A lone ".." and an empty name have no folder part and get a message of their own.
  const std::vector<Row> rows = {
      {"../.bash_aliases", folder_part + "../.bash_aliases"},
      {"/etc/x", folder_part + "/etc/x"},
      {"a/b", folder_part + "a/b"},
      {"..\\x", folder_part + "..\\x"},
      {"..", "download_invalid_save_as: saveAs must be a file name, not \"..\""},
      {"", "download_invalid_save_as: saveAs must be a file name, not \"\""},
  };
  for (const auto& row : rows) {
    const Json args = {{"url", "http://127.0.0.1:1/report.txt"}, {"target", target}, {"saveAs", row.save_as}};
    EXPECT_EQ(error_line(call("browser_download", args.dump())), row.expected) << row.save_as;
  }
  // "../.bash_aliases" taken from Downloads would land exactly here. The target folder must not
  // exist either, which shows that the refusal comes before any folder is made.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / ".bash_aliases"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "Downloads"));
}

TEST_F(BrowserE2E, AutofillOnAFreshProfileFillsNothing) {
  ASSERT_TRUE(open("/login.html").ok);
  const auto report = Json::parse(ok_text(call("browser_autofill_login", R"({"usernameFieldTarget":"#email"})")));
  std::vector<std::string> keys;
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  // The list is compared in full, so a field added to the report, for instance one carrying a
  // filled-in value, would fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"domain", "passwordNonEmpty", "status", "url", "usernameFilled"}));
  // A fresh profile has no saved login, and that is a normal report with its own status. A target
  // field that does not exist is an error, as the last check shows.
  EXPECT_EQ(report["status"], "not_filled");
  EXPECT_EQ(report["domain"], "127.0.0.1");
  EXPECT_EQ(report["usernameFilled"], false);
  EXPECT_EQ(error_line(call("browser_autofill_login", R"({"usernameFieldTarget":"no such field"})")), "target_not_found");
}

TEST_F(BrowserE2E, ProbeAndClose) {
  ASSERT_TRUE(open("/form.html").ok);
  EXPECT_EQ(answer_of(call("browser_probe")), true);
  // Read before closing, because afterwards it is needed both to watch the process end and to
  // notice a new launch.
  const pid_t pid = browser_pid();
  EXPECT_TRUE(call("browser_close").ok);
  // Closing may answer before the process has gone, so its end is awaited for up to two minutes.
  for (int i = 0; i < 1200 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_NE(kill(pid, 0), 0) << "the browser process is still running";
  EXPECT_EQ(answer_of(call("browser_probe")), false);
  // A launch would have overwritten the pid file, so the same id shows that asking about the
  // browser does not start one.
  EXPECT_EQ(browser_pid(), pid) << "probing launched a browser";
  // Closing when nothing is running is not an error and answers null.
  EXPECT_EQ(answer_of(call("browser_close")), nullptr);
}

// Pages as their users see them: fields by their visible labels, repeated buttons told apart, frames of the
// same site and of another site, lists too long for the summary.
TEST_F(BrowserE2E, PagesAsTheirUsersSeeThem) {
  const std::string cross = "http://localhost:" + std::to_string(other_site->port()) + "/cross.html";
  const std::string hostile = "http://localhost:" + std::to_string(other_site->port()) + "/hostile.html";
  // Left open after "JS error: " because the rest is the page's own error message; the cases look
  // for parts of the answer, not the whole.
  const std::string not_read = "(not searched: 1 frame that could not be read: " + hostile + " (JS error: ";
  // One command on one page. With ok set to false the expected parts are looked for in the error
  // line instead of the answer. An empty check_selector or absent skips that check, whereas an
  // empty check_text is a real expectation, as for the cart that must stay empty.
  struct Case {
    const char* name;
    const char* page;
    const char* command;
    std::string args;
    bool ok;
    std::vector<std::string> expected;  // parts of the answer or error line
    std::string check_selector = "";    // then read this element
    std::string check_text = "";
    std::string absent = "";            // a text the answer must not hold
  };
  // Twenty-four buttons share the label "Add to cart", so the bare label is refused without a
  // click, while the numbered name, with or without the card text in parentheses, picks one. For
  // the unreadable frame each command still covers the others and names the one it could not
  // search. The last row relies on framed pages having been opened before it: their frames must
  // not turn up on a page that has none.
  const std::vector<Case> cases = {
      {"summary shows visible labels", "/signup.html", "browser_read", "{}", true,
       {"input[text]: Full name\ninput[email]: Work email\ninput[text]: Company name\ninput[password]: Password\n"
        "input[password]: Confirm password\ninput[radio]: Monthly\ninput[radio]: Yearly\ninput[checkbox]: I accept the terms\n"}},
      {"type by label[for]", "/signup.html", "browser_type", R"({"target":"Full name","text":"Ada Lovelace"})", true,
       {"TYPED into INPUT"}, "#full", "Ada Lovelace"},
      {"type by label[for] of an email field", "/signup.html", "browser_type", R"({"target":"Work email","text":"ada@example.com"})",
       true, {"TYPED into INPUT"}, "#email", "ada@example.com"},
      {"type by an enclosing label", "/signup.html", "browser_type", R"({"target":"Company name","text":"Engines"})", true,
       {"TYPED into INPUT"}, "#company", "Engines"},
      {"type by aria-labelledby, the exact label beating a longer one", "/signup.html", "browser_type",
       R"({"target":"Password","text":"pw-typed"})", true, {"TYPED into INPUT"}, "#typed", "pw"},
      {"a radio button by its label", "/signup.html", "browser_click", R"({"target":"Yearly"})", true, {"CLICKED "}, "#plan", "y"},
      {"repeated labels are numbered with their card", "/shop.html", "browser_read", "{}", true,
       {"Add to cart #1 (Oslo Chair $24.00 Read more) | Read more #1 (Oslo Chair $24.00 Add to cart)",
        "Add to cart #19 (Marlow Desk Lamp $114.00 Read more)", "(12 more buttons/links not shown)"}},
      {"an ambiguous click is refused", "/shop.html", "browser_click", R"({"target":"Add to cart"})", false,
       {"AMBIGUOUS: 24 elements match \"add to cart\" (Add to cart #1 (Oslo Chair $24.00 Read more) | ",
        "Name the one you mean as the page summary lists it, e.g. \"Add to cart #1\"."},
       "#cart", ""},
      {"the name the summary gives is clicked", "/shop.html", "browser_click", R"({"target":"Add to cart #19"})", true,
       {"CLICKED BUTTON"}, "#cart", "Marlow Desk Lamp"},
      {"the whole name as the summary shows it", "/shop.html", "browser_click",
       R"x({"target":"Add to cart #19 (Marlow Desk Lamp $114.00 Read more)"})x", true, {"CLICKED BUTTON"}, "#cart", "Marlow Desk Lamp"},
      {"summary takes in same-site and cross-site frames", "/fixture-frames.html", "browser_read", "{}", true,
       {"FRAME " + server->url("/inner.html") + ":\nINPUTS:\ninput[text]: Search term\nBUTTONS/LINKS:\nInner button",
        "FRAME " + server->url("/nested.html") + ":\nINPUTS:\n\nBUTTONS/LINKS:\nNested button",
        "FRAME " + cross + ":\nINPUTS:\ninput[text]: Card holder\nBUTTONS/LINKS:\nPay now"}},
      {"a body read takes in the frames' text", "/fixture-frames.html", "browser_read", R"({"selector":"body"})", true,
       {"Outer text about the order.", "FRAME " + server->url("/inner.html") + ":\nInner frame text: delivery on Tuesday.",
        "Nested frame text: gift wrap included.", "FRAME " + cross + ":\nCross-site frame text: payment by card."}},
      {"a button in a cross-site frame is clicked", "/fixture-frames.html", "browser_click", R"({"target":"Pay now"})", true,
       {"CLICKED BUTTON in iframe"}, "#cross-state", "paid"},
      {"a field in a cross-site frame is typed into", "/fixture-frames.html", "browser_type",
       R"({"target":"Card holder","text":"A. Lovelace"})", true, {"TYPED into INPUT in iframe"}, "#card", "A. Lovelace"},
      {"a field in a same-site frame by its label", "/fixture-frames.html", "browser_type", R"({"target":"Search term","text":"lamp"})",
       true, {"TYPED into INPUT in iframe"}, "#q", "lamp"},
      {"a frame that cannot be read is named in the summary, the others read", "/unreadable.html", "browser_read", "{}", true,
       {"FRAME " + hostile + ": could not be read (JS error: ", "this page replaced String",
        "FRAME " + cross + ":\nINPUTS:\ninput[text]: Card holder\nBUTTONS/LINKS:\nPay now"},
       "", "", "Hostile button"},
      {"a frame that cannot be read is named in a body read", "/unreadable.html", "browser_read", R"({"selector":"body"})", true,
       {"Host page text: order 1042.", "FRAME " + hostile + ": could not be read (JS error: ",
        "FRAME " + cross + ":\nCross-site frame text: payment by card."},
       "", "", "Hostile frame text."},
      {"a click that finds nothing names the frame it could not search", "/unreadable.html", "browser_click",
       R"({"target":"Cancel order"})", false, {"No element matching \"Cancel order\" was found on the page " + not_read}},
      {"typing that finds nothing names the frame it could not search", "/unreadable.html", "browser_type",
       R"({"target":"Coupon code","text":"X"})", false, {"No input matching \"Coupon code\" was found on the page " + not_read}},
      {"the frames that can be read are still searched", "/unreadable.html", "browser_click", R"({"target":"Pay now"})", true,
       {"CLICKED BUTTON in iframe"}, "#cross-state", "paid"},
      {"inputs past the summary's list are counted", "/survey.html", "browser_read", "{}", true,
       {"input[text]: Question 1\n", "input[text]: Question 40\n(5 more inputs not shown)\nBUTTONS/LINKS:"}, "", "",
       "Question 41"},
      {"the frames of a page left behind are not read", "/signup.html", "browser_read", "{}", true, {"INPUTS:"}, "", "", "FRAME "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The page is loaded again for each case, so what one case typed or clicked does not reach the
    // next.
    ASSERT_TRUE(open(c.page).ok);
    const auto outcome = call(c.command, c.args);
    EXPECT_EQ(outcome.ok, c.ok) << outcome.json;
    const std::string text = outcome.ok ? ok_text(outcome) : error_line(outcome);
    for (const auto& part : c.expected) EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\nin: " << text;
    // Without this guard an empty string would be found in every answer and fail the check.
    if (!c.absent.empty()) {
      EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
    }
    if (!c.check_selector.empty()) {
      // Reads the element's state from the page, since the command's own answer does not prove
      // that the right element was reached.
      EXPECT_EQ(ok_text(call("browser_read", R"({"selector":)" + json_text(c.check_selector) + "}")), c.check_text);
    }
  }
}

TEST_F(BrowserE2E, ALongPageIsReadInCappedParts) {
  ASSERT_TRUE(open("/long.html").ok);
  std::string whole;
  std::uint64_t offset = 0;
  int parts = 0;
  for (;; ++parts) {
    // Stops a read that makes no progress from looping forever. More than 500000 characters at
    // 12000 a part need at least 42 reads, so the limit leaves ample room.
    ASSERT_LT(parts, 100) << "the reads never came to an end";
    const std::string part = ok_text(call("browser_read", R"({"selector":"body","offset":)" + std::to_string(offset) + "}"));
    // Searches from the end because the note follows the text; whatever comes before it belongs to
    // the page.
    const auto note = part.rfind("\n[characters ");
    ASSERT_NE(note, std::string::npos) << part.substr(0, 200);
    const std::string text = part.substr(0, note), tail = part.substr(note);
    EXPECT_LE(text.size(), 12000u);  // the text is ASCII, so bytes are characters
    whole += text;
    // Leaves before the loop's increment, so parts counts the reads before the last one.
    if (tail.find("end of the text") != std::string::npos) break;
    const auto at = tail.find("read again with offset ");
    ASSERT_NE(at, std::string::npos) << tail;
    // The phrase searched for is 23 characters long, so the number starts right after it.
    offset = std::stoull(tail.substr(at + 23));
    // The next offset must equal what has been collected so far: a larger one would skip text and
    // a smaller one would repeat it.
    EXPECT_EQ(offset, whole.size());
  }
  EXPECT_GT(whole.size(), 500000u);
  // Rounds the division up: 25000 characters would give 36999 / 12000 = 3 parts, of 12000, 12000
  // and 1000.
  EXPECT_EQ(parts + 1u, (whole.size() + 11999) / 12000) << "every part but the last holds the whole cap";
  std::size_t from = 0;
  for (int i = 0; i < 6000; ++i) {
    // Each search starts at the previous match, so a paragraph that is lost at a part's edge or
    // out of place is not found.
    const auto at = whole.find(fmt::format("Paragraph {:05d} tells", i), from);
    ASSERT_NE(at, std::string::npos) << "paragraph " << i << " is missing or out of order";
    from = at;
  }
  // An offset past the end is answered with the real length, not with an error or an empty text.
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"body","offset":999999999})")),
            fmt::format("[offset 999999999 is past the end: the text has {} characters]", whole.size()));
}

// A page dialog never wedges the session: the command that meets it names it at once, a key answers it,
// and any other command answers it first and says so.
TEST_F(BrowserE2E, PageDialogsAreNamedAnsweredAndNeverWedgeTheSession) {
  // The alert is still open when this answer arrives, so opening the page must not wait for its
  // script to finish.
  const std::string opened = ok_text(open("/alert.html"));
  EXPECT_EQ(opened, "Opened " + server->url("/alert.html") +
                        ". The page is showing a JavaScript alert: \"Welcome, reader!\". Press \"Enter\" (browser_key) to "
                        "dismiss it; any other browser command dismisses it first.");
  const std::string read = ok_text(call("browser_read", R"({"selector":"#t"})"));
  // The read closes the alert first and says so in front of its normal answer.
  EXPECT_EQ(read, "Answered the page's alert \"Welcome, reader!\" with OK. Article text after the alert.");

  ASSERT_TRUE(open("/confirm.html").ok);
  const auto click = call("browser_click", R"({"target":"Delete"})");
  // The dialog appears while the click is still running, so both outcomes are accepted, as long as
  // the text names the dialog.
  const std::string asked = click.ok ? ok_text(click) : error_line(click);
  EXPECT_NE(asked.find("The page is showing a JavaScript confirm dialog: \"Delete the file?\""), std::string::npos) << asked;
  // Enter accepts the dialog, and the page then carries out the deletion, as the next read shows.
  EXPECT_EQ(ok_text(call("browser_key", R"({"key":"Enter"})")), "Answered the page's confirm \"Delete the file?\" with OK.");
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#r"})")), "deleted");

  (void)call("browser_click", R"({"target":"Delete"})");
  // Any command other than the key answers a confirm with Cancel, so a question the caller has not
  // answered is not agreed to by accident. The alert above, which offers no choice, was closed
  // with OK.
  EXPECT_EQ(ok_text(call("browser_read", R"({"selector":"#r"})")),
            "Answered the page's confirm \"Delete the file?\" with Cancel. kept");
  // The session goes on as before.
  EXPECT_EQ(ok_text(open("/form.html")), "Opened " + server->url("/form.html"));
}

}  // namespace
}  // namespace varnok::testing
