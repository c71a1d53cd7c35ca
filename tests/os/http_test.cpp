/*
 * Sends requests with http_request and http_fetch to a Python stub server on the local machine and
 * checks what came back and what the server received. The stub has a second listener, the trap,
 * whose record shows whether a request, credential or body went where it should not. Some tests
 * also read /proc while the server holds an answer, to see the command line and environment of the
 * running curl. Held requests run on a second thread and must be released through the stub before
 * their result is awaited.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <optional>

#include "support/support.hpp"

namespace varnok {
namespace {

using testing::answer_of;
using testing::call;

// The stub server of this folder on a free port of 127.0.0.1.
class StubServer {
 public:
  // Starts the stub with its standard output on a pipe and reads one line, "port trap_port", from
  // it. The read blocks until that line or the end of the output, so the ports are known once the
  // constructor returns. If the script cannot start, both ports stay 0, which is why tests check
  // port() first.
  StubServer() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    const std::string script = (testing::source_dir() / "tests/os/http_stub.py").string();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execlp("python3", "python3", script.c_str(), static_cast<char*>(nullptr));
      // Reached only when python3 could not be started. _exit leaves without running the exit
      // handlers or flushing the buffers that the child copied from the test process.
      _exit(127);
    }
    // The parent must give up its own write end: while it is open, a child that dies early would
    // never produce an end of file and the read loop would wait forever.
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    // "40001 40002" gives port 40001 and trap port 40002.
    if (const auto space = line.find(' '); space != std::string::npos) {
      port_ = std::stoi(line.substr(0, space));
      trap_port_ = std::stoi(line.substr(space + 1));
    }
  }
  ~StubServer() {
    // The stub is killed outright, which also drops any answers it still holds; waitpid then
    // collects the child so that no zombie is left.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  // The second listener, which answers "trapped" to anything and records it.
  std::string trap_address() const { return "127.0.0.1:" + std::to_string(trap_port_); }
  // What has reached the second listener so far.
  Json trapped() const {
    // The record is fetched from the main listener, so asking for it does not add a hit. The
    // request itself goes through http_request and is therefore subject to the environment in
    // force at that moment.
    auto out = testing::call("http_request", Json{{"method", "GET"}, {"url", url("/trap-hits")}}.dump());
    return Json::parse(testing::answer_of(out)["body"].get<std::string>());
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int trap_port_ = 0;
};

// Sets (or with nullopt removes) variables of this process for one scope, then puts the old values back.
class EnvOverride {
 public:
  explicit EnvOverride(const std::vector<std::pair<std::string, std::optional<std::string>>>& vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      // The old value is copied before set() runs, since the pointer from getenv may not survive a
      // change of that variable.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      set(name, value);
    }
  }
  ~EnvOverride() {
    // Going backwards matters when a name is listed twice. With old value A and new values 1 and
    // 2, the saved list is A, 1; undoing it in reverse sets 1 and then A, while going forwards
    // would leave 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set(it->first, it->second);
  }

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HttpRequest, AgainstALocalServer) {
  StubServer server;
  ASSERT_NE(server.port(), 0);
  const std::string big(200000, 'x');
  struct Row {
    std::string name;
    Json args;
    int status;
    std::string body_check;  // a text the body must hold; for echo answers, a member path check below
  };
  // The "get" row sends a lower-case method and expects "GET", so the method is put in capitals on
  // the way. Brackets and braces are curl's own pattern syntax: if it expanded them, "/glob[1-5]"
  // would become five requests and "/{a,b}" two.
  const std::vector<Row> rows = {
      {"get", Json{{"method", "get"}, {"url", server.url("/hello")}}, 200, "\"method\": \"GET\""},
      {"post body arrives whole", Json{{"method", "post"}, {"url", server.url("/echo")}, {"body", big}}, 200,
       "\"length\": 200000"},
      {"empty body", Json{{"method", "PUT"}, {"url", server.url("/echo")}, {"body", ""}}, 200, "\"length\": 0"},
      {"headers", Json{{"method", "GET"}, {"url", server.url("/h")}, {"headers", {{"X-One", "1"}, {"X-Two", "a b"}}}},
       200, "\"x-two\": \"a b\""},
      {"server error is a status", Json{{"method", "GET"}, {"url", server.url("/error")}}, 500, "server broke"},
      {"latin-2 page", Json{{"method", "GET"}, {"url", server.url("/latin2")}}, 200, "Árvíztűrő tükörfúrógép - őű"},
      {"null headers and body", Json{{"method", "GET"}, {"url", server.url("/n")}, {"headers", nullptr}, {"body", nullptr}},
       200, "\"length\": 0"},
      {"brackets are one literal request", Json{{"method", "GET"}, {"url", server.url("/glob[1-5]")}}, 200, "\"path\": \"/glob[1-5]\""},
      {"braces are one literal request", Json{{"method", "GET"}, {"url", server.url("/{a,b}")}}, 200, "\"path\": \"/{a,b}\""},
  };
  for (const auto& row : rows) {
    auto out = call("http_request", row.args.dump());
    ASSERT_TRUE(out.ok) << row.name << ": " << out.json;
    OrderedJson a = answer_of(out);
    // OrderedJson keeps the members in the order of the text, so this checks that "status" is
    // written first.
    EXPECT_EQ(a.begin().key(), "status") << row.name;
    EXPECT_EQ(a["status"], row.status) << row.name;
    EXPECT_NE(a["body"].get<std::string>().find(row.body_check), std::string::npos) << row.name << ": " << a["body"];
  }
  auto posted = answer_of(call("http_request", Json{{"method", "POST"}, {"url", server.url("/e")}, {"body", "{\"a\": \"ő\"}"}}.dump()));
  // Two layers of JSON: the answer's body is a string holding the stub's own JSON, whose "body"
  // member is the text that was sent.
  EXPECT_EQ(Json::parse(posted["body"].get<std::string>())["body"], "{\"a\": \"ő\"}");
}

TEST(HttpRequest, RefusesWhatItMustNotDo) {
  testing::TempDir dir;
  testing::write_file(dir / "secret.txt", "top secret");
  // No response at all is a failure with curl's reason, never an empty answer with status 0.
  struct Row {
    std::string name;
    std::string url;
    std::string error;
  };
  // Only the start of curl's message is compared, so whatever follows it may differ. In the last
  // row the braces would expand to two hosts if curl treated them as a pattern; taken literally
  // they make a malformed address.
  const std::vector<Row> rows = {
      {"a file address", "file://" + (dir / "secret.txt").string(), "curl: (1) Protocol \"file\" not supported"},
      {"a closed port", "http://127.0.0.1:1/", "curl: (7) Failed to connect to 127.0.0.1 port 1"},
      {"a host list", "http://{127.0.0.1,localhost}:1/", "curl: (3) URL using bad/illegal format"},
  };
  for (const auto& row : rows) {
    auto out = call("http_request", Json{{"method", "GET"}, {"url", row.url}}.dump());
    EXPECT_FALSE(out.ok) << row.name << ": " << out.json;
    EXPECT_TRUE(testing::error_line(out).starts_with(row.error)) << row.name << ": " << testing::error_line(out);
  }
  // The address is the closed port from above, yet the expected error is about the header and not
  // the connection: the value is refused before anything is sent.
  auto injected = call("http_request", Json{{"method", "GET"}, {"url", "http://127.0.0.1:1/"},
                                            {"headers", {{"X-A", "v\r\nX-Evil: 1"}}}}.dump());
  EXPECT_EQ(testing::error_line(injected), "invalid header value: line breaks are not allowed");
}

TEST(HttpRequest, MethodsAreLetterTokens) {
  StubServer server;
  ASSERT_NE(server.port(), 0);
  struct Row {
    std::string method;
    bool accepted;
  };
  // PROPFIND passes, so methods are not held to a short fixed list. "GET-1" fails although HTTP
  // itself allows digits and dashes in a method, and the empty method fails too.
  const std::vector<Row> rows = {
      {"patch", true},
      {"PROPFIND", true},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\nGET /smuggled", false},
      {"GET\nX-Evil: 1", false},
      {"GET ", false},
      {"", false},
      {"GET-1", false},
      {"P\xC3\x96ST", false},
      {"-X", false},
  };
  for (const auto& row : rows) {
    auto out = call("http_request", Json{{"method", row.method}, {"url", server.url("/m")}}.dump());
    if (row.accepted) {
      ASSERT_TRUE(out.ok) << row.method << ": " << out.json;
      EXPECT_EQ(Json::parse(answer_of(out)["body"].get<std::string>())["method"], row.method == "patch" ? "PATCH" : row.method);
    } else {
      EXPECT_EQ(testing::error_line(out), "invalid method: only letters are allowed") << row.method;
    }
  }
}

TEST(HttpRequest, ResponsesPastTheCapAreAnErrorLine) {
  StubServer server;
  ASSERT_NE(server.port(), 0);
  // Both answers must end in the same error line, not in a body cut at the cap.
  for (const std::string path : {"/big", "/big-unsized"}) {
    auto out = call("http_request", Json{{"method", "GET"}, {"url", server.url(path)}}.dump());
    EXPECT_EQ(testing::error_line(out), "http_request failed: the response is larger than 32 MiB") << path;
  }
}

TEST(HttpRequest, HeaderValuesNeverShowInTheProcessList) {
  StubServer server;
  ASSERT_GT(server.port(), 0);
  // The process id makes the text unique to this run, so the scan of all processes cannot match
  // the command line of another one by chance.
  const std::string secret = "Bearer tok-" + std::to_string(getpid()) + "-zq";
  // Nothing holding the headers may appear on disk, where a killed process would leave it.
  testing::TempDir tmp;
  const char* old_tmp = std::getenv("TMPDIR");
  // Copied because the setenv below may invalidate the pointer. Afterwards old_tmp serves only to
  // tell whether the variable was set.
  const std::string saved_tmp = old_tmp ? old_tmp : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  bool saw_file = false;
  // The call blocks until the server answers, so it runs on its own thread while this one scans.
  // TMPDIR is changed before the thread starts and put back after it has finished.
  auto pending = std::async(std::launch::async, [&] {
    return call("http_request",
                Json{{"method", "GET"}, {"url", server.url("/slow")}, {"headers", {{"Authorization", secret}}}}.dump());
  });
  // The request is held by the server until curl has been seen, and released after one more full scan.
  bool saw_curl = false, saw_secret = false;
  // after_seen counts scans from the one that first finds curl, so the loop ends after that scan
  // and one more. It also ends if the request finishes by itself, so a request that fails at once
  // cannot hang the test.
  for (int after_seen = 0; after_seen < 2 && pending.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string cmdline = testing::read_file(entry.path() / "cmdline");
      // Two texts pick out the right process: the status marker appears in the command line of the
      // curl runs started here, and "/slow" names this request.
      if (cmdline.find("__VARNOK_HTTP_STATUS__") != std::string::npos && cmdline.find("/slow") != std::string::npos)
        saw_curl = true;
      if (cmdline.find(secret) != std::string::npos) saw_secret = true;
    }
    if (!std::filesystem::is_empty(tmp.path())) saw_file = true;
    if (saw_curl) ++after_seen;
  }
  // Must come before pending.get(), which would otherwise wait for an answer the server is still
  // holding.
  call("http_request", Json{{"method", "GET"}, {"url", server.url("/release")}}.dump());
  auto out = pending.get();
  if (old_tmp) {
    setenv("TMPDIR", saved_tmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_TRUE(out.ok) << out.json;
  // Without this check the two below could pass simply because the scan never caught curl running.
  EXPECT_TRUE(saw_curl);
  EXPECT_FALSE(saw_secret);
  EXPECT_FALSE(saw_file);
  // The other half of the proof: the header was kept off the command line and still arrived, since
  // the server's answer repeats it.
  EXPECT_NE(answer_of(out)["body"].get<std::string>().find(secret), std::string::npos);
}

// A curlrc or a variable of the user's environment never decides where a request goes, what is written
// about it, or whether curl follows a redirect by itself.
TEST(HttpRequest, CurlReadsNoConfigurationAndNoSteeringVariable) {
  StubServer server;
  ASSERT_NE(server.port(), 0);
  const std::string secret = "Bearer rc-" + std::to_string(getpid());
  struct Row {
    std::string name;
    std::string rc_folder;  // "home", "curl_home" or "xdg" (whose curlrc is read), or empty for none
    std::string rc;         // curlrc lines; "{trap}" and "{dir}" are filled in
    std::vector<std::pair<std::string, std::string>> env;
    std::string path;
    int request_status, fetch_status;
  };
  // The redirect row has two expected statuses: http_request hands back the 302 itself, while
  // http_fetch follows the redirect and answers 200. The curlrc lines there would make curl follow
  // by itself and take the credential along.
  const std::vector<Row> rows = {
      {"a proxy in ~/.curlrc", "home", "proxy = {trap}\n", {}, "/echo", 200, 200},
      {"a proxy in $CURL_HOME/.curlrc", "curl_home", "proxy = {trap}\n", {}, "/echo", 200, 200},
      {"a proxy in $XDG_CONFIG_HOME/curlrc", "xdg", "proxy = {trap}\n", {}, "/echo", 200, 200},
      {"a header trace in ~/.curlrc", "home", "trace-ascii = {dir}/trace.txt\n", {}, "/echo", 200, 200},
      {"curl following redirects with the credential", "home", "location\nlocation-trusted\n", {}, "/redirect-trap", 302, 200},
      {"proxy variables", "", "", {{"http_proxy", "http://{trap}"}, {"ALL_PROXY", "http://{trap}"}}, "/echo", 200, 200},
  };
  // Replaces each placeholder wherever it occurs. The search starts over from the beginning after
  // each replacement, so a value must not contain its own placeholder or the loop would never end.
  auto fill = [&](std::string text, const testing::TempDir& dir) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{trap}", server.trap_address()}, {"{dir}", dir.path().string()}})
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
  };
  for (const auto& row : rows) {
    testing::TempDir dir;
    for (const char* sub : {"home", "curl_home", "xdg", "out"}) std::filesystem::create_directory(dir / sub);
    if (row.rc_folder == "home" || row.rc_folder == "curl_home") testing::write_file(dir / row.rc_folder / ".curlrc", fill(row.rc, dir));
    // curl has read both names there, by version.
    if (row.rc_folder == "xdg")
      for (const char* name : {"curlrc", ".curlrc"}) testing::write_file(dir / "xdg" / name, fill(row.rc, dir));
    // HOME is moved in each row, so a curlrc in the real home folder cannot influence the result.
    // The other two variables are removed unless the row is about them, because curl would look
    // there as well.
    std::vector<std::pair<std::string, std::optional<std::string>>> vars = {
        {"HOME", (dir / "home").string()},
        {"CURL_HOME", row.rc_folder == "curl_home" ? std::optional<std::string>((dir / "curl_home").string()) : std::nullopt},
        {"XDG_CONFIG_HOME", row.rc_folder == "xdg" ? std::optional<std::string>((dir / "xdg").string()) : std::nullopt},
    };
    for (const auto& [name, value] : row.env) vars.emplace_back(name, fill(value, dir));
    // The record covers the server's whole life and all rows share one server, so a row is judged
    // by whether the count grew.
    const std::size_t trapped_before = server.trapped().size();
    {
      // The inner block limits the override to the requests under test; both calls of trapped()
      // run outside it, with the usual environment.
      EnvOverride env(vars);
      const Json args{{"method", "GET"}, {"url", server.url(row.path)}, {"headers", {{"Authorization", secret}}}};
      for (const std::string command : {"http_request", "http_fetch"}) {
        auto out = call(command, args.dump());
        ASSERT_TRUE(out.ok) << row.name << ", " << command << ": " << out.json;
        const OrderedJson a = answer_of(out);
        EXPECT_EQ(a["status"], command == "http_request" ? row.request_status : row.fetch_status) << row.name << ", " << command;
        // Finding the credential in the echo shows that the request reached the intended server
        // with its header, not just that something answered 200.
        if (row.path == "/echo") {
          EXPECT_NE(a.value("body", "").find(secret), std::string::npos) << row.name << ", " << command << ": " << a;
        }
      }
    }
    const Json trapped = server.trapped();
    EXPECT_EQ(trapped.dump().find(secret), std::string::npos) << row.name << ": " << trapped;
    // In the redirect row http_fetch is expected to follow, so the count may grow there; for that
    // row only the check on the credential applies.
    if (row.path == "/echo") {
      EXPECT_EQ(trapped.size(), trapped_before) << row.name << ": " << trapped;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "trace.txt")) << row.name;
  }
}

// Variables that would change where or how curl sends, or make it write keys or its configuration, never
// reach it: its environment is read while it waits for a held answer.
TEST(HttpRequest, CurlGetsNoSteeringVariable) {
  StubServer server;
  ASSERT_NE(server.port(), 0);
  testing::TempDir dir;
  const std::vector<std::string> names = {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY",
                                          "SSLKEYLOGFILE", "CURL_HOME", "XDG_CONFIG_HOME", "CURL_CA_BUNDLE", "SSL_CERT_FILE",
                                          "OPENSSL_CONF"};
  std::vector<std::pair<std::string, std::optional<std::string>>> vars;
  // The values are paths in the temporary folder that do not exist. What matters is that each
  // variable is set, so that its absence in curl's environment means it was removed.
  for (const auto& name : names) vars.emplace_back(name, (dir / name).string());
  EnvOverride env(vars);
  for (const std::string command : {"http_request", "http_fetch"}) {
    // The path carries the command's name, so each round finds its own curl process and waits for
    // its own release.
    const std::string held = "/hold-env-" + command;
    auto pending = std::async(std::launch::async, [&] { return call(command, Json{{"method", "GET"}, {"url", server.url(held)}}.dump()); });
    std::string environment;
    bool seen = false;
    // Scans /proc without pause until curl is found or the request ends. In the second case seen
    // stays false and the check below reports it.
    while (!seen && pending.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string cmdline = testing::read_file(entry.path() / "cmdline");
        if (cmdline.find("__VARNOK_HTTP_STATUS__") == std::string::npos || cmdline.find(held) == std::string::npos) continue;
        // environ holds the variables a process was started with, as NAME=value entries separated
        // by NUL bytes, so searching for "name=" is enough.
        environment = testing::read_file(entry.path() / "environ");
        seen = true;
      }
    }
    // Lets the held answer go; pending.get() on the next line would otherwise block.
    call("http_request", Json{{"method", "GET"}, {"url", server.url("/free-env-" + command)}}.dump());
    ASSERT_TRUE(pending.get().ok) << command;
    ASSERT_TRUE(seen) << command;
    for (const auto& name : names) EXPECT_EQ(environment.find(name + "="), std::string::npos) << command << ": " << name;
  }
}

// Returns the value of the first header with exactly this name. The comparison is case-sensitive,
// so callers pass lower-case names as the answers carry them. A missing header gives "", the same
// as an empty one.
std::string header_of(const OrderedJson& answer, const std::string& name) {
  for (const auto& pair : answer["headers"])
    if (pair[0] == name) return pair[1].get<std::string>();
  return "";
}

// Encodes independently of the program under test. Each group of three bytes becomes a 24-bit
// number cut into four 6-bit indexes, with "=" for missing bytes. For "a" (0x61) n is 0x610000,
// the indexes are 24 and 16, and the result is "YQ==".
std::string base64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast is needed where char is signed: a byte above 127 would otherwise become a negative
    // number and spoil the other bits.
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? abc[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? abc[n & 63] : '=';
  }
  return out;
}

TEST(HttpFetch, AnswersHeadersBytesAndFollowsOnlySafeRedirects) {
  StubServer server;
  ASSERT_NE(server.port(), 0);
  std::string all_bytes;
  // All 256 byte values in order, including NUL and sequences that are not valid UTF-8, so a text
  // conversion anywhere on the way would show.
  for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
  const std::string bytes64 = base64(all_bytes);
  const std::string elsewhere = "http://localhost:" + std::to_string(server.port()) + "/landed";
  struct Row {
    std::string name;
    Json args;
    int status;
    std::string url_end;  // where the answer came from
    std::string header;   // "name=value" the answer must carry, or empty
    std::string body;     // a text the body must hold, or empty
    std::string absent = "";  // a text the body must not hold, or empty
  };
  // In the "no header the caller set" row, the absent text "x-" covers three things at once: both
  // X- header names, which the stub reports in lower case, and the Accept value "text/x-mine".
  const std::vector<Row> rows = {
      {"get", Json{{"method", "get"}, {"url", server.url("/hello")}}, 200, "/hello",
       "content-type=application/json; charset=utf-8", "\"method\": \"GET\""},
      {"bytes up", Json{{"method", "POST"}, {"url", server.url("/echo")}, {"bodyBase64", bytes64}}, 200, "/echo", "",
       "\"length\": 256"},
      {"same-host redirect keeps the credential",
       Json{{"method", "GET"}, {"url", server.url("/redirect-same")}, {"headers", {{"Authorization", "Bearer t"}}}}, 200,
       "/landed?x=1", "", "\"authorization\": \"Bearer t\""},
      {"redirect elsewhere carries no header the caller set",
       Json{{"method", "GET"}, {"url", server.url("/redirect-away")}, {"headers", {{"X-API-KEY", "k"}, {"X-Access", "tok-1"}, {"Accept", "text/x-mine"}}}},
       200, elsewhere, "", "\"path\": \"/landed\"", "x-"},  // none of the three headers, nor the Accept value
      {"redirect elsewhere that keeps a body is answered",
       Json{{"method", "POST"}, {"url", server.url("/redirect-away-307")}, {"body", "client_secret=s&refresh_token=r"},
            {"headers", {{"Content-Type", "application/x-www-form-urlencoded"}}}},
       307, "/redirect-away-307", "location=" + elsewhere, ""},
      {"brackets are one literal request", Json{{"method", "GET"}, {"url", server.url("/glob[1-5]")}}, 200, "/glob[1-5]", "",
       "\"path\": \"/glob[1-5]\""},
      {"braces are one literal request", Json{{"method", "GET"}, {"url", server.url("/{a,b}")}}, 200, "/{a,b}", "",
       "\"path\": \"/{a,b}\""},
      {"redirect elsewhere without one is followed", Json{{"method", "GET"}, {"url", server.url("/redirect-away")}}, 200,
       elsewhere, "", "\"path\": \"/landed\""},
      {"see other turns a POST into a GET",
       Json{{"method", "POST"}, {"url", server.url("/see-other")}, {"body", "{}"}, {"headers", {{"Content-Type", "application/json"}}}},
       200, "/landed", "", "\"method\": \"GET\", \"path\": \"/landed\", \"body\": \"\""},
      {"redirects can be refused", Json{{"method", "GET"}, {"url", server.url("/redirect-same")}, {"followRedirects", false}},
       302, "/redirect-same", "location=landed?x=1", ""},
      {"head", Json{{"method", "HEAD"}, {"url", server.url("/h")}}, 200, "/h", "content-length=5", ""},
      {"an open event stream ends at the awaited answer",
       Json{{"method", "POST"}, {"url", server.url("/sse-open")}, {"body", "{}"}, {"sseUntilId", "7"}}, 200, "/sse-open", "",
       "\"ok\":true"},
  };
  for (const auto& row : rows) {
    auto out = call("http_fetch", row.args.dump());
    ASSERT_TRUE(out.ok) << row.name << ": " << out.json;
    OrderedJson a = answer_of(out);
    EXPECT_EQ(a["status"], row.status) << row.name;
    const std::string url = a["url"];
    EXPECT_TRUE(url.ends_with(row.url_end)) << row.name << ": " << url;
    // The flag must agree with the addresses: true exactly when the final URL differs from the
    // requested one.
    EXPECT_EQ(a["redirected"], url != row.args["url"].get<std::string>()) << row.name;
    // Splits at the first "=" only, so "location=landed?x=1" is the header "location" with value
    // "landed?x=1". An empty text has no "=" and skips the check.
    if (const auto eq = row.header.find('='); eq != std::string::npos) {
      EXPECT_EQ(header_of(a, row.header.substr(0, eq)), row.header.substr(eq + 1)) << row.name;
    }
    // An empty expected text is found in any body, even a missing one, so rows that leave it empty
    // check nothing here.
    EXPECT_NE(a.value("body", "").find(row.body), std::string::npos) << row.name << ": " << a;
    if (!row.absent.empty()) {
      EXPECT_EQ(a.value("body", "").find(row.absent), std::string::npos) << row.name << ": " << a;
    }
  }
  auto down = answer_of(call("http_fetch", Json{{"method", "GET"}, {"url", server.url("/bytes")}}.dump()));
  // These bytes are not valid text, so the answer carries them as bodyBase64 and has no "body"
  // member.
  EXPECT_FALSE(down.contains("body"));
  EXPECT_EQ(down["bodyBase64"], bytes64);
  call("http_request", Json{{"method", "GET"}, {"url", server.url("/release")}}.dump());
}

// A 301 or 302 turns a POST into a GET without its body; to another origin (here another port) it also
// goes without any header the caller set, so neither a credential nor the form reaches the new host.
TEST(HttpFetch, PostRedirectedElsewhereArrivesWithoutBodyOrCallerHeader) {
  StubServer server;
  ASSERT_NE(server.port(), 0);
  const std::string body = "client_secret=s-" + std::to_string(getpid()) + "&refresh_token=r";
  const Json headers{{"Authorization", "Bearer t-1"},
                     {"X-Access", "tok-1"},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  for (const int code : {301, 302}) {
    const std::string name = std::to_string(code);
    auto out = call("http_fetch", Json{{"method", "POST"},
                                       {"url", server.url("/post-away-" + name)},
                                       {"body", body},
                                       {"headers", headers}}
                                      .dump());
    ASSERT_TRUE(out.ok) << name << ": " << out.json;
    const OrderedJson a = answer_of(out);
    EXPECT_EQ(a["status"], 200) << name;
    EXPECT_EQ(a["url"], "http://" + server.trap_address() + "/landed-" + name) << name;
    EXPECT_EQ(a["body"], "trapped") << name;
    Json arrived;
    // The trap keeps the hits of both rounds. The space after the path matches the one before the
    // protocol version in the request line, so the whole path is compared.
    for (const auto& hit : server.trapped())
      if (hit["line"].get<std::string>().find("/landed-" + name + " ") != std::string::npos) arrived = hit;
    // arrived stays null when no hit matched; stopping here keeps the checks below from reading
    // members of a null value.
    ASSERT_TRUE(arrived.is_object()) << name << ": " << server.trapped();
    EXPECT_TRUE(arrived["line"].get<std::string>().starts_with("GET ")) << name << ": " << arrived;
    EXPECT_EQ(arrived["body"], "") << name;
    for (const char* header : {"authorization", "x-access", "content-type", "content-length"})
      EXPECT_FALSE(arrived["headers"].contains(header)) << name << ", " << header << ": " << arrived;
    // Searches the whole record, so the form would also be found if it had been moved into the
    // query or a header.
    EXPECT_EQ(arrived.dump().find("refresh_token"), std::string::npos) << name << ": " << arrived;
  }
}

TEST(HttpFetch, RefusesBadRequestsWithOneLine) {
  StubServer server;
  ASSERT_NE(server.port(), 0);
  const std::string url = server.url("/echo");
  const std::string bad_name = "invalid header name: only token characters are allowed";
  struct Row {
    Json args;
    std::string error;
  };
  // "éé" and "ÿAA" are each four bytes in UTF-8. Their length suits Base64, so only a check of the
  // characters themselves can refuse them.
  const std::vector<Row> rows = {
      {Json{{"method", "GET /x HTTP/1.1"}, {"url", url}}, "invalid method: only letters are allowed"},
      {Json{{"method", "GET"}, {"url", url}, {"headers", {{"X A", "1"}}}}, bad_name},
      {Json{{"method", "GET"}, {"url", url}, {"headers", {{"X-A:B", "1"}}}}, bad_name},
      {Json{{"method", "GET"}, {"url", url}, {"headers", {{"X-A", "1\r\nX-Evil: 1"}}}},
       "invalid header value: line breaks are not allowed"},
      {Json{{"method", "POST"}, {"url", url}, {"body", "a"}, {"bodyBase64", "YQ=="}},
       "invalid body: give body or bodyBase64, not both"},
      {Json{{"method", "POST"}, {"url", url}, {"bodyBase64", "not base64!"}}, "invalid body: bodyBase64 is not Base64"},
      {Json{{"method", "POST"}, {"url", url}, {"bodyBase64", "éé"}}, "invalid body: bodyBase64 is not Base64"},
      {Json{{"method", "POST"}, {"url", url}, {"bodyBase64", "ÿAA"}}, "invalid body: bodyBase64 is not Base64"},
      {Json{{"method", "GET"}, {"url", server.url("/loop")}}, "http_request failed: too many redirects"},
      {Json{{"method", "GET"}, {"url", server.url("/big")}}, "http_request failed: the response is larger than 32 MiB"},
  };
  for (const auto& row : rows) EXPECT_EQ(testing::error_line(call("http_fetch", row.args.dump())), row.error) << row.args;
  // No status at all is a failure, never an answer with status 0.
  auto refused = call("http_fetch", Json{{"method", "GET"}, {"url", "http://127.0.0.1:1/"}}.dump());
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(testing::error_line(refused).empty());
}

// A long tool call that streams its progress outlives the default limit; a silent one ends at the idle bound,
// and each says which limit ended it.
TEST(HttpFetch, ProgressKeepsALongStreamAliveAndSilenceEndsIt) {
  StubServer server;
  ASSERT_NE(server.port(), 0);
  // Eight progress events five seconds apart: 40 s, past the 30 s a request gets by default.
  auto long_call = call("http_fetch", Json{{"method", "POST"}, {"url", server.url("/sse-progress-8-5")}, {"body", "{}"},
                                           {"sseUntilId", "7"}, {"maxSeconds", 120}, {"idleSeconds", 15}}
                                          .dump());
  ASSERT_TRUE(long_call.ok) << long_call.json;
  EXPECT_NE(answer_of(long_call)["body"].get<std::string>().find("\"done\":true"), std::string::npos);

  auto silent = call("http_fetch", Json{{"method", "POST"}, {"url", server.url("/sse-silent")}, {"body", "{}"},
                                        {"sseUntilId", "7"}, {"maxSeconds", 120}, {"idleSeconds", 2}}
                                       .dump());
  EXPECT_EQ(testing::error_line(silent), "http_request failed: the server sent nothing for 2 s");
  // Ten events one second apart never reach the idle bound of 2 s, so the total limit of 3 s has
  // to end it and be the one named in the error.
  auto capped = call("http_fetch", Json{{"method", "POST"}, {"url", server.url("/sse-progress-10-1")}, {"body", "{}"},
                                        {"sseUntilId", "7"}, {"maxSeconds", 3}, {"idleSeconds", 2}}
                                       .dump());
  EXPECT_EQ(testing::error_line(capped), "http_request failed: no complete answer within 3 s");
  call("http_request", Json{{"method", "GET"}, {"url", server.url("/release")}}.dump());

  for (const auto& [args, error] : std::vector<std::pair<Json, std::string>>{
           {Json{{"maxSeconds", 0}}, "invalid maxSeconds: give 1 to 900"},
           {Json{{"maxSeconds", 901}}, "invalid maxSeconds: give 1 to 900"},
           {Json{{"maxSeconds", 10}, {"idleSeconds", 11}}, "invalid idleSeconds: give 1 to maxSeconds"},
       }) {
    // Each row gives only the limits; a valid method and address are added so that nothing else
    // can be the reason for the refusal.
    Json full = args;
    full["method"] = "GET";
    full["url"] = server.url("/echo");
    EXPECT_EQ(testing::error_line(call("http_fetch", full.dump())), error) << args;
  }
}

// A URL with a NUL went to curl cut at the NUL, its query dropped: both commands refuse it before curl runs.
TEST(HttpFetch, UrlsHoldingControlCharactersAreRefused) {
  StubServer server;
  ASSERT_NE(server.port(), 0);
  const std::string url = server.url("/echo");
  struct Row {
    std::string command, url, error;
  };
  // The NUL is built with an explicit length, because a plain "\0" literal is read as an empty
  // string and would add nothing. NUL has its own message; CR, LF and DEL (0x7F) share the other.
  const std::vector<Row> rows = {
      {"http_fetch", url + std::string("\0", 1) + "?token=x", "invalid url: the URL holds a NUL character"},
      {"http_request", url + std::string("\0", 1) + "?token=x", "invalid url: the URL holds a NUL character"},
      {"http_fetch", url + "\r\nX-Evil: 1", "invalid url: the URL holds a control character"},
      {"http_request", url + "\x7f", "invalid url: the URL holds a control character"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(testing::error_line(call(row.command, Json{{"method", "GET"}, {"url", row.url}}.dump())), row.error)
        << row.command << " " << Json(row.url).dump();
}

}  // namespace
}  // namespace varnok
