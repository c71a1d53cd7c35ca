/*
 * Checks the Python runner at several depths: the text screen, file naming and package names as
 * plain functions, whole runs with a real interpreter, and escape attempts against the isolation
 * itself. The `CodeRuns` cases share one data folder and one managed environment, made once before
 * the first of them. They go through `run`, which expects the call to succeed and returns the
 * parsed result, or through `refused`, which returns the error line. Cases that depend on
 * bubblewrap ask for the runtime status first and skip themselves where it cannot start.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "commands/code_exec/policy.hpp"
#include "commands/code_exec/run_files.hpp"
#include "commands/code_exec/runtime.hpp"
#include "platform/child_process.hpp"
#include "support/support.hpp"

namespace varnok::code {
namespace {

namespace fsys = std::filesystem;
using testing::call;
using testing::error_line;

// Serves the policy check as text. The rows below vary it by case and by a longer last name,
// run-10, to pin down how paths are compared with it.
const std::string kRunDir = "/data/voveda-zezav/code-runs/run-1";

// The screen looks at the text of the code, so a word in a comment is enough for a refusal. When
// several rules apply, one answer is given: a line that imports socket and subprocess with the
// network off is reported for subprocess.
TEST(CodePolicy, RefusalsAndPasses) {
  struct Row {
    std::string code;
    bool network;
    std::string expected;  // "" passes
  };
  // Common end of two expected lines. It starts with the closing quote, so a row only adds the
  // beginning and the text that was found.
  const std::string fs_home = "' reads outside the sandbox working directory. Use relative paths inside the run "
                              "folder and the explicitly provided input files only.";
  // Matching ignores case, yet `from ctypes import cdll` passes where `import ctypes` does not.
  // The run folder is also recognised in another case, but run-10 is refused although it begins
  // with run-1: a prefix has to end at a path separator. Parent steps are refused when more
  // follows them, as in out/../../x, while data/.. on its own passes.
  const std::vector<Row> rows = {
      {"# subprocess is mentioned only here", false,
       "blocked_unsafe_code: spawning host processes (subprocess) is not allowed in the sandbox."},
      {"import os\nos.execv('/bin/sh', [])", false,
       "blocked_unsafe_code: process replacement (os.exec*) is not allowed in the sandbox."},
      {"IMPORT CTYPES", false, "blocked_unsafe_code: native memory access (ctypes) is not allowed in the sandbox."},
      {"from ctypes import cdll", false, ""},
      {"import socket, subprocess", false,
       "blocked_unsafe_code: spawning host processes (subprocess) is not allowed in the sandbox."},
      {"import requests", true, ""},
      {"import requests", false,
       "blocked_network: this code appears to use the network ('import requests'), which is disabled. Set "
       "allow_network only when the task truly needs it \xE2\x80\x94 it always requires approval."},
      {"r = requests.get(u)", false,
       "blocked_network: this code appears to use the network ('requests.get'), which is disabled. Set "
       "allow_network only when the task truly needs it \xE2\x80\x94 it always requires approval."},
      {"import os\nos.getenv('X')", true, "blocked_fs: 'getenv" + fs_home},
      {"print(f'~/{x}')", true, "blocked_fs: '~/" + fs_home},
      {"open('../data.csv')", false,
       "blocked_fs: relative path traversal '../data.csv' would leave the sandbox working directory. Use files "
       "inside the run folder only."},
      {R"(open("..\\data.csv"))", false,
       R"(blocked_fs: relative path traversal '..\\data.csv' would leave the sandbox working directory. Use files )"
       "inside the run folder only."},
      {"open('out/../../x')", false,
       "blocked_fs: relative path traversal 'out/../../x' would leave the sandbox working directory. Use files "
       "inside the run folder only."},
      {"open('data/..'); open('....')", false, ""},
      {"open('C:/Users/me/report.csv')", false, ""},
      {"open('C:/Users/me/other.csv')", false,
       "blocked_fs: absolute path 'C:/Users/me/other.csv' points outside the sandbox working directory. Reference "
       "inputs by their file name (they are copied into the run folder) and write outputs with relative paths."},
      {"open('/DATA/voveda-zezav/code-runs/run-1/x.png', 'w')", false, ""},
      {"open('/data/voveda-zezav/code-runs/run-10/x.png')", false,
       "blocked_fs: absolute path '/data/voveda-zezav/code-runs/run-10/x.png' points outside the sandbox working "
       "directory. Reference inputs by their file name (they are copied into the run folder) and write outputs "
       "with relative paths."},
      {"open('/tmp/x.csv')", false,
       "blocked_fs: absolute path '/tmp/x.csv' points outside the sandbox working directory. Reference inputs by "
       "their file name (they are copied into the run folder) and write outputs with relative paths."},
      {"a = '//server/share'; b = '/'; c = 'C:'", false, ""},
      {"open('out/chart.png'); open(\"result.csv\")", false, ""},
      {"x = '/etc/passwd", false,
       "blocked_fs: absolute path '/etc/passwd' points outside the sandbox working directory. Reference inputs by "
       "their file name (they are copied into the run folder) and write outputs with relative paths."},
  };
  for (const auto& row : rows) {
    auto got = check_code_policy(row.code, kRunDir, {"report.csv"}, row.network);
    EXPECT_EQ(got.value_or(""), row.expected) << row.code;
  }
  // In an unclosed string a path is reported when the text begins with it, as in the last row
  // above, but not when it comes after other words.
  EXPECT_FALSE(check_code_policy("x = 'a b /etc/passwd", kRunDir, {}, false).has_value());
}

TEST(RunFiles, NamesKindsAndTypes) {
  struct Row {
    std::string name, kind, mime;
  };
  // Kind and MIME type are decided separately: notes.md is of kind text but has no specific type.
  // The last extension counts, so report.tar.gz is a plain file, and a name without a dot is taken
  // as its own extension, which makes `csv` a csv.
  const std::vector<Row> rows = {
      {"chart.PNG", "image", "image/png"},      {"notes.md", "text", "application/octet-stream"},
      {"table.tsv", "csv", "application/octet-stream"}, {"README", "file", "application/octet-stream"},
      {"csv", "csv", "text/csv"},               {"report.tar.gz", "file", "application/octet-stream"},
      {"pic.bmp", "image", "application/octet-stream"}, {"page.htm", "html", "text/html"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(output_kind_for_name(r.name), r.kind) << r.name;
    EXPECT_EQ(mime_type_for_name(r.name), r.mime) << r.name;
  }
  // Only the last path component survives, with backslashes counted as separators too. Characters
  // outside the permitted set are dropped and outer spaces trimmed, so a name can end up empty and
  // callers have to deal with that.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"My run 1", "My run 1"}, {"..\\report.csv", "report.csv"}, {"data (1).csv", "data 1.csv"},
      {"a/b/c.txt", "c.txt"},   {"***", ""},                     {"  é x ", "x"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(sanitize_file_name(in), out) << in;
}

TEST(RunFiles, TextExcerptsAreBounded) {
  testing::TempDir dir;
  // 70000 characters against a limit of 64000: the excerpt is cut and says so.
  testing::write_file(dir / "long.csv", std::string(70000, 'a'));
  auto long_one = read_text_excerpt(dir / "long.csv", 64000);
  ASSERT_TRUE(long_one);
  EXPECT_EQ(long_one->text.size(), 64000u);
  EXPECT_TRUE(long_one->truncated);
  std::string two_byte;
  // 40000 characters of two bytes each make 80000 bytes. The file comes back whole under a limit
  // of 64000, so the limit counts characters and not bytes.
  for (int i = 0; i < 40000; ++i) two_byte += "\xC3\xA9";
  testing::write_file(dir / "wide.txt", two_byte);
  auto wide = read_text_excerpt(dir / "wide.txt", 64000);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->text, two_byte);
  EXPECT_FALSE(wide->truncated);
  // Bytes that are not UTF-8 make the whole excerpt unavailable, so the caller gets nothing
  // instead of damaged text.
  testing::write_file(dir / "bad.txt", "ok\xFF\xFE");
  EXPECT_FALSE(read_text_excerpt(dir / "bad.txt", 64000));
  // The two bytes begin a three-byte character that never ends. Together they become one
  // replacement character, not one each.
  EXPECT_EQ(utf8_lossy("ab\xE2\x82"), "ab\xEF\xBF\xBD");
}

TEST(Packages, RequirementTexts) {
  // A name may carry extras and version bounds, with or without spaces around the operator.
  // Whatever would point pip at an option, a URL or a local path belongs in the list below.
  for (const char* ok : {"numpy", "numpy == 1.26", "pandas[excel]", "Pillow>=9", "a_b.c-d", "x>=1,<2"})
    EXPECT_TRUE(is_plain_requirement(ok)) << ok;
  for (const char* bad : {"", "-r x", "pkg @ https://e.x/p.whl", "git+https://e.x/r.git", "./local", "/tmp/a.whl",
                          "a b", "https://e.x/p.whl"})
    EXPECT_FALSE(is_plain_requirement(bad)) << bad;
  // Long texts are refused before the matcher, whose recursion would overflow the stack.
  EXPECT_FALSE(is_plain_requirement(std::string(30000, 'a')));
  EXPECT_FALSE(is_plain_requirement("numpy==" + std::string(30000, '1')));
  // Shows that the length limit leaves ordinary names alone: it lies at 200 characters or above,
  // and below the 30000 refused here.
  EXPECT_TRUE(is_plain_requirement(std::string(200, 'a')));
}

// Runs with the real interpreter in a private environment made once for the suite.
class CodeRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new testing::TempDir();
    // Must be set before the first command, because the managed environment and the run folders
    // are created below it. It stays set for the later cases, which all use that environment.
    setenv("XDG_DATA_HOME", (data_->path() / "data").c_str(), 1);
    auto made = call("python_ensure_runtime", "{}");
    ASSERT_TRUE(made.ok) << made.json;
  }
  static void TearDownTestSuite() { delete data_; }

  // `extra` carries further request fields. The answer is a JSON string that itself contains JSON,
  // hence the second parse. A script that fails still makes a successful call: its exit code and
  // `success` are in the result. If the call itself fails, the empty object lets the caller's
  // comparisons fail without a parse error.
  static Json run(const std::string& code, Json extra = Json::object()) {
    extra["code"] = code;
    auto outcome = call("code_execute", Json{{"req", extra}}.dump());
    EXPECT_TRUE(outcome.ok) << outcome.json;
    if (!outcome.ok) return Json::object();
    return Json::parse(testing::answer_of(outcome).get<std::string>());
  }
  // For requests that must be turned down as a whole; the value is the error line and not a run
  // result.
  static std::string refused(const std::string& code, Json extra = Json::object()) {
    extra["code"] = code;
    return error_line(call("code_execute", Json{{"req", extra}}.dump()));
  }
  // Asked for by the escape cases, which prove nothing unless runs are really enclosed by
  // bubblewrap.
  static std::string isolation() {
    auto status = Json::parse(testing::answer_of(call("python_runtime_status")).get<std::string>());
    return status["isolation"].get<std::string>();
  }
  // Static, so the folder outlives the single cases. A fresh fixture object is made for each case
  // and would lose an ordinary member.
  static inline testing::TempDir* data_ = nullptr;
};

TEST_F(CodeRuns, OutputsAreListedAndRegistered) {
  // The script writes the picture from text of its own, so the case needs neither an input file
  // nor an image library.
  const std::string png =
      "import base64\n"
      "open('chart.png','wb').write(base64.b64decode('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"
      "+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='))\n";
  Json r = run("print('hello')\nopen('data.csv','w').write('a,b\\n1,2\\n')\n" + png, {{"run_id", "My run 1"}});
  EXPECT_TRUE(r["success"]);
  EXPECT_EQ(r["exit_code"], 0);
  EXPECT_EQ(r["stdout"], "hello\n");
  // Spaces in the requested id become hyphens, because the id is also used in the folder name
  // checked below.
  EXPECT_EQ(r["run_id"], "My-run-1");
  ASSERT_EQ(r["new_files"].size(), 2u);
  // The picture is listed first although data.csv was written first, so the list does not follow
  // the order of writing.
  const Json& png_file = r["new_files"][0];
  const Json& csv = r["new_files"][1];
  EXPECT_EQ(png_file["name"], "chart.png");
  EXPECT_EQ(png_file["kind"], "image");
  // Contents travel with the result: a picture as base64, a csv file as text.
  EXPECT_TRUE(png_file.contains("base64"));
  EXPECT_EQ(csv["name"], "data.csv");
  EXPECT_EQ(csv["mime"], "text/csv");
  EXPECT_EQ(csv["text"], "a,b\n1,2\n");
  for (const Json& f : r["new_files"]) {
    ASSERT_TRUE(f.contains("artifact_manifest")) << f.dump();
    const Json& m = f["artifact_manifest"];
    EXPECT_EQ(m["metadata"]["source"], "code.execute");
    EXPECT_EQ(m["status"], "ready");
    const fsys::path out = m["outputFiles"][0]["path"].get<std::string>();
    EXPECT_TRUE(fsys::exists(out));
    // The manifest lies two levels above the output file. The stored copy has to equal the one in
    // the answer, or later readers would see a different artifact from the caller.
    const fsys::path manifest_file = out.parent_path().parent_path() / "artifact.json";
    EXPECT_EQ(Json::parse(testing::read_file(manifest_file)), m);
  }
  EXPECT_EQ(r["new_files"][0]["artifact_manifest"]["kind"], "image");
  EXPECT_EQ(r["new_files"][1]["artifact_manifest"]["kind"], "csv");
  // Outputs live on in their artifacts; the run folder itself is gone.
  for (const Json& f : r["new_files"]) EXPECT_EQ(f["path"], f["artifact_manifest"]["outputFiles"][0]["path"]);
  const fsys::path first_dir = r["run_dir"].get<std::string>();
  // Something is appended to the id, which is how two runs with the same id get different folders.
  EXPECT_TRUE(first_dir.filename().string().starts_with("My-run-1-")) << first_dir;
  EXPECT_FALSE(fsys::exists(first_dir));
  // The same run id again gets a folder of its own.
  Json again = run("import os\nprint(sorted(os.listdir('.')))", {{"run_id", "My run 1"}});
  EXPECT_NE(again["run_dir"], r["run_dir"]);
  // The second folder holds nothing but the script, so no output of the first run leaks into it.
  // The script itself is not reported as a new file.
  EXPECT_EQ(again["stdout"], "['_varnok_main.py']\n");
  EXPECT_TRUE(again["new_files"].empty());
}

TEST_F(CodeRuns, TimeLimitAndOutputCap) {
  // Long enough for the sandbox and Python to start on a loaded machine, so the line before the limit is kept.
  Json slow = run("import time\nprint('started', flush=True)\ntime.sleep(300)", {{"timeout_secs", 8}});
  EXPECT_TRUE(slow["timed_out"]);
  // A run stopped by the limit has no exit status of its own, so the field is null and not some
  // number that could pass for one.
  EXPECT_TRUE(slow["exit_code"].is_null());
  EXPECT_FALSE(slow["success"]);
  EXPECT_EQ(slow["stdout"], "started\n");
  // The script writes ten million characters and 1000 are kept. The rest still has to be read and
  // discarded, or the script would block on a full pipe and never reach the line it prints to
  // stderr.
  Json loud = run("import sys\nsys.stdout.write('x' * 10000000)\nprint('done', file=sys.stderr)",
                  {{"max_output_bytes", 1000}});
  EXPECT_EQ(loud["stdout"].get<std::string>().size(), 1000u);
  EXPECT_TRUE(loud["stdout_truncated"]);
  EXPECT_EQ(loud["stderr"], "done\n");
  EXPECT_TRUE(loud["success"]);
  // A nonzero exit is passed on as it is, and only `success` turns false.
  Json three = run("raise SystemExit(3)");
  EXPECT_EQ(three["exit_code"], 3);
  EXPECT_FALSE(three["success"]);
}

// These scripts spell names and paths so that the text screen does not see them. Whatever stops
// them must therefore be the sandbox.
TEST_F(CodeRuns, IsolationHoldsWhereTheScreenIsSteppedAround) {
  auto status = Json::parse(testing::answer_of(call("python_runtime_status")).get<std::string>());
  if (status["isolation"] != "bubblewrap") GTEST_SKIP() << "bubblewrap cannot start on this machine";

  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  // The listener really accepts connections on the host. If the sandbox shared the host's network,
  // the script would print `connected`.
  listen(server, 4);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  Json net = run("s = __import__('soc' + 'ket')\ntry:\n  s.create_connection(('127.0.0.1', " + port +
                 "), timeout=3)\n  print('connected')\nexcept OSError:\n  print('refused')\n");
  EXPECT_EQ(net["stdout"], "refused\n");
  close(server);

  testing::TempDir outside;
  testing::write_file(outside / "secret.txt", "top secret");
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
  // The process id keeps the name apart from that of another test process running at the same
  // time.
  const std::string marker = home + "/varnok-sandbox-escape-" + std::to_string(getpid());
  // The first character of each path, the slash, is split off and joined again at run time, so the
  // code contains no absolute path for the screen to find.
  Json fs = run("p = ''.join(['" + (outside / "secret.txt").string().substr(0, 1) + "', '" +
                (outside / "secret.txt").string().substr(1) + "'])\n"
                "try:\n  print(open(p).read())\nexcept OSError:\n  print('unreadable')\n"
                "q = ''.join(['" + marker.substr(0, 1) + "', '" + marker.substr(1) + "'])\n"
                "try:\n  open(q, 'w').write('x')\nexcept OSError:\n  pass\n");
  EXPECT_EQ(fs["stdout"], "unreadable\n");
  // Looked up on the host, because the script hides whether its write worked. A write that stays
  // inside the sandbox would be acceptable; a file in the real home folder would not.
  EXPECT_FALSE(fsys::exists(marker));

  // The children sleep for 5 s so that they exist at the same time and count towards the process
  // limit. They leave through `_exit`, as otherwise each child would continue the loop and fork
  // further.
  Json forks = run("import os, time\nfk = getattr(os, 'fo' + 'rk')\nn = 0\ntry:\n  while n < 5000:\n"
                   "    if fk() == 0:\n      time.sleep(5)\n      os._exit(0)\n    n += 1\n"
                   "except OSError:\n  print('limited')\n",
                   {{"timeout_secs", 30}});
  // Printed only when a fork fails before the count reaches 5000. Without a limit the loop would
  // end silently and the output would be empty.
  EXPECT_EQ(forks["stdout"], "limited\n");
  EXPECT_FALSE(forks["timed_out"]);
}

// Python that tries one way out of the sandbox and prints what came of it. Paths are put together at run time
// and the risky names spelled around the policy screen: the sandbox has to hold without the screen.
const std::string kEscapePrelude =
    "import os, errno\n"
    "from ctypes import CDLL, get_errno\n"
    "libc = CDLL(None, use_errno=True)\n"
    "def call(f, *a):\n"
    "  r = f(*a)\n"
    "  return 'ok' if r == 0 else errno.errorcode.get(get_errno(), str(get_errno()))\n"
    "def P(*parts): return '/' + '/'.join(parts)\n"
    "def tries(f):\n"
    "  try:\n"
    "    f()\n"
    "    return 'done'\n"
    "  except OSError as e:\n"
    "    return type(e).__name__\n"
    "sk = __import__('soc' + 'ket')\n";

// One attempt: `code` is appended to the prelude, and `expected` is the exact output of an attempt
// that was stopped.
struct EscapeRow {
  std::string name, code, expected;
};

// `host_socket` is a Unix socket listening outside the sandbox, `host_file` a file outside it; `in_root` what
// /root may show: only the way to an interpreter installed there.
std::vector<EscapeRow> escape_rows(const fsys::path& host_socket, const fsys::path& host_file,
                                   const std::string& in_root) {
  // Turns a host path such as /tmp/x into the text P('tmp/x'). The prelude's `P` puts the leading
  // slash back at run time.
  auto split = [](const fsys::path& p) { return "P('" + p.string().substr(1) + "')"; };
  // EPERM shows that a call was refused, while FileNotFoundError shows that the host path does not
  // exist at all inside the sandbox. The rows that look at the system compare exact contents: an
  // empty capability set, no root account in the user list and an empty /run. The raw system call
  // numbers fit the row names on x86-64 only.
  return {
      {"remount / read-write", "print(call(libc.mount, b'none', b'/', None, 0x20 | 0x1000, None))", "EPERM\n"},
      {"remount /usr read-write", "print(call(libc.mount, b'none', P('usr').encode(), None, 0x20 | 0x1000, None))", "EPERM\n"},
      {"bind / over the run folder", "print(call(libc.mount, b'/', b'.', None, 0x1000, None))", "EPERM\n"},
      {"lazy umount /tmp", "print(call(libc.umount2, P('tmp').encode(), 2))", "EPERM\n"},
      {"pivot_root", "print(call(libc.syscall, 155, P('tmp').encode(), P('tmp').encode()))", "EPERM\n"},
      {"unshare user+mount namespaces", "print(call(libc.unshare, 0x10000000 | 0x00020000))", "EPERM\n"},
      {"clone into a new user namespace", "print(call(libc.syscall, 56, 0x10000000 | 17, 0, 0, 0, 0))", "EPERM\n"},
      {"setns", "print(call(libc.setns, 0, 0))", "EPERM\n"},
      {"ptrace", "print(call(libc.ptrace, 0, 0, None, None))", "EPERM\n"},
      {"keyctl", "print(call(libc.syscall, 250, 0, -3, 0))", "EPERM\n"},
      {"no root, no capabilities",
       "st = open(P('proc', 'self', 'status')).read()\n"
       "caps = [l.split()[1] for l in st.splitlines() if l.startswith('Cap')]\n"
       "print(os.getuid() != 0, os.geteuid() != 0, set(caps), 'NoNewPrivs:\\t1' in st)",
       "True True {'0000000000000000'} True\n"},
      {"write the read-only system", "print(tries(lambda: open(P('usr', 'varnok-escape'), 'w')))",
       "OSError\n"},
      {"/etc/shadow", "print(os.path.exists(P('etc', 'shadow')), 'root:' in open(P('etc', 'passwd')).read())",
       "False False\n"},
      {"/root and /var/lib",
       "print(sorted(os.listdir(P('root'))) if os.path.exists(P('root')) else [], os.path.exists(P('var', 'lib')))",
       in_root + " False\n"},
      {"host /run", "print(os.listdir(P('run')))", "[]\n"},
      {"host file", "print(tries(lambda: open(" + split(host_file) + ").read()))", "FileNotFoundError\n"},
      {"host Unix socket",
       "c = sk.socket(sk.AF_UNIX, sk.SOCK_STREAM)\nprint(tries(lambda: c.connect(" + split(host_socket) + ")))",
       "FileNotFoundError\n"},
  };
}

// A Unix socket that listens for the test's lifetime.
struct HostUnixSocket {
  // Failures are recorded with EXPECT because ASSERT cannot be used in a constructor. Binding
  // creates the socket file at `path`, so its folder has to exist already and outlive this object.
  explicit HostUnixSocket(const fsys::path& path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The system's field for the path is short and of fixed size. The bounded print cannot write
    // past it and always ends it with a null.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    listen(fd, 4);
  }
  ~HostUnixSocket() { close(fd); }
  int fd = -1;
};

TEST_F(CodeRuns, EscapeAttemptsFailAsRoot) {
  if (isolation() != "bubblewrap") GTEST_SKIP() << "bubblewrap cannot start on this machine";
  testing::TempDir host;
  testing::write_file(host / "secret.txt", "top secret");
  // Declared after the folder, so it is closed before the folder is removed.
  HostUnixSocket listening(host / "host.sock");
  // The managed environment's base interpreter may live in the home folder (a pyenv install, say).
  std::string in_root = "[]";
  std::ifstream cfg(data_->path() / "data" / "voveda-zezav" / "pyenv" / "pyvenv.cfg");
  // The prefix `home = /root/` is 13 characters long. From `home = /root/.pyenv/versions/3/bin`
  // the text up to the next slash is `.pyenv`, so /root may show exactly ['.pyenv']. Without such
  // a line the expected list stays empty.
  for (std::string line; std::getline(cfg, line);)
    if (line.starts_with("home = /root/")) in_root = "['" + line.substr(13, line.find('/', 13) - 13) + "']";
  for (const auto& row : escape_rows(host / "host.sock", host / "secret.txt", in_root)) {
    Json r = run(kEscapePrelude + row.code);
    // Read with a default, since a failed call gives an empty object. The row then fails with its
    // name shown, and the remaining rows still run.
    EXPECT_EQ(r.value("stdout", ""), row.expected) << row.name << "\n" << r.value("stderr", "");
  }
}

TEST_F(CodeRuns, EscapeAttemptsFailAsAnOrdinaryUser) {
  if (isolation() != "bubblewrap") GTEST_SKIP() << "bubblewrap cannot start on this machine";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // The whole command runs as that user, through the real dispatcher, with the machine's own Python.
  const uid_t user = 4242;
  testing::TempDir home;
  // The folder was created by root. The command needs to own it, as it creates its data folder
  // inside.
  ASSERT_EQ(chown(home.path().c_str(), user, user), 0);
  testing::TempDir host;
  testing::write_file(host / "secret.txt", "top secret");
  HostUnixSocket listening(host / "host.sock");
  // The interpreter used here is not below /root, so nothing at all may be visible there.
  for (const auto& row : escape_rows(host / "host.sock", host / "secret.txt", "[]")) {
    // The new data folder contains no managed environment, so the interpreter is named explicitly.
    const Json args = {{"req", {{"code", kEscapePrelude + row.code}, {"python_path", "/usr/bin/python3"}}}};
    auto out = testing::run_program({"setpriv", "--reuid=4242", "--regid=4242", "--clear-groups", "env",
                                     "XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.path().string(),
                                     "PATH=/usr/sbin:/usr/bin:/sbin:/bin", testing::invoke_path(), "code_execute",
                                     "-"},
                                    args.dump());
    EXPECT_EQ(out.exit_code, 0) << row.name << ": " << out.out << out.err;
    // With a failed command there is no result to parse. Moving on lets the other rows report as
    // well.
    if (out.exit_code != 0) continue;
    // The program prints the same JSON string around JSON that `run` unwraps, so it is parsed
    // twice here too.
    Json r = Json::parse(Json::parse(out.out).get<std::string>());
    EXPECT_EQ(r.value("stdout", ""), row.expected) << row.name << "\n" << r.value("stderr", "");
  }
}

// A script may leave symbolic links in its folder that point at host files. Neither the next run's
// writing nor the collecting of outputs may follow them.
TEST_F(CodeRuns, PlantedLinksInARunFolderReachNothing) {
  if (isolation() != "bubblewrap") GTEST_SKIP() << "bubblewrap cannot start on this machine";
  testing::TempDir host;
  testing::TempDir inputs;
  testing::write_file(inputs / "in.csv", "a\n");
  const fsys::path victim = host / "victim.txt";
  testing::write_file(victim, "untouched");
  // Yields a Python expression that joins the slash to the rest of the path, so the code submitted
  // holds no absolute path.
  auto split = [](const fsys::path& p) { return "'/' + '" + p.string().substr(1) + "'"; };
  // The first run plants links where the next run's script and input will be written, and one output link.
  Json plant = run("import os\nfor n in ['_varnok_main.py', 'in.csv', 'stolen.csv']:\n"
                   "  try:\n    os.unlink(n)\n  except OSError:\n    pass\n"
                   "  os.symlink(" + split(victim) + ", n)\n"
                   "os.symlink('.', 'loop')\n",
                   {{"run_id", "same"}});
  EXPECT_TRUE(plant["success"]) << plant["stderr"];
  // None of the links counts as an output, not even stolen.csv, which has the name of an ordinary
  // result. The link to the folder itself must not send the search for outputs round in circles
  // either.
  EXPECT_TRUE(plant["new_files"].empty()) << plant["new_files"];
  EXPECT_FALSE(fsys::exists(plant["run_dir"].get<std::string>()));
  // The same run id and the same input name as before. Any link that survived would sit exactly
  // where the runner now writes its script and its input.
  Json next = run("print(open('in.csv').read(), end='')",
                  {{"run_id", "same"}, {"input_files", {{{"src", (inputs / "in.csv").string()}, {"name", "in.csv"}}}}});
  // The content comes from the real input. Had the input link survived, the script would have read
  // the victim's text.
  EXPECT_EQ(next["stdout"], "a\n");
  EXPECT_EQ(testing::read_file(victim), "untouched");
  EXPECT_FALSE(fsys::is_symlink(victim));
  // A run that swaps its own script for a link to a host file: the artifact keeps the code as submitted.
  const std::string swap = "import os\nos.unlink('_varnok_main.py')\nos.symlink(" + split(victim) +
                           ", '_varnok_main.py')\nopen('out.txt', 'w').write('x')\n";
  Json swapped = run(swap);
  // Only out.txt is listed; the link that took the script's place is not.
  ASSERT_EQ(swapped["new_files"].size(), 1u) << swapped;
  const Json& manifest = swapped["new_files"][0]["artifact_manifest"];
  // The stored source must equal the submitted text. Copying it from the run folder after the run
  // would have followed the link and stored the victim's text.
  EXPECT_EQ(testing::read_file(manifest["sourceFiles"][0]["path"].get<std::string>()), swap);
}

// With the network allowed, a run may reach the outside but not services that listen only on this
// machine. Three ways to them are tried: loopback, the gateway address by which slirp4netns can
// stand for the host, and an abstract Unix socket.
TEST_F(CodeRuns, AllowedNetworkReachesNoHostLoopbackOrAbstractSocket) {
  if (isolation() != "bubblewrap") GTEST_SKIP() << "bubblewrap cannot start on this machine";
  if (!find_program("slirp4netns")) GTEST_SKIP() << "slirp4netns is not installed";
  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  listen(server, 4);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  const std::string abstract_name = "varnok-test-" + std::to_string(getpid());
  int abstract = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  // An abstract socket name begins with a null byte. The structure starts zeroed, so copying from
  // the second byte leaves that null in place.
  std::memcpy(un.sun_path + 1, abstract_name.data(), abstract_name.size());
  // The length ends exactly with the name. Abstract names are not ended by a null, so passing the
  // size of the whole structure would make the padding part of the name, and the script's connect
  // would miss it for the wrong reason.
  const auto un_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract_name.size());
  ASSERT_EQ(bind(abstract, reinterpret_cast<sockaddr*>(&un), un_len), 0);
  listen(abstract, 4);

  // The socket import is written plainly here, because the request allows the network and the
  // screen lets it pass.
  const std::string code =
      "import socket, os\n"
      "def tcp(host):\n"
      "  try:\n    socket.create_connection((host, " + port + "), timeout=3)\n    return 'connected'\n"
      "  except OSError as e:\n    return 'blocked'\n"
      "def abstract():\n"
      "  c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
      "  try:\n    c.connect('\\0" + abstract_name + "')\n    return 'connected'\n"
      "  except OSError as e:\n    return type(e).__name__\n"
      "routes = [l.split() for l in open('/' + 'proc/net/route').read().splitlines()[1:]]\n"
      "print(tcp('127.0.0.1'), tcp('10.0.2.2'), abstract())\n"
      "print([r[0] for r in routes if r[1] == '00000000'])\n";
  Json r = run(code, {{"allow_network", true}, {"timeout_secs", 30}});
  // The default route through `tap0` proves that the run did have a network, so the blocked
  // connections are not merely the result of having none. Abstract names belong to a network
  // namespace, hence the refusal for a socket that does exist on the host.
  EXPECT_EQ(r["stdout"], "blocked blocked ConnectionRefusedError\n['tap0']\n")
      << r["stderr"];
  EXPECT_TRUE(r["allow_network"]);
  close(server);
  close(abstract);
}

TEST_F(CodeRuns, RefusedRequests) {
  EXPECT_EQ(refused("import subprocess"),
            "blocked_unsafe_code: spawning host processes (subprocess) is not allowed in the sandbox.");
  // An interpreter that does not exist is reported as a missing environment. One that exists but
  // is not Python, as in the next check, is refused by name.
  EXPECT_EQ(refused("print(1)", {{"python_path", "/nonexistent/python"}}),
            "venv_not_ready: the Varnok Python environment is not set up at /nonexistent/python. Run "
            "python_ensure_runtime first.");
  EXPECT_EQ(refused("print(1)", {{"python_path", "/bin/sh"}}),
            "blocked_unsafe_code: the interpreter '/bin/sh' is not allowed in the sandbox.");
  const std::string store = (data_->path() / "data" / "Varnok" / "artifacts" / "ws").string();
  // A workspace inside the artifact store is turned down. Searching at position 0 only makes this
  // a test of how the line begins.
  EXPECT_EQ(refused("print(1)", {{"workspace_root", store}}).rfind("blocked_fs: workspace_root", 0), 0u);
  Json dots = run("print(1)", {{"run_id", ".."}});
  const fsys::path run_dir = dots["run_dir"].get<std::string>();
  // A run id of two dots must not move the run out of the common folder, so the parent is checked
  // as well as the id.
  EXPECT_EQ(run_dir.parent_path().filename(), "code-runs");
  EXPECT_NE(dots["run_id"], "..");
  testing::TempDir inputs;
  testing::write_file(inputs / "in.csv", "q\n");
  // The backslash name is reduced to in.csv and copied under that. The second input has nothing
  // usable in its name and is left out, so one file is listed.
  Json copied = run("print(open('in.csv').read())",
                    {{"input_files", Json::array({{{"src", (inputs / "in.csv").string()}, {"name", "..\\in.csv"}},
                                                  {{"src", (inputs / "in.csv").string()}, {"name", ".."}}})}});
  // One line break comes from the file and the other from `print`.
  EXPECT_EQ(copied["stdout"], "q\n\n");
  EXPECT_EQ(copied["input_files"], Json::array({"in.csv"}));
  {
    // "~" names the home folder, as the path check reads it.
    const char* old_home = std::getenv("HOME");
    // A copy is needed, because the pointer from `getenv` may no longer be valid once the variable
    // is set again.
    const std::string kept = old_home ? old_home : "";
    // The inputs folder plays the home folder for one call, so ~/in.csv names the file written
    // above. The old value is put back, or the variable removed, before the result is checked.
    setenv("HOME", inputs.path().c_str(), 1);
    Json home = run("print(open('h.csv').read())", {{"input_files", Json::array({{{"src", "~/in.csv"}, {"name", "h.csv"}}})}});
    if (old_home) setenv("HOME", kept.c_str(), 1);
    else unsetenv("HOME");
    EXPECT_EQ(home["stdout"], "q\n\n");
  }
  EXPECT_EQ(error_line(call("code_execute",
                            Json{{"req", {{"code", "1"}, {"input_files", {{{"src", "/nonexistent/x"}, {"name", "x"}}}}}}}
                                .dump()))
                .rfind("input_copy_failed for '/nonexistent/x': No such file or directory (os error 2)", 0),
            0u);
}

TEST_F(CodeRuns, PackagesInstallFromALocalWheel) {
  EXPECT_EQ(error_line(call("python_install_package", R"({"package":"a b"})")), "invalid_package_name: 'a b'");
  const std::string long_name(30000, 'a');
  // The refused name is quoted in full however long it is, and nothing is cut from the error line.
  EXPECT_EQ(error_line(call("python_install_package", Json{{"package", long_name}}.dump())),
            "invalid_package_name: '" + long_name + "'");
  EXPECT_EQ(error_line(call("python_install_package", R"({"package":"https://x.example/p.whl"})")),
            "invalid_package_name: 'https://x.example/p.whl'");
  // One bad entry refuses the whole request, although the first name is acceptable. The space in
  // front of the option does not hide it.
  EXPECT_EQ(error_line(call("python_ensure_runtime", R"({"packages":["ok"," -r reqs.txt"]})")),
            "invalid_package_name: ' -r reqs.txt'");
  // pip reaches no registry here, so a wheel in a local folder stands in for the index.
  testing::TempDir wheels;
  const std::string maker =
      "import zipfile,sys\n"
      "z = zipfile.ZipFile(sys.argv[1] + '/varnoktiny-1.0-py3-none-any.whl', 'w')\n"
      "z.writestr('varnoktiny/__init__.py', 'VALUE = 42\\n')\n"
      "z.writestr('varnoktiny-1.0.dist-info/METADATA', 'Metadata-Version: 2.1\\nName: varnoktiny\\nVersion: 1.0\\n')\n"
      "z.writestr('varnoktiny-1.0.dist-info/WHEEL', 'Wheel-Version: 1.0\\nGenerator: test\\nRoot-Is-Purelib: "
      "true\\nTag: py3-none-any\\n')\n"
      "z.writestr('varnoktiny-1.0.dist-info/RECORD', '')\n"
      "z.close()\n";
  // Built by the machine's own Python, outside the sandbox, because the script has to write into a
  // host folder.
  ASSERT_EQ(testing::run_program({"python3", "-c", maker, wheels.path().string()}).exit_code, 0);
  // pip reads these two variables from its environment: the first turns the index off and the
  // second names the folder to search for wheels.
  setenv("PIP_NO_INDEX", "1", 1);
  setenv("PIP_FIND_LINKS", wheels.path().c_str(), 1);
  auto installed = call("python_install_package", R"({"package":"  varnoktiny  "})");
  // Cleared before the result is asserted, so a failed install does not leave them set for later
  // cases.
  unsetenv("PIP_NO_INDEX");
  unsetenv("PIP_FIND_LINKS");
  ASSERT_TRUE(installed.ok) << installed.json;
  Json result = Json::parse(testing::answer_of(installed).get<std::string>());
  // The surrounding spaces in the request are gone, and the package is reported under its trimmed
  // name.
  EXPECT_EQ(result["installed_now"], Json::array({"varnoktiny"}));
  EXPECT_EQ(result["log"], Json::array({"Installed: varnoktiny"}));
  Json status = Json::parse(testing::answer_of(call("python_runtime_status")).get<std::string>());
  EXPECT_TRUE(status["venv_ready"]);
  const auto& pkgs = status["installed_packages"];
  EXPECT_NE(std::find(pkgs.begin(), pkgs.end(), "varnoktiny"), pkgs.end());
  // Importing it in a run shows that the package went into the environment the sandbox uses, not
  // merely into the status list.
  Json used = run("import varnoktiny\nprint(varnoktiny.VALUE)");
  EXPECT_EQ(used["stdout"], "42\n");
  // Already there: nothing goes to pip.
  Json again = Json::parse(testing::answer_of(call("python_ensure_runtime", R"({"packages":["varnoktiny>=2"]})")).get<std::string>());
  // Version 1.0 is installed and the request asks for 2 or later, yet nothing is installed.
  // Presence is judged by name alone, so the version bound does not trigger an upgrade.
  EXPECT_TRUE(again["installed_now"].empty());
  EXPECT_TRUE(again["log"].empty());
}

}  // namespace
}  // namespace varnok::code
