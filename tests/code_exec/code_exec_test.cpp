#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "commands/code_exec/policy.hpp"
#include "commands/code_exec/run_files.hpp"
#include "commands/code_exec/runtime.hpp"
#include "support/support.hpp"

namespace varnok::code {
namespace {

namespace fsys = std::filesystem;
using testing::call;
using testing::error_line;

const std::string kRunDir = "/data/voveda-zezav/code-runs/run-1";

TEST(CodePolicy, RefusalsAndPasses) {
  struct Row {
    std::string code;
    bool network;
    std::string expected;  // "" passes
  };
  const std::string fs_home = "' reads outside the sandbox working directory. Use relative paths inside the run "
                              "folder and the explicitly provided input files only.";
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
  EXPECT_FALSE(check_code_policy("x = 'a b /etc/passwd", kRunDir, {}, false).has_value());
}

TEST(RunFiles, NamesKindsAndTypes) {
  struct Row {
    std::string name, kind, mime;
  };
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
  const std::vector<std::pair<std::string, std::string>> names = {
      {"My run 1", "My run 1"}, {"..\\report.csv", "report.csv"}, {"data (1).csv", "data 1.csv"},
      {"a/b/c.txt", "c.txt"},   {"***", ""},                     {"  é x ", "x"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(sanitize_file_name(in), out) << in;
}

TEST(RunFiles, TextExcerptsAreBounded) {
  testing::TempDir dir;
  testing::write_file(dir / "long.csv", std::string(70000, 'a'));
  auto long_one = read_text_excerpt(dir / "long.csv", 64000);
  ASSERT_TRUE(long_one);
  EXPECT_EQ(long_one->text.size(), 64000u);
  EXPECT_TRUE(long_one->truncated);
  std::string two_byte;
  for (int i = 0; i < 40000; ++i) two_byte += "\xC3\xA9";
  testing::write_file(dir / "wide.txt", two_byte);
  auto wide = read_text_excerpt(dir / "wide.txt", 64000);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->text, two_byte);
  EXPECT_FALSE(wide->truncated);
  testing::write_file(dir / "bad.txt", "ok\xFF\xFE");
  EXPECT_FALSE(read_text_excerpt(dir / "bad.txt", 64000));
  EXPECT_EQ(utf8_lossy("ab\xE2\x82"), "ab\xEF\xBF\xBD");
}

TEST(Packages, RequirementTexts) {
  for (const char* ok : {"numpy", "numpy == 1.26", "pandas[excel]", "Pillow>=9", "a_b.c-d", "x>=1,<2"})
    EXPECT_TRUE(is_plain_requirement(ok)) << ok;
  for (const char* bad : {"", "-r x", "pkg @ https://e.x/p.whl", "git+https://e.x/r.git", "./local", "/tmp/a.whl",
                          "a b", "https://e.x/p.whl"})
    EXPECT_FALSE(is_plain_requirement(bad)) << bad;
}

// Runs with the real interpreter in a private environment made once for the suite.
class CodeRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new testing::TempDir();
    setenv("XDG_DATA_HOME", (data_->path() / "data").c_str(), 1);
    auto made = call("python_ensure_runtime", "{}");
    ASSERT_TRUE(made.ok) << made.json;
  }
  static void TearDownTestSuite() { delete data_; }

  static Json run(const std::string& code, Json extra = Json::object()) {
    extra["code"] = code;
    auto outcome = call("code_execute", Json{{"req", extra}}.dump());
    EXPECT_TRUE(outcome.ok) << outcome.json;
    if (!outcome.ok) return Json::object();
    return Json::parse(testing::answer_of(outcome).get<std::string>());
  }
  static std::string refused(const std::string& code, Json extra = Json::object()) {
    extra["code"] = code;
    return error_line(call("code_execute", Json{{"req", extra}}.dump()));
  }
  static inline testing::TempDir* data_ = nullptr;
};

TEST_F(CodeRuns, OutputsAreListedAndRegistered) {
  const std::string png =
      "import base64\n"
      "open('chart.png','wb').write(base64.b64decode('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"
      "+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='))\n";
  Json r = run("print('hello')\nopen('data.csv','w').write('a,b\\n1,2\\n')\n" + png, {{"run_id", "My run 1"}});
  EXPECT_TRUE(r["success"]);
  EXPECT_EQ(r["exit_code"], 0);
  EXPECT_EQ(r["stdout"], "hello\n");
  EXPECT_EQ(r["run_id"], "My-run-1");
  ASSERT_EQ(r["new_files"].size(), 2u);
  const Json& png_file = r["new_files"][0];
  const Json& csv = r["new_files"][1];
  EXPECT_EQ(png_file["name"], "chart.png");
  EXPECT_EQ(png_file["kind"], "image");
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
    const fsys::path manifest_file = out.parent_path().parent_path() / "artifact.json";
    EXPECT_EQ(Json::parse(testing::read_file(manifest_file)), m);
  }
  EXPECT_EQ(r["new_files"][0]["artifact_manifest"]["kind"], "image");
  EXPECT_EQ(r["new_files"][1]["artifact_manifest"]["kind"], "csv");
  // The same run id again: what is there counts as present before the run.
  Json again = run("print(1)", {{"run_id", "My run 1"}});
  EXPECT_TRUE(again["new_files"].empty());
}

TEST_F(CodeRuns, TimeLimitAndOutputCap) {
  Json slow = run("import time\nprint('started', flush=True)\ntime.sleep(30)", {{"timeout_secs", 1}});
  EXPECT_TRUE(slow["timed_out"]);
  EXPECT_TRUE(slow["exit_code"].is_null());
  EXPECT_FALSE(slow["success"]);
  EXPECT_EQ(slow["stdout"], "started\n");
  Json loud = run("import sys\nsys.stdout.write('x' * 10000000)\nprint('done', file=sys.stderr)",
                  {{"max_output_bytes", 1000}});
  EXPECT_EQ(loud["stdout"].get<std::string>().size(), 1000u);
  EXPECT_TRUE(loud["stdout_truncated"]);
  EXPECT_EQ(loud["stderr"], "done\n");
  EXPECT_TRUE(loud["success"]);
  Json three = run("raise SystemExit(3)");
  EXPECT_EQ(three["exit_code"], 3);
  EXPECT_FALSE(three["success"]);
}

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
  listen(server, 4);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  Json net = run("s = __import__('soc' + 'ket')\ntry:\n  s.create_connection(('127.0.0.1', " + port +
                 "), timeout=3)\n  print('connected')\nexcept OSError:\n  print('refused')\n");
  EXPECT_EQ(net["stdout"], "refused\n");
  close(server);

  testing::TempDir outside;
  testing::write_file(outside / "secret.txt", "top secret");
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
  const std::string marker = home + "/varnok-sandbox-escape-" + std::to_string(getpid());
  Json fs = run("p = ''.join(['" + (outside / "secret.txt").string().substr(0, 1) + "', '" +
                (outside / "secret.txt").string().substr(1) + "'])\n"
                "try:\n  print(open(p).read())\nexcept OSError:\n  print('unreadable')\n"
                "q = ''.join(['" + marker.substr(0, 1) + "', '" + marker.substr(1) + "'])\n"
                "try:\n  open(q, 'w').write('x')\nexcept OSError:\n  pass\n");
  EXPECT_EQ(fs["stdout"], "unreadable\n");
  EXPECT_FALSE(fsys::exists(marker));

  Json forks = run("import os, time\nfk = getattr(os, 'fo' + 'rk')\nn = 0\ntry:\n  while n < 5000:\n"
                   "    if fk() == 0:\n      time.sleep(5)\n      os._exit(0)\n    n += 1\n"
                   "except OSError:\n  print('limited')\n",
                   {{"timeout_secs", 30}});
  EXPECT_EQ(forks["stdout"], "limited\n");
  EXPECT_FALSE(forks["timed_out"]);
}

TEST_F(CodeRuns, RefusedRequests) {
  EXPECT_EQ(refused("import subprocess"),
            "blocked_unsafe_code: spawning host processes (subprocess) is not allowed in the sandbox.");
  EXPECT_EQ(refused("print(1)", {{"python_path", "/nonexistent/python"}}),
            "venv_not_ready: the Varnok Python environment is not set up at /nonexistent/python. Run "
            "python_ensure_runtime first.");
  EXPECT_EQ(refused("print(1)", {{"python_path", "/bin/sh"}}),
            "blocked_unsafe_code: the interpreter '/bin/sh' is not allowed in the sandbox.");
  const std::string store = (data_->path() / "data" / "Varnok" / "artifacts" / "ws").string();
  EXPECT_EQ(refused("print(1)", {{"workspace_root", store}}).rfind("blocked_fs: workspace_root", 0), 0u);
  Json dots = run("print(1)", {{"run_id", ".."}});
  const fsys::path run_dir = dots["run_dir"].get<std::string>();
  EXPECT_EQ(run_dir.parent_path().filename(), "code-runs");
  EXPECT_NE(dots["run_id"], "..");
  testing::TempDir inputs;
  testing::write_file(inputs / "in.csv", "q\n");
  Json copied = run("print(open('in.csv').read())",
                    {{"input_files", Json::array({{{"src", (inputs / "in.csv").string()}, {"name", "..\\in.csv"}},
                                                  {{"src", (inputs / "in.csv").string()}, {"name", ".."}}})}});
  EXPECT_EQ(copied["stdout"], "q\n\n");
  EXPECT_EQ(copied["input_files"], Json::array({"in.csv"}));
  EXPECT_EQ(error_line(call("code_execute",
                            Json{{"req", {{"code", "1"}, {"input_files", {{{"src", "/nonexistent/x"}, {"name", "x"}}}}}}}
                                .dump()))
                .rfind("input_copy_failed for '/nonexistent/x': No such file or directory (os error 2)", 0),
            0u);
}

TEST_F(CodeRuns, PackagesInstallFromALocalWheel) {
  EXPECT_EQ(error_line(call("python_install_package", R"({"package":"a b"})")), "invalid_package_name: 'a b'");
  EXPECT_EQ(error_line(call("python_install_package", R"({"package":"https://x.example/p.whl"})")),
            "invalid_package_name: 'https://x.example/p.whl'");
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
  ASSERT_EQ(testing::run_program({"python3", "-c", maker, wheels.path().string()}).exit_code, 0);
  setenv("PIP_NO_INDEX", "1", 1);
  setenv("PIP_FIND_LINKS", wheels.path().c_str(), 1);
  auto installed = call("python_install_package", R"({"package":"  varnoktiny  "})");
  unsetenv("PIP_NO_INDEX");
  unsetenv("PIP_FIND_LINKS");
  ASSERT_TRUE(installed.ok) << installed.json;
  Json result = Json::parse(testing::answer_of(installed).get<std::string>());
  EXPECT_EQ(result["installed_now"], Json::array({"varnoktiny"}));
  EXPECT_EQ(result["log"], Json::array({"Installed: varnoktiny"}));
  Json status = Json::parse(testing::answer_of(call("python_runtime_status")).get<std::string>());
  EXPECT_TRUE(status["venv_ready"]);
  const auto& pkgs = status["installed_packages"];
  EXPECT_NE(std::find(pkgs.begin(), pkgs.end(), "varnoktiny"), pkgs.end());
  Json used = run("import varnoktiny\nprint(varnoktiny.VALUE)");
  EXPECT_EQ(used["stdout"], "42\n");
  // Already there: nothing goes to pip.
  Json again = Json::parse(testing::answer_of(call("python_ensure_runtime", R"({"packages":["varnoktiny>=2"]})")).get<std::string>());
  EXPECT_TRUE(again["installed_now"].empty());
  EXPECT_TRUE(again["log"].empty());
}

}  // namespace
}  // namespace varnok::code
