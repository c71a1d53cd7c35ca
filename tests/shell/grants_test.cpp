// The bridge's routing: grants per window, the ACL line, the not-found line, and the opener's URL scope.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "shell_support.hpp"

namespace varnok::shell {
namespace {

using testing::error_of;
using testing::TestShell;

// The members are built in this order, so the temporary directory exists and the data home points
// at it before the shell starts; they are torn down in reverse.
class Grants : public ::testing::Test {
 protected:
  varnok::testing::TempDir dir;
  testing::DataHome home{dir.path()};
  TestShell shell;
};

TEST_F(Grants, MainWindowMayCloseSqlButNotOpenPaths) {
  const Outcome close = shell.call("main", "plugin:sql|close", "{}");
  EXPECT_TRUE(close.ok) << close.json;
  EXPECT_EQ(close.json, "true");

  // The launcher's empty list shows the refusal came before anything was opened, not merely that
  // an error was returned.
  const Outcome open_path = shell.call("main", "plugin:opener|open_path", R"({"path":"/tmp"})");
  EXPECT_EQ(error_of(open_path), "Command plugin:opener|open_path not allowed by ACL");
  EXPECT_TRUE(shell.launcher.opened.empty());
}

TEST_F(Grants, OverlayIsRefusedEveryPluginCommandButAnsweredNativeOnes) {
  std::size_t checked = 0;
  // Walks the granted commands from the configuration itself, so a newly granted command is
  // checked here without editing the test.
  for (const auto& cap : shell.config.capabilities) {
    for (const auto& command : cap.commands) {
      SCOPED_TRACE(command);
      EXPECT_EQ(error_of(shell.call("overlay", command, "{}")), "Command " + command + " not allowed by ACL");
      ++checked;
    }
  }
  // Guards against the loop passing because the configuration was empty or barely read.
  EXPECT_GT(checked, 40u);
  // A plug-in name that nobody grants gets the ACL line, not the not-found line.
  EXPECT_EQ(error_of(shell.call("overlay", "plugin:nothing|here")),
            "Command plugin:nothing|here not allowed by ACL");

  const Outcome exists = shell.call("overlay", "fs_exists", R"({"path":"/"})");
  // Native commands pass without a grant, so either a real answer or command_not_available will
  // do. Here rfind with position 0 is a starts-with test: it returns 0 only when the text begins
  // with the prefix.
  EXPECT_TRUE(exists.ok || error_of(exists).rfind("command_not_available", 0) == 0) << exists.json;
  EXPECT_NE(error_of(exists), "Command fs_exists not allowed by ACL");
}

TEST_F(Grants, UnknownNamesAreNotFound) {
  EXPECT_EQ(error_of(shell.call("main", "no_such_command")), "Command no_such_command not found");
  // Native names are matched with their case, so the upper-case form of an existing command is
  // unknown.
  EXPECT_EQ(error_of(shell.call("overlay", "FS_EXISTS")), "Command FS_EXISTS not found");
  // Granted, but no plug-in answers it.
  EXPECT_EQ(error_of(shell.call("main", "plugin:tray|new")), "Command plugin:tray|new not found");
  // The grant is checked before the plug-in is looked for: an ungranted name gets the ACL line,
  // while the granted one above gets as far as not found.
  EXPECT_EQ(error_of(shell.call("main", "plugin:store|get_store_x")),
            "Command plugin:store|get_store_x not allowed by ACL");
}

TEST_F(Grants, OpenUrlStaysInsideTheScope) {
  EXPECT_EQ(error_of(shell.call("main", "plugin:opener|open_url", R"({"url":"file:///etc/passwd"})")),
            "Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(error_of(shell.call("main", "plugin:opener|open_url", R"({"url":"ftp://example.com/x"})")),
            "Not allowed to open url ftp://example.com/x");
  // Checked before the allowed URLs run, since those fill the same list.
  EXPECT_TRUE(shell.launcher.opened.empty());
  for (const std::string url :
       {"https://example.com/a?b=1", "http://127.0.0.1:1/", "mailto:someone@example.com", "tel:+3612345"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(shell.call("main", "plugin:opener|open_url", R"({"url":")" + url + R"("})").ok);
  }
  EXPECT_EQ(shell.launcher.opened.size(), 4u);
  // The launcher records URLs in call order, so index 2 is the third one, the mailto link.
  EXPECT_EQ(shell.launcher.opened[2], "mailto:someone@example.com");
}

TEST_F(Grants, PluginArgumentsAreReadLikeNativeOnes) {
  // The command is granted, so the call gets past the ACL and fails on the missing argument,
  // before any scope check could apply.
  EXPECT_EQ(error_of(shell.call("main", "plugin:opener|open_url", "{}")),
            "invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url missing "
            "required key url");
  // A value of the wrong type is reported under the argument's name; only the start of the line is
  // compared, as the rest is the reader's detail.
  EXPECT_EQ(error_of(shell.call("main", "plugin:store|get", R"({"rid":"x","key":"k"})"))
                .rfind("invalid args `rid`", 0),
            0u);
}

TEST_F(Grants, PageMessagesCarryNameAndArguments) {
  // Shared because a lambda that held the promise itself could not be copied; the capture also
  // keeps the promise alive until the answer arrives.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  // The command comes from the message but the window from the caller, so the call is judged by
  // the overlay's grants.
  shell.core.call_message(Caller{"overlay", 0}, R"({"cmd":"plugin:sql|close","args":{}})",
                          [promise](Outcome o) { promise->set_value(std::move(o)); });
  EXPECT_EQ(error_of(future.get()), "Command plugin:sql|close not allowed by ACL");

  auto p2 = std::make_shared<std::promise<Outcome>>();
  auto f2 = p2->get_future();
  shell.core.call_message(Caller{"main", 0}, "not json", [p2](Outcome o) { p2->set_value(std::move(o)); });
  EXPECT_EQ(error_of(f2.get()).rfind("invalid IPC message", 0), 0u);
}

// One hostile message must cost one error line, not the process; a deep but allowed one still runs.
TEST_F(Grants, DeeplyNestedMessagesAreRefusedWithOneLine) {
  // Sends one raw message as the main window and blocks until its answer arrives.
  auto send = [&](const std::string& message) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    shell.core.call_message(Caller{"main", 0}, message, [promise](Outcome o) { promise->set_value(std::move(o)); });
    return future.get();
  };
  // A depth of 2 gives "[[0]]", so the text is twice the depth plus one byte long.
  auto brackets = [](std::size_t depth) { return std::string(depth, '[') + "0" + std::string(depth, ']'); };
  const std::string refused = "invalid IPC message: JSON nested deeper than 128 levels";
  struct Row {
    std::string name, message;
  };
  // The depth must be caught wherever it sits: in arrays, in objects, and in text that never
  // closes. The last row expects the depth error and not a syntax error, so the check cannot wait
  // for the end of the message.
  const std::vector<Row> rows = {
      {"140 KB of arrays as the arguments", R"({"cmd":"fs_exists","args":)" + brackets(70000) + "}"},
      {"deep objects in a plug-in call",
       R"({"cmd":"plugin:store|set","args":{"rid":1,"key":"k","value":)" + [] {
         // Builds 50000 nested objects around a 1; the two braces added after this lambda's result
         // close the arguments and the message.
         std::string s;
         for (int i = 0; i < 50000; ++i) s += R"({"a":)";
         return s + "1" + std::string(50000, '}');
       }() + "}}"},
      {"unterminated", R"({"cmd":"fs_exists","args":)" + std::string(200000, '[')},
  };
  for (const auto& row : rows) EXPECT_EQ(error_of(send(row.message)), refused) << row.name;

  // The answer is the store's id as JSON, pasted unchanged into the two calls below.
  const Outcome rid = send(R"({"cmd":"plugin:store|load","args":{"path":"deep.dat"}})");
  ASSERT_TRUE(rid.ok) << rid.json;
  // The message and its arguments add two levels around the value, making 122, which is within the
  // limit of 128.
  const std::string value = brackets(120);
  const Outcome set = send(R"({"cmd":"plugin:store|set","args":{"rid":)" + rid.json + R"(,"key":"k","value":)" +
                           value + "}}");
  EXPECT_TRUE(set.ok) << set.json;
  const Outcome got = send(R"({"cmd":"plugin:store|get","args":{"rid":)" + rid.json + R"(,"key":"k"}})");
  // The answer is a pair: the value, and true because the key was found.
  EXPECT_EQ(got.json, "[" + value + ",true]");
}

// Peak resident memory of this process in KiB (VmHWM), after setting the peak back to the present use where
// the system allows it.
long peak_kib(bool reset) {
  // The temporary stream is closed at the end of the statement, so the reset has reached the
  // system before the status is read.
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  // The label is six characters long; stol skips the padding after it and stops at the unit.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  // Reached when the system reports no such line; the caller asserts a positive value before it
  // trusts the difference.
  return -1;
}

// One call with a 100 MB argument is refused from its size, before any of it is read: the process does not
// grow by the hundreds of MB that reading it would take. The content commands take more.
TEST_F(Grants, OversizedArgumentsAreRefusedBeforeTheyAreRead) {
  auto send = [&](const std::string& message) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    shell.core.call_message(Caller{"main", 0}, message, [promise](Outcome o) { promise->set_value(std::move(o)); });
    return future.get();
  };
  // A message with `fill` bytes of one argument's text between `head` and `tail`, built in place.
  auto message = [](const std::string& head, std::size_t fill, const std::string& tail) {
    std::string m;
    // Reserving the exact length avoids regrowing the string, which would briefly hold two large
    // buffers.
    m.reserve(head.size() + fill + tail.size());
    m += head;
    m.append(fill, 'a');
    m += tail;
    return m;
  };
  struct Row {
    std::string name, head;
    std::size_t fill;
    std::string tail, expected;
  };
  const std::size_t mb100 = 100u << 20;
  // The line goes on with the size of the call, so the rows compare only its beginning.
  const std::string too_large = "arguments_too_large: fs_exists takes at most 8 MiB of arguments; this call holds ";
  // The bound depends on the command, so it must be found even when the name follows the
  // arguments. file_write is sent 257 MiB, just past its own 256. In the last row the name is
  // written with a JSON escape, so it is not recognised at this stage and the general 8 MiB bound
  // and wording apply.
  const std::vector<Row> rows = {
      {"a path", R"({"cmd":"fs_exists","args":{"path":")", mb100, R"("}})", too_large},
      {"the name after the arguments", R"({"args":{"path":")", mb100, R"("},"cmd":"fs_exists"})", too_large},
      {"a content command past its own bound", R"({"cmd":"file_write","args":{"path":"x","content":")",
       257u << 20, R"("}})", "arguments_too_large: file_write takes at most 256 MiB of arguments; this call holds "},
      {"no readable name", R"({"cmd":"fs\u005fexists","args":{"path":")", mb100, R"("}})",
       "arguments_too_large: a call takes at most 8 MiB of arguments; this call holds "},
  };
  for (const auto& row : rows) {
    std::string text = message(row.head, row.fill, row.tail);
    // Taken once the message is built, so its own memory is already counted. Without the reset, an
    // earlier and higher peak would hide any growth during the call.
    const long before = peak_kib(true);
    const Outcome refused = send(std::move(text));
    const long after = peak_kib(false);
    EXPECT_EQ(error_of(refused).rfind(row.expected, 0), 0u) << row.name << ": " << error_of(refused);
    ASSERT_GT(before, 0);
    // The allowance is 32 MiB, in KiB. A single extra copy of a 100 MiB argument would add 102400
    // KiB and fail.
    EXPECT_LT(after - before, 32 * 1024) << row.name << ": the peak grew by " << (after - before) << " KiB";
  }
  // Within the bound of a content command, a large file still goes through.
  const std::string file = (dir.path() / "big.txt").string();
  // At 9 MiB this is over the general bound of 8 MiB but well under the 256 MiB given to
  // file_write.
  const std::string content(9u << 20, 'b');
  // The path is dumped as JSON for its quotes and escapes; the content is plain letters and needs
  // none.
  const Outcome wrote = send(R"({"cmd":"file_write","args":{"path":)" + Json(file).dump() + R"(,"content":")" + content + R"("}})");
  EXPECT_TRUE(wrote.ok) << wrote.json;
  EXPECT_EQ(std::filesystem::file_size(file), content.size());
}

TEST_F(Grants, ApplicationQueries) {
  EXPECT_EQ(shell.value("plugin:app|name"), "Varnok");
  EXPECT_EQ(shell.value("plugin:app|version"), "0.1.0");
  EXPECT_EQ(shell.value("plugin:app|identifier"), "com.varnok.app");
  // The answer is the data home set by the fixture with the application's identifier appended.
  EXPECT_EQ(shell.value("plugin:path|resolve_directory", R"({"directory":14})"),
            (dir.path() / "com.varnok.app").string());
  // Joining also normalises: "/a/b" and "../c" give "/a/c", then "d.txt" is added.
  EXPECT_EQ(shell.value("plugin:path|join", R"({"paths":["/a/b","../c","d.txt"]})"), "/a/c/d.txt");
  // The given extension is stripped with its dot, whereas extname below returns the extension
  // without one.
  EXPECT_EQ(shell.value("plugin:path|basename", R"({"path":"/a/b/report.pdf","ext":".pdf"})"), "report");
  EXPECT_EQ(shell.value("plugin:path|extname", R"({"path":"/a/b/report.pdf"})"), "pdf");
  EXPECT_EQ(shell.value("plugin:path|dirname", R"({"path":"/a/b/report.pdf"})"), "/a/b");
}

TEST(GlobMatch, Patterns) {
  EXPECT_TRUE(glob_match("https://*", "https://x.y/z"));
  EXPECT_FALSE(glob_match("https://*", "http://x.y/z"));
  // A star may match nothing at all.
  EXPECT_TRUE(glob_match("mailto:*", "mailto:"));
  // The pattern must match from the first character, so "tel:" further inside a file URL does not
  // count.
  EXPECT_FALSE(glob_match("tel:*", "file:///tel:1"));
  // The first star takes "XX" and the second "YY", with the letters between them matched in order.
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
}

}  // namespace
}  // namespace varnok::shell

namespace varnok::shell {
namespace {

TEST(DialogPlugin, AnswersOfTheDialogHost) {
  varnok::testing::TempDir dir;
  testing::DataHome home{dir.path()};
  testing::TestShell shell;
  // No paths have been given to the fake dialog host yet, so it acts as a cancelled dialog and the
  // page gets null. The request is still recorded, which the checks below rely on.
  EXPECT_EQ(
      shell.value(
          "plugin:dialog|save",
          R"({"options":{"defaultPath":"/tmp/report.pdf","filters":[{"name":"PDF","extensions":["pdf"]}]}})"),
      nullptr);
  ASSERT_EQ(shell.dialogs.files.size(), 1u);
  EXPECT_TRUE(shell.dialogs.files[0].save);
  EXPECT_EQ(shell.dialogs.files[0].default_path, "/tmp/report.pdf");
  ASSERT_EQ(shell.dialogs.files[0].filters.size(), 1u);
  EXPECT_EQ(shell.dialogs.files[0].filters[0].extensions, std::vector<std::string>{"pdf"});

  // The same two paths serve all three calls. Only "multiple" yields an array; otherwise the first
  // path comes back as a plain string, also when no options are sent.
  shell.dialogs.next_paths = {"/a.txt", "/b.txt"};
  EXPECT_EQ(shell.value("plugin:dialog|open", R"({"options":{"multiple":true}})").dump(),
            R"(["/a.txt","/b.txt"])");
  EXPECT_EQ(shell.value("plugin:dialog|open", R"({"options":{"directory":false}})"), "/a.txt");
  EXPECT_EQ(shell.value("plugin:dialog|open", "{}"), "/a.txt");

  // The request gives no title, so the application's name is filled in, and the window recorded is
  // the one that made the call.
  EXPECT_EQ(shell.value("plugin:dialog|message", R"({"message":"Kész","kind":"warning"})"), "Ok");
  ASSERT_EQ(shell.dialogs.messages.size(), 1u);
  EXPECT_EQ(shell.dialogs.messages[0].message, "Kész");
  EXPECT_EQ(shell.dialogs.messages[0].title, "Varnok");
  EXPECT_EQ(shell.dialogs.messages[0].kind, "warning");
  EXPECT_EQ(shell.dialogs.messages[0].window, "main");
}

TEST(OpenerPlugin, RevealNeedsAnExistingItem) {
  varnok::testing::TempDir dir;
  testing::DataHome home{dir.path()};
  testing::TestShell shell;
  varnok::testing::write_file(dir / "x.txt", "x");
  EXPECT_TRUE(shell
                  .call("main", "plugin:opener|reveal_item_in_dir",
                        R"({"paths":[")" + (dir / "x.txt").string() + R"("]})")
                  .ok);
  // Comparing the whole list shows that exactly one item was revealed and that its path arrived
  // unchanged.
  EXPECT_EQ(shell.launcher.opened, std::vector<std::string>{"reveal:" + (dir / "x.txt").string()});
  const Outcome missing =
      shell.call("main", "plugin:opener|reveal_item_in_dir", R"({"paths":["/no/such/file"]})");
  // The error is a JSON string, so it is parsed before comparing. It names the path and the
  // system's own reason.
  EXPECT_EQ(OrderedJson::parse(missing.json),
            "Failed to reveal /no/such/file: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace varnok::shell
