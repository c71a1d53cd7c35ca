/*
 * Tests the way of a command from its name and JSON arguments to its encoded answer. The first
 * part looks names up in the command table and compares the exact error lines for bad arguments,
 * both through the dispatcher and on single records. The second part starts small command bodies
 * and real shell runs on a Runtime and waits for their answers through futures. It shows that slow
 * commands do not hold up quick ones. The last test runs the command-line tool as a separate
 * process.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "commands/browser.hpp"
#include "commands/code_exec.hpp"
#include "commands/fs_ops.hpp"
#include "commands/sheets.hpp"
#include "core/json_read.hpp"
#include "dispatch.hpp"
#include "support/support.hpp"

namespace varnok {
namespace {

using testing::call;
using testing::error_line;

TEST(CommandTable, FindsEveryNameAndNothingElse) {
  struct Row {
    std::string name;
    bool found;
  };
  // Names must match in full and exactly: another case, a trailing space, a missing last letter or
  // an extra one all find nothing.
  const std::vector<Row> rows = {
      {"fs_copy", true},
      {"artifact_get_preview_bytes", true},
      {"desktop_capture_screen", true},
      {"FS_COPY", false},
      {"fs_copy ", false},
      {"fs_cop", false},
      {"artifact_get_preview_bytesX", false},
      {"", false},
      {std::string(200, 'a'), false},
  };
  for (const auto& row : rows) EXPECT_EQ(find_command(row.name) != nullptr, row.found) << row.name;
  // A set drops repeats, so the comparison of sizes below fails if two entries share a name.
  std::set<std::string_view> names;
  for (const auto& entry : all_commands()) {
    names.insert(entry.name);
    // Looks up the same text at two addresses; both must give the same entry, so the search goes
    // by content and not by pointer.
    ASSERT_EQ(find_command(entry.name), find_command(std::string(entry.name))) << entry.name;
    EXPECT_EQ(find_command(entry.name)->name, entry.name);
  }
  EXPECT_EQ(names.size(), all_commands().size());
  int synchronous = 0;
  // Each flag adds 0 or 1. Exactly one command is marked synchronous, and marking another means
  // changing this test.
  for (const auto& entry : all_commands()) synchronous += entry.synchronous;
  EXPECT_EQ(synchronous, 1);
  EXPECT_TRUE(find_command("desktop_capture_screen")->synchronous);
}

// Argument lines the shell itself answers, through the real dispatcher and worker pool.
TEST(Dispatcher, ArgumentErrorLines) {
  struct Row {
    std::string name, args, line;
  };
  // A value of the wrong kind is an "invalid type", while a number that does not fit is an
  // "invalid value": 2147483648 is one more than an i32 holds, but 1.5 is not an integer at all.
  // Parameters are reported one at a time, so from=1 with to=2 names just "from". A list in place
  // of the argument object counts as having no keys.
  const std::vector<Row> rows = {
      {"process_status", "{}",
       "invalid args `processId` for command `process_status`: command process_status missing required key processId"},
      {"process_status", R"({"processId":5})",
       "invalid args `processId` for command `process_status`: invalid type: integer `5`, expected a string"},
      {"process_status", R"({"processId":null})",
       "invalid args `processId` for command `process_status`: invalid type: null, expected a string"},
      {"process_status", "[1,2]",
       "invalid args `processId` for command `process_status`: command process_status missing required key processId"},
      {"fs_delete", R"({"path":"x","recursive":"yes"})",
       "invalid args `recursive` for command `fs_delete`: invalid type: string \"yes\", expected a boolean"},
      {"fs_copy", R"({"to":"b"})",
       "invalid args `from` for command `fs_copy`: command fs_copy missing required key from"},
      {"fs_copy", R"({"from":1,"to":2})",
       "invalid args `from` for command `fs_copy`: invalid type: integer `1`, expected a string"},
      {"fs_tree", R"({"path":"x","depth":2147483648})",
       "invalid args `depth` for command `fs_tree`: invalid value: integer `2147483648`, expected i32"},
      {"fs_tree", R"({"path":"x","depth":1.5})",
       "invalid args `depth` for command `fs_tree`: invalid type: floating point `1.5`, expected i32"},
      {"file_read_base64", R"({"path":"x","maxBytes":-1})",
       "invalid args `maxBytes` for command `file_read_base64`: invalid value: integer `-1`, expected u64"},
      {"sheet_read", R"({"path":"x","maxRows":-3})",
       "invalid args `maxRows` for command `sheet_read`: invalid value: integer `-3`, expected usize"},
      {"file_write_bytes", R"({"path":"x","bytes":[1,256]})",
       "invalid args `bytes` for command `file_write_bytes`: invalid value: integer `256`, expected u8"},
      {"file_write_bytes", R"({"path":"x","bytes":"AQI="})",
       "invalid args `bytes` for command `file_write_bytes`: invalid type: string \"AQI=\", expected a sequence"},
      {"http_request", R"({"method":"GET","url":"u","headers":{"a":1}})",
       "invalid args `headers` for command `http_request`: invalid type: integer `1`, expected a string"},
      {"http_request", R"({"method":"GET","url":"u","headers":["a"]})",
       "invalid args `headers` for command `http_request`: invalid type: sequence, expected a map"},
      {"code_execute", R"({"req":{"python_path":"p"}})",
       "invalid args `req` for command `code_execute`: missing field `code`"},
      {"code_execute", R"j({"code":"print(1)"})j",
       "invalid args `req` for command `code_execute`: command code_execute missing required key req"},
      {"code_execute", R"j({"req":"print(1)"})j",
       "invalid args `req` for command `code_execute`: invalid type: string \"print(1)\", expected struct "
       "CodeExecRequest"},
      {"code_execute", R"({"req":{"code":"a","code":"b"}})",
       "invalid args `req` for command `code_execute`: duplicate field `code`"},
      {"artifact_pdf_split", R"({"path":"a","outputDir":"b","pages":[-1]})",
       "invalid args `pages` for command `artifact_pdf_split`: invalid value: integer `-1`, expected u32"},
      {"browser_open", R"({"url":"u","browserProfile":"agent_chrome"})",
       "invalid args `browserProfile` for command `browser_open`: invalid type: string \"agent_chrome\", expected "
       "struct BrowserProfileArg"},
      {"browser_open", R"({"url":"u","browserProfile":{"kind":"agent_chrome","remoteDebuggingPort":65536}})",
       "invalid args `browserProfile` for command `browser_open`: invalid value: integer `65536`, expected u16"},
  };
  for (const auto& row : rows) {
    auto outcome = call(row.name, row.args);
    EXPECT_FALSE(outcome.ok) << row.name << " " << row.args;
    EXPECT_EQ(error_line(outcome), row.line) << row.name << " " << row.args;
  }
}

// Calls that pass the argument check reach the body: whatever it answers, it is not an argument error.
TEST(Dispatcher, AcceptedArgumentsReachTheBody) {
  // Three things that are accepted: a key the command does not know, null for an optional
  // parameter, and a top-level key given twice.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"process_status", R"({"processId":"p-1","unused":[1,2,3]})"},
      {"fs_delete", R"({"path":"/nonexistent/varnok-test","recursive":null})"},
      {"fs_exists", R"({"path":"/nonexistent/varnok-test","path":"/"})"},
  };
  for (const auto& [name, args] : rows) {
    auto outcome = call(name, args);
    // Searching backwards from position 0 can match at the very start alone, so this asks whether
    // the line begins with "invalid args".
    EXPECT_EQ(error_line(outcome).rfind("invalid args", 0), std::string::npos) << name << " " << error_line(outcome);
  }
}

// A bytes payload has no keys, so the first parameter is the one reported. A command without
// parameters reads nothing and therefore accepts it.
TEST(Dispatcher, BytesPayloadIsRefusedAtTheFirstParameter) {
  Payload bytes;
  bytes.is_bytes = true;
  fs::FsCopyArgs args;
  EXPECT_EQ(read_command_args(bytes, "fs_copy", args),
            "invalid args `from` for command `fs_copy`: command fs_copy expected a value for key from but the IPC "
            "call used a bytes payload");
  NoArgs none;
  EXPECT_EQ(read_command_args(bytes, "clipboard_get", none), std::nullopt);
}

TEST(Dispatcher, RepeatedTopLevelKeyKeepsItsLastValue) {
  // At the top level the later "from" wins, so the result is c. Inside a record a repeated key is
  // an error instead, as the "duplicate field" row above shows.
  auto parsed = parse_call_json(R"({"from":"a","to":"b","from":"c"})");
  ASSERT_TRUE(parsed);
  fs::FsCopyArgs args;
  ASSERT_EQ(read_command_args(Payload{*parsed, false}, "fs_copy", args), std::nullopt);
  EXPECT_EQ(args.from, "c");
  EXPECT_EQ(args.to, "b");
}

// Reads a record directly, without a command around it, so the errors come without the "invalid
// args ... for command" part. An empty result means success.
template <class R>
std::optional<std::string> read_record_text(const std::string& text, R& out) {
  auto parsed = parse_call_json(text);
  EXPECT_TRUE(parsed) << text;
  return args_detail::read_record(*parsed, out);
}

TEST(RecordReading, CodeExecRequestForms) {
  struct Row {
    std::string json;
    std::optional<std::string> error;
  };
  // A record may be an object or a list with its fields in declared order. ["x"] is enough here,
  // because the fields after code may be left out, while [] lacks code and nine elements are one
  // too many. Null stands for an absent optional field but not for code. An empty input file
  // reports src, the first of its two required fields.
  const std::vector<Row> rows = {
      {R"({"code":"x"})", std::nullopt},
      {R"({"code":"x","run_id":null,"timeout_secs":null,"allow_network":null,"input_files":null,"lang":"py"})",
       std::nullopt},
      {"{}", "missing field `code`"},
      {R"({"code":null})", "invalid type: null, expected a string"},
      {R"({"code":"x","timeout_secs":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"code":"x","timeout_secs":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"code":"x","timeout_secs":"30"})", "invalid type: string \"30\", expected u64"},
      {R"({"code":"x","timeout_secs":0})", std::nullopt},
      {R"({"code":"x","allow_network":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"code":"x","allow_network":1})", "invalid type: integer `1`, expected a boolean"},
      {R"(["x"])", std::nullopt},
      {"[]", "invalid length 0, expected struct CodeExecRequest with 8 elements"},
      {R"(["x",null,null,null,null,null,null,null,null])", "invalid length 9, expected fewer elements in array"},
      {R"({"code":"x","input_files":[{"name":"a"}]})", "missing field `src`"},
      {R"({"code":"x","input_files":[{}]})", "missing field `src`"},
      {R"({"code":"x","input_files":[{"src":"a"}]})", "missing field `name`"},
      {R"({"code":"x","input_files":[["a"]]})", "invalid length 1, expected struct InputFile with 2 elements"},
      {R"({"code":"x","input_files":[["a","b","c"]]})", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& row : rows) {
    // A new record for each row, so that no value from an earlier row remains.
    code::CodeExecRequest req;
    EXPECT_EQ(read_record_text(row.json, req), row.error) << row.json;
  }
  code::CodeExecRequest req;
  // Mixes both forms: the request is an object and the file inside it a list, so "/p" becomes src
  // and "n" becomes name by position.
  ASSERT_EQ(read_record_text(R"({"code":"c","input_files":[["/p","n"]],"max_output_bytes":7})", req), std::nullopt);
  EXPECT_EQ(req.code, "c");
  ASSERT_TRUE(req.input_files);
  EXPECT_EQ((*req.input_files)[0].src, "/p");
  EXPECT_EQ((*req.input_files)[0].name, "n");
  EXPECT_EQ(req.max_output_bytes, 7u);
  // A field that was not given stays empty, which keeps it apart from a given 0.
  EXPECT_FALSE(req.timeout_secs);
}

TEST(RecordReading, SheetRecords) {
  struct Row {
    std::string json;
    std::optional<std::string> error;
  };
  // A wrong type is reported before a missing field: {"op":3} complains about the 3 and not about
  // the absent column. With both wrong, column is the one reported, although op comes first in the
  // text. In a list, a bad element is reported before the excess length.
  const std::vector<Row> conditions = {
      {R"({"column":"a","op":"="})", std::nullopt},
      {R"(["a","="])", std::nullopt},
      {R"(["a"])", "invalid length 1, expected struct Condition with 3 elements"},
      {R"({"Column":"a","op":"="})", "missing field `column`"},
      {R"({"op":3})", "invalid type: integer `3`, expected a string"},
      {R"({"op":3,"column":4})", "invalid type: integer `4`, expected a string"},
      {R"(["a","=",1,2])", "invalid length 4, expected fewer elements in array"},
      {R"([1,"=",1,2])", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& row : conditions) {
    sheets::Condition c;
    EXPECT_EQ(read_record_text(row.json, c), row.error) << row.json;
  }
  // All fields may be absent, so {} and [] are both accepted, but null is not a record. Numbers
  // written with a point or an exponent are refused even when they are whole: 1e2 is reported as
  // 100.0.
  const std::vector<Row> queries = {
      {"{}", std::nullopt},
      {"[]", std::nullopt},
      {R"({"limit":0})", std::nullopt},
      {R"({"limit":10.0})", "invalid type: floating point `10.0`, expected u64"},
      {R"({"limit":1e2})", "invalid type: floating point `100.0`, expected u64"},
      {R"({"limit":-1})", "invalid value: integer `-1`, expected u64"},
      {"null", "invalid type: null, expected struct QueryArgs"},
  };
  for (const auto& row : queries) {
    sheets::QueryArgs q;
    EXPECT_EQ(read_record_text(row.json, q), row.error) << row.json;
  }
  // 4294967295 is the largest u32, and the next number is refused. In the last row the list is
  // read by position, so the object inside it lands on a field that expects a string.
  const std::vector<Row> formats = {
      {R"({"range":"A1","freeze_rows":4294967295})", std::nullopt},
      {R"({"range":"A1","freeze_rows":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"range":"A1","conditional":{"op":">","value":"5","background":"red"}})",
       "invalid type: string \"5\", expected f64"},
      {R"({"range":"A1","conditional":{"op":">","value":5}})", "missing field `background`"},
      {R"({"range":"A1","conditional":[{"op":">"}]})", "invalid type: map, expected a string"},
  };
  for (const auto& row : formats) {
    sheets::FormatArgs f;
    EXPECT_EQ(read_record_text(row.json, f), row.error) << row.json;
  }
  sheets::CellEdit edit;
  EXPECT_EQ(read_record_text(R"({"ref":"A1","value":5})", edit), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_record_text(R"(["A1","5","x"])", edit), "invalid length 3, expected fewer elements in array");
  // An empty list of series is accepted, but null is not, because the field is required.
  sheets::ChartArgs chart;
  EXPECT_EQ(read_record_text(R"({"chart_type":"bar","series":[]})", chart), std::nullopt);
  EXPECT_EQ(read_record_text(R"({"chart_type":"bar","series":null})", chart),
            "invalid type: null, expected a sequence");

  sheets::QueryArgs q;
  // Three levels in one text: a query object, a filter object, and a condition written as a list.
  ASSERT_EQ(read_record_text(R"({"filter":{"conditions":[["Name","in",["a","b"]]]},"limit":7000})", q),
            std::nullopt);
  ASSERT_TRUE(q.filter);
  // The text gives no match, so this is the default.
  EXPECT_EQ(q.filter->match, "all");
  ASSERT_EQ(q.filter->conditions.size(), 1u);
  // The value of a condition is kept as whatever JSON was given, here a list. When it is left out
  // it reads as null, as the check at the end shows.
  EXPECT_EQ(q.filter->conditions[0].value, Json::parse(R"(["a","b"])"));
  EXPECT_EQ(q.limit, 7000u);
  sheets::Condition c;
  ASSERT_EQ(read_record_text(R"(["a","empty"])", c), std::nullopt);
  EXPECT_TRUE(c.value.is_null());
}

TEST(RecordReading, BrowserProfileKeysAreCamelCase) {
  browser::BrowserProfileArg p;
  ASSERT_EQ(read_record_text(R"({"kind":"custom_chromium","executablePath":"/b","remoteDebuggingPort":9300})", p),
            std::nullopt);
  EXPECT_EQ(p.executable_path, "/b");
  EXPECT_EQ(p.remote_debugging_port, 9300);
  // Keys with underscores count as unknown here: they are ignored without an error and both fields
  // stay empty.
  browser::BrowserProfileArg snake;
  ASSERT_EQ(read_record_text(R"({"kind":"custom_chromium","executable_path":"/b","remote_debugging_port":1})", snake),
            std::nullopt);
  EXPECT_EQ(snake.kind, "custom_chromium");
  EXPECT_FALSE(snake.executable_path);
  EXPECT_FALSE(snake.remote_debugging_port);
  // Here a list has to hold all five elements, with null for those not wanted, unlike the code
  // request above, which accepts a list of one.
  EXPECT_EQ(read_record_text(R"(["agent_chrome",null,null,null])", p),
            "invalid length 4, expected struct BrowserProfileArg with 5 elements");
  EXPECT_EQ(read_record_text(R"(["agent_chrome",null,null,null,null])", p), std::nullopt);
  EXPECT_EQ(read_record_text(R"({"executablePath":"/b"})", p), "missing field `kind`");
}

// Bodies for the runtime tests below; they are not in the command table.
struct SleepArgs {
  std::uint64_t ms = 0;
  // Ties the JSON key "ms" to the member; the argument reader goes by this list.
  static constexpr auto params() { return std::tuple{field("ms", &SleepArgs::ms)}; }
};
// Answers with its own argument, so the caller can check that the answer belongs to its call.
Result<Answer> sleep_body(const SleepArgs& a) {
  std::this_thread::sleep_for(std::chrono::milliseconds(a.ms));
  return Answer(a.ms);
}
// A command that holds its worker until the test opens the gate: which answers first then depends on the
// runtime, not on how fast the machine is.
struct Gate {
  // Guards open. The flag is needed beside the condition variable, because a notification sent
  // before anyone waits is lost.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
};
// One gate for the whole process. Nothing closes it again, so another test that relies on holding
// a command would need a gate of its own.
Gate& gate() {
  static Gate g;
  return g;
}
struct HoldArgs {
  std::uint64_t hold = 0;
  static constexpr auto params() { return std::tuple{field("hold", &HoldArgs::hold)}; }
};
Result<Answer> hold_body(const HoldArgs& a) {
  // A hold of 0 returns at once without touching the gate, and it is this call that has to
  // overtake the held one.
  if (a.hold) {
    auto& g = gate();
    std::unique_lock lock(g.m);
    // Bounded, so that a runtime running the two one after the other fails the test instead of hanging it.
    g.cv.wait_for(lock, std::chrono::minutes(2), [&] { return g.open; });
  }
  return Answer(a.hold);
}
// Exceptions must not get out of the worker; the runtime has to turn this one into an error
// answer.
Result<Answer> throwing_body(const NoArgs&) { throw std::runtime_error("boom"); }
Result<Answer> record_body(const NoArgs&) {
  OrderedJson r;
  r["stdout"] = "a";
  // The explicit length of 2 takes in the byte \xff, which is not valid UTF-8 and has to be
  // replaced when the answer is written.
  r["stderr"] = std::string("b\xff", 2);
  r["exit_code"] = 3;
  r["success"] = false;
  return r;
}
Result<Answer> failing_body(const NoArgs&) { return fail("unknown_process:p-9"); }

// Entries built at compile time from a body and a name. They are passed straight to the runtime,
// so no lookup by name is involved.
constexpr CommandEntry kSleep = task_command<&sleep_body>("test_sleep");
constexpr CommandEntry kHold = task_command<&hold_body>("test_hold");
constexpr CommandEntry kThrow = task_command<&throwing_body>("test_throw");
constexpr CommandEntry kRecord = task_command<&record_body>("test_record");
constexpr CommandEntry kFail = task_command<&failing_body>("test_fail");

// Starts a call and returns a future for its answer. The args must be valid JSON, since the parsed
// result is used unchecked. A given order must come with its mutex, and both have to outlive the
// call.
std::future<Outcome> start(Runtime& rt, const CommandEntry& entry, const std::string& args,
                           std::vector<std::string>* order = nullptr, std::mutex* m = nullptr) {
  // A promise can be moved but not copied, so it is shared: the callback can then be copied, and
  // the promise lives on after this function returns.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  CommandCall c{std::string(entry.name), Payload{*parse_call_json(args), false},
                [promise, order, m, args](Outcome o) {
                  if (order) {
                    // Noted before the promise is fulfilled, so the entry is already in the list
                    // when the caller gets its answer.
                    std::lock_guard lock(*m);
                    order->push_back(args);
                  }
                  promise->set_value(std::move(o));
                },
                {}};
  start_command(rt, entry, std::move(c));
  return future;
}

TEST(Runtime, ShorterOfTwoSlowCommandsAnswersFirst) {
  // With two workers, one is held by the slow call and the other is free for the fast one.
  Runtime rt(2);
  std::vector<std::string> order;
  std::mutex m;
  auto slow = start(rt, kHold, R"({"hold":1})", &order, &m);
  auto fast = start(rt, kHold, R"({"hold":0})", &order, &m);
  // The gate is still closed here, so this returns in good time only if the second call does not
  // wait for the first.
  EXPECT_EQ(fast.get().json, "0");
  {
    // The flag is changed under the lock, so that the waiting command cannot miss the change
    // between its check and its sleep.
    std::lock_guard lock(gate().m);
    gate().open = true;
  }
  gate().cv.notify_all();
  EXPECT_EQ(slow.get().json, "1");
  // Both answers have arrived and were noted before that, so the list can be read without the
  // mutex.
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], R"({"hold":0})");
}

// Answers every request on a free port of 127.0.0.1 with "ok", one connection at a time, until destroyed.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one; getsockname below then reads back which
    // one it was.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("loopback listener");
    port_ = ntohs(addr.sin_port);
    // Started once the socket is listening, so url() can be used as soon as the constructor
    // returns.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    shutdown(fd_, SHUT_RDWR);  // wakes the accept below
    // The descriptor is closed after the join. Closed earlier, its number could be given to
    // another file while the thread still uses it.
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void serve() {
    for (;;) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // A signal may interrupt the accept without any fault, so it is tried again. Other errors,
      // including the one caused by the shutdown, end the thread.
      if (c < 0 && errno == EINTR) continue;
      if (c < 0) return;
      std::string request;
      char buf[1024];
      // A request can arrive in pieces, so this reads on until the blank line that ends the
      // headers, or until the other side closes.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const std::string_view reply =
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      // A write may take fewer bytes than offered, so it goes on from the count written so far.
      for (std::size_t done = 0; done < reply.size();) {
        const ssize_t n = write(c, reply.data() + done, reply.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Eight long shell runs through the real table, each held until the test lets them go: as many as a pool
// of waiting commands has workers.
class HeldShellRuns {
 public:
  HeldShellRuns(Runtime& rt, const std::filesystem::path& dir) : dir_(dir), go_((dir / "go").string()) {
    const CommandEntry* shell = find_command("shell_run");
    for (int i = 0; i < kRuns; ++i) {
      // Each run creates its own mark to show that it has started, then looks for the go file
      // every 0.02 seconds and prints "done" once it exists.
      const std::string line =
          "touch '" + mark(i) + "'; while [ ! -e '" + go_ + "' ]; do sleep 0.02; done; echo done";
      runs_.push_back(start(rt, *shell, Json{{"command", line}}.dump()));
    }
  }
  // Also needed when a check fails half way: without the go file the shells would loop on and keep
  // their workers busy.
  ~HeldShellRuns() { let_go(); }
  // Waits until each run has marked its start (bounded, for a runtime that never starts them all).
  bool all_started() const {
    // Counts the marks every 10 ms. Returning true means that all the runs were under way at once,
    // since none can finish before the go file exists.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < bound) {
      int started = 0;
      for (int i = 0; i < kRuns; ++i) started += std::filesystem::exists(mark(i));
      if (started == kRuns) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  int ended() {
    int n = 0;
    // A wait of zero only asks whether the answer is there and leaves it in the future.
    for (auto& f : runs_) n += f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return n;
  }
  void let_go() {
    // May be called more than once: answers() calls it first and the destructor calls it again.
    if (!std::filesystem::exists(go_)) testing::write_file(go_, "");
  }
  // Lets them go and gives their answers.
  std::vector<Outcome> answers() {
    // The runs have to be released before get, which would otherwise wait for good. It also
    // empties the futures, so ended() must be called before this and answers() just once.
    let_go();
    std::vector<Outcome> out;
    for (auto& f : runs_) out.push_back(f.get());
    return out;
  }

 private:
  static constexpr int kRuns = 8;
  std::string mark(int i) const { return (dir_ / ("hold-" + std::to_string(i) + ".started")).string(); }
  std::filesystem::path dir_;
  std::string go_;
  std::vector<std::future<Outcome>> runs_;
};

// A file check and a request to a service each answer while eight long runs hold every worker of theirs,
// on a runtime with fewer quick workers than that.
TEST(Runtime, QuickAndBoundedCommandsAnswerWhileEightLongRunsGoOn) {
  LoopbackServer server;
  struct Case {
    const char* what;
    const char* command;
    // Takes the directory as an argument, because the temporary directory is made anew for each
    // case, after this table is built.
    std::function<Json(const std::filesystem::path&)> args;
    std::function<void(const Outcome&)> check;
  };
  const Case cases[] = {
      {"file check", "fs_exists",
       [](const std::filesystem::path& dir) {
         return Json{{"path", dir.string()}};
       },
       [](const Outcome& o) { EXPECT_EQ(o.json, "true"); }},
      {"request to a loopback service", "http_request",
       [&](const std::filesystem::path&) {
         return Json{{"method", "GET"}, {"url", server.url()}};
       },
       [](const Outcome& o) {
         ASSERT_TRUE(o.ok) << o.json;
         const auto answer = testing::answer_of(o);
         EXPECT_EQ(answer["status"], 200);
         EXPECT_EQ(answer["body"], "ok");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    // Two quick workers against eight long runs: if they shared the same workers, the call below
    // would find none free.
    Runtime rt(2);
    const CommandEntry* entry = find_command(c.command);
    ASSERT_NE(entry, nullptr);
    // Declared after the runtime and the directory and so destroyed before them: the go file can
    // still be written, and the runs can end, while both exist.
    HeldShellRuns held(rt, tmp.path());
    ASSERT_TRUE(held.all_started()) << "the long runs did not all start together";

    auto quick = start(rt, *entry, c.args(tmp.path()).dump());
    // A bounded wait instead of get, so that a runtime that queues the call behind the long runs
    // fails the test instead of blocking it.
    const bool answered = quick.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    // Taken before the runs are released. A count of 0 shows that the quick call was answered
    // while all eight were still going.
    const int ended_before = held.ended();
    // Releases the runs before the check on answered, which may leave the test.
    const auto long_answers = held.answers();
    ASSERT_TRUE(answered) << "the call waited behind the long runs";
    c.check(quick.get());
    EXPECT_EQ(ended_before, 0);
    for (const auto& a : long_answers) EXPECT_NE(a.json.find("done"), std::string::npos);
  }
}

TEST(Runtime, AnswerEncodings) {
  Runtime rt(1);
  auto thrown = start(rt, kThrow, "{}").get();
  EXPECT_FALSE(thrown.ok);
  // The text of an exception gets the prefix "internal_error: ", while a line from fail, below, is
  // passed on as it is. Both are written as JSON strings, hence the quotes.
  EXPECT_EQ(thrown.json, R"("internal_error: boom")");
  auto record = start(rt, kRecord, "{}").get();
  EXPECT_TRUE(record.ok);
  // The fields keep the order in which the body set them, and the invalid byte has become U+FFFD,
  // the bytes EF BF BD.
  EXPECT_EQ(record.json, "{\"stdout\":\"a\",\"stderr\":\"b\xEF\xBF\xBD\",\"exit_code\":3,\"success\":false}");
  auto failed = start(rt, kFail, "{}").get();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, R"("unknown_process:p-9")");
}

TEST(Runtime, EveryCallIsAnsweredExactlyOnce) {
  Runtime rt(4);
  std::atomic<int> answers{0};
  std::vector<std::future<Outcome>> futures;
  // Fifty calls on four workers, so most have to queue. A second answer to a call would make
  // set_value throw, because a promise can be fulfilled once.
  for (int i = 0; i < 50; ++i) futures.push_back(start(rt, kSleep, R"({"ms":1})"));
  for (auto& f : futures) {
    EXPECT_EQ(f.get().json, "1");
    ++answers;
  }
  EXPECT_EQ(answers.load(), 50);
}

TEST(InvokeTool, PrintsAnswersAndErrorLines) {
  using testing::run_program;
  // The tool prints an error line on its standard output as a JSON string and marks the failure
  // with exit code 1.
  auto missing = run_program({testing::invoke_path(), "process_status", "{}"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out,
            "\"invalid args `processId` for command `process_status`: command process_status missing required key "
            "processId\"\n");
  // Unlike the dispatcher tests, this shows what the user sees for a name that differs just in
  // case.
  auto unknown = run_program({testing::invoke_path(), "FS_COPY", "{}"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "\"Command FS_COPY not found\"\n");
  // A "-" makes the tool read the arguments from its standard input. The error about "from" shows
  // that the text arrived and was parsed.
  auto from_stdin = run_program({testing::invoke_path(), "fs_copy", "-"}, R"({"to":"b"})");
  EXPECT_EQ(from_stdin.exit_code, 1);
  EXPECT_NE(from_stdin.out.find("missing required key from"), std::string::npos);
  // Arguments that are not JSON give exit code 2, which sets them apart from a command that ran
  // and failed.
  auto bad_json = run_program({testing::invoke_path(), "fs_copy", "{"});
  EXPECT_EQ(bad_json.exit_code, 2);
}

}  // namespace
}  // namespace varnok
