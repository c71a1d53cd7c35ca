/*
 * Drives the shell_run and process_* tools with JSON arguments and compares their answers with
 * expected text or fields. A start returns a process id, which the later status and kill calls
 * pass back until a kill makes the id unknown. One test goes through the separate invoke program,
 * so it also sees the printed line and the program's own exit code; the others use call directly.
 * Real commands run here, so the tests poll for events such as a process ending instead of
 * assuming a fixed delay.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "support/support.hpp"

namespace varnok {
namespace {

using testing::answer_of;
using testing::call;
using testing::error_line;
using testing::run_program;
using testing::TempDir;

// Parses twice: the answer is a JSON string whose text is itself JSON. This suits the process_*
// tools; shell_run answers with an object directly, where get<std::string>() would throw.
Json text_answer(const Outcome& out) { return Json::parse(answer_of(out).get<std::string>()); }

std::string start_args(const std::string& command) { return Json{{"command", command}}.dump(); }
std::string id_args(const std::string& id) { return Json{{"processId", id}}.dump(); }

// Polls until the background process has ended; the loop has no deadline of its own, the test's timeout is the bound.
Json status_once_ended(const std::string& id) {
  for (;;) {
    auto out = call("process_status", id_args(id));
    Json j = text_answer(out);
    // The first status that is no longer running is handed back whole, so the caller can check its
    // exit code without asking again.
    if (!j["running"].get<bool>()) return j;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(ShellRun, ThroughTheInvokeTool) {
  TempDir dir;
  struct Row {
    std::string name, args;
    int exit;
    std::string out;  // the printed answer
  };
  // Here exit is the invoke program's own code, not the command's. A command that ends with 3
  // still gives 0, with the 3 inside the answer; a missing working folder gives 1 and prints a
  // bare JSON string. In the non-UTF-8 row, octal 351 is the byte E9, which comes back as U+FFFD,
  // the bytes EF BF BD.
  const std::vector<Row> rows = {
      {"both pipes and exit 3", R"({"command":"printf 'out\\n'; printf 'err\\n' >&2; exit 3"})", 0,
       R"({"stdout":"out\n","stderr":"err\n","exit_code":3,"success":false})"},
      {"working folder", Json{{"command", "pwd"}, {"workingDir", dir.path().string()}}.dump(), 0,
       R"({"stdout":")" + dir.path().string() + R"(\n","stderr":"","exit_code":0,"success":true})"},
      {"non-UTF-8 output", R"({"command":"printf 'caf\\351'"})", 0,
       R"({"stdout":"caf)" "\xEF\xBF\xBD" R"(","stderr":"","exit_code":0,"success":true})"},
      {"missing working folder", R"({"command":"true","workingDir":"/nonexistent/dir"})", 1,
       "\"No such file or directory (os error 2)\""},
  };
  for (const auto& row : rows) {
    auto r = run_program({testing::invoke_path(), "shell_run", row.args});
    EXPECT_EQ(r.exit_code, row.exit) << row.name;
    EXPECT_EQ(r.out, row.out + "\n") << row.name;
  }
}

TEST(ShellRun, UnknownCommandIsASoftFailureAndTildeIsNotExpanded) {
  auto missing = answer_of(call("shell_run", start_args("no-such-program-here")));
  EXPECT_FALSE(missing["success"].get<bool>());
  EXPECT_NE(missing["exit_code"].get<int>(), 0);
  EXPECT_NE(missing["stderr"].get<std::string>().find("not found"), std::string::npos);

  // A folder literally named "~" is made under dir, so the relative path resolves there if the
  // tilde is left alone.
  TempDir dir;
  std::filesystem::create_directories(dir / "~" / "project");
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto out = call("shell_run", Json{{"command", "pwd"}, {"workingDir", "~/project"}}.dump());
  // The current folder belongs to the whole process, so it is put back before the check; a
  // mismatch then leaves later tests where they expect to be.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(answer_of(out)["stdout"], (dir / "~" / "project").string() + "\n");
}

TEST(Processes, BackgroundLifecycle) {
  // Thirty seconds leaves the process running while the status and kill calls below are made.
  auto started = call("process_start", start_args("sleep 30"));
  ASSERT_TRUE(started.ok) << started.json;
  const std::string text = answer_of(started).get<std::string>();
  Json j = Json::parse(text);
  const std::string id = j["process_id"];
  // Compares the raw text, so the order of the keys and the lack of spaces count too.
  EXPECT_EQ(text, R"({"background":true,"process_id":")" + id + "\"}");
  EXPECT_TRUE(id.starts_with("proc-" + std::to_string(getpid()) + "-")) << id;

  EXPECT_EQ(answer_of(call("process_status", id_args(id))).get<std::string>(),
            R"({"process_id":")" + id + R"(","running":true})");
  EXPECT_EQ(answer_of(call("process_kill", id_args(id))).get<std::string>(),
            R"({"killed":true,"process_id":")" + id + "\"}");
  // A kill also forgets the id, so a second kill and a status query both report it as unknown.
  EXPECT_EQ(error_line(call("process_kill", id_args(id))), "unknown_process:" + id);
  EXPECT_EQ(error_line(call("process_status", id_args(id))), "unknown_process:" + id);
}

// A null background counts as not given: the start still returns an id to poll. Reading the status
// does not use up the result, and killing a process that has already ended succeeds and drops its
// id.
TEST(Processes, EndedProcessKeepsItsExitCodeUntilKilled) {
  auto started = call("process_start", Json{{"command", "exit 7"}, {"background", nullptr}}.dump());
  const std::string id = text_answer(started)["process_id"];
  Json ended = status_once_ended(id);
  EXPECT_EQ(ended.dump(), R"({"exit_code":7,"process_id":")" + id + R"(","running":false})");
  EXPECT_EQ(text_answer(call("process_status", id_args(id))), ended);
  EXPECT_TRUE(text_answer(call("process_kill", id_args(id)))["killed"].get<bool>());
  EXPECT_EQ(error_line(call("process_status", id_args(id))), "unknown_process:" + id);
}

TEST(Processes, ForegroundWaitsAndReportsTheExitCode) {
  auto out = call("process_start", Json{{"command", "exit 5"}, {"background", false}}.dump());
  Json j = text_answer(out);
  EXPECT_EQ(j["exit_code"], 5);
  EXPECT_EQ(j["finished"], true);
  // The size check catches added or lost members; the third one is not checked by name.
  EXPECT_EQ(j.size(), 3u);
  auto bad = call("process_start", Json{{"command", "true"}, {"workingDir", "/nonexistent/dir"}}.dump());
  EXPECT_EQ(error_line(bad), "process_start failed: No such file or directory (os error 2)");
}

TEST(Processes, KillEndsTheWholeGroup) {
  TempDir dir;
  const auto pid_file = dir / "grandchild.pid";
  // The shell puts sleep in the background, writes its pid from $! to the file, and stays alive in
  // wait. The tool therefore started the shell, and sleep is the shell's child.
  auto started = call("process_start", start_args("sleep 30 & echo $! > '" + pid_file.string() + "'; wait"));
  const std::string id = text_answer(started)["process_id"];
  // The newline is the last thing echo writes, so its presence means the whole pid is there and
  // stoi cannot read a shortened number.
  while (testing::read_file(pid_file).empty() || testing::read_file(pid_file).back() != '\n')
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int grandchild = std::stoi(testing::read_file(pid_file));
  // Signal 0 delivers nothing and just tests that the pid exists, which shows that the grandchild
  // was alive before the kill.
  ASSERT_EQ(kill(grandchild, 0), 0);
  ASSERT_TRUE(call("process_kill", id_args(id)).ok);
  // The grandchild is not ours to reap; once killed it disappears (init reaps it) or stays a zombie.
  for (;;) {
    std::string stat;
    try {
      stat = testing::read_file("/proc/" + std::to_string(grandchild) + "/stat");
    } catch (...) {
    }
    // An empty stat means the read failed because the process is gone. The state letter follows
    // the parenthesised program name, so ") Z" marks a zombie.
    if (stat.empty() || stat.find(") Z") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(Processes, StartsInOneMillisecondGetDifferentIds) {
  // Several callers at once, so that starts share a millisecond.
  std::vector<std::string> got(24);
  // Four threads make six starts each and write to separate slots, t * 6 + i: thread 2 at i = 3
  // fills slot 15. The vector is sized beforehand and never grows, so no lock is needed.
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&got, t] {
      for (int i = 0; i < 6; ++i)
        got[t * 6 + i] = text_answer(call("process_start", start_args("true")))["process_id"].get<std::string>();
    });
  for (auto& c : callers) c.join();
  // The set merges equal ids, so one duplicate would leave 23 against 24 slots.
  std::set<std::string> ids(got.begin(), got.end());
  EXPECT_EQ(ids.size(), got.size());
  // An ended process stays known until it is killed, so this clears the entries.
  for (const auto& id : ids) call("process_kill", id_args(id));
}

}  // namespace
}  // namespace varnok
