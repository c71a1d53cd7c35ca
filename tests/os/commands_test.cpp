/*
 * Writes, reads and lists real files through the dispatcher, in temporary folders. The first test
 * points HOME at its folder, so paths starting with "~" land there, and checks both the answers'
 * JSON text and the exact error lines. Its table runs after the writes and depends on what they
 * left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "support/support.hpp"

namespace varnok {
namespace {

using testing::answer_of;
using testing::call;
using testing::error_line;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Points HOME at another folder for one scope. The variable belongs to the whole process, so the
// object must outlive each call that uses a "~" path.
class HomeIn {
 public:
  explicit HomeIn(const std::filesystem::path& home) {
    if (const char* h = std::getenv("HOME")) saved_ = h;
    setenv("HOME", home.c_str(), 1);
  }
  ~HomeIn() {
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  // Empty when HOME was not set at all, so that the destructor removes the variable instead of
  // leaving it set to "".
  std::optional<std::string> saved_;
};

// Builds the JSON text of a request whose values are all strings; a repeated key keeps its last
// value.
std::string args(std::initializer_list<std::pair<const char*, std::string>> kv) {
  Json j = Json::object();
  for (const auto& [k, v] : kv) j[k] = v;
  return j.dump();
}

TEST(SingleFiles, ReadWriteAndList) {
  TempDir home;
  HomeIn in(home.path());
  // A lone 0xE9 is "é" in Latin-1 but an unfinished sequence in UTF-8, so reading this file must
  // fail.
  write_file(home / "latin1.txt", "caf\xE9");
  write_file(home / "bom.txt", "\xEF\xBB\xBFhi\r\n");
  write_file(home / "empty.txt", "");

  auto ok = call("file_write", args({{"path", "~/a/b/c.txt"}, {"content", "első\r\nsor"}}));
  ASSERT_TRUE(ok.ok) << ok.json;
  EXPECT_TRUE(answer_of(ok).is_null());
  EXPECT_EQ(read_file(home / "a/b/c.txt"), "első\r\nsor");
  // A rewrite must keep the mode of the file it replaces. 0640 differs from the 0644 that a new
  // file gets under the common umask 022, so a lost mode would show.
  chmod((home / "a/b/c.txt").c_str(), 0640);
  ASSERT_TRUE(call("file_write", args({{"path", "~/a/b/c.txt"}, {"content", "x"}})).ok);
  EXPECT_EQ(read_file(home / "a/b/c.txt"), "x");
  struct stat st{};
  stat((home / "a/b/c.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_TRUE(call("file_write", args({{"path", (home / "a/b/c.txt").string()}, {"content", ""}})).ok);
  EXPECT_EQ(read_file(home / "a/b/c.txt"), "");
  // Nothing but the file is left in its folder: the temporary went away.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / "a/b"), {}), 1);

  struct Row {
    std::string name, command, json;
    bool ok;
    std::string expected;  // the answer's JSON text, or the error line
  };
  // "read back" expects an empty string because the last write above emptied c.txt. Expected
  // answers are compact JSON text, so a CR LF in the file appears here as the escapes \r\n.
  const std::vector<Row> rows = {
      {"read back", "file_read", args({{"path", "~/a/b/c.txt"}}), true, "\"\""},
      {"byte-order mark kept", "file_read", args({{"path", "~/bom.txt"}}), true, "\"\xEF\xBB\xBFhi\\r\\n\""},
      {"empty file", "file_read", args({{"path", (home / "empty.txt").string()}}), true, "\"\""},
      {"not UTF-8", "file_read", args({{"path", "~/latin1.txt"}}), false,
       "Failed to read ~/latin1.txt: stream did not contain valid UTF-8"},
      {"missing shows the path as sent", "file_read", args({{"path", "~/missing.txt"}}), false,
       "Failed to read ~/missing.txt: No such file or directory (os error 2)"},
      {"folder", "file_read", args({{"path", "~/a"}}), false, "Failed to read ~/a: Is a directory (os error 21)"},
      {"parent is a file", "file_write", args({{"path", "~/empty.txt/x.txt"}, {"content", "x"}}), false,
       "Failed to create dirs: File exists (os error 17)"},
      {"target is a folder", "file_write", args({{"path", "~/a/b"}, {"content", "x"}}), false,
       "Failed to write ~/a/b: Is a directory (os error 21)"},
      {"list a file", "dir_list", args({{"path", "~/empty.txt"}}), false,
       "Failed to list ~/empty.txt: Not a directory (os error 20)"},
      {"list missing", "dir_list", args({{"path", "~/nope"}}), false,
       "Failed to list ~/nope: No such file or directory (os error 2)"},
  };
  for (const auto& row : rows) {
    auto out = call(row.command, row.json);
    // Stops at a wrong outcome, because the checks below read an answer or an error line depending
    // on it.
    ASSERT_EQ(out.ok, row.ok) << row.name << ": " << out.json;
    if (row.ok) {
      EXPECT_EQ(answer_of(out).dump(), row.expected) << row.name;
    } else {
      EXPECT_EQ(error_line(out), row.expected) << row.name;
    }
  }
}

TEST(SingleFiles, WriteThroughALinkKeepsTheLink) {
  TempDir dir;
  write_file(dir / "real.txt", "old");
  std::filesystem::create_symlink(dir / "real.txt", dir / "link.txt");
  ASSERT_TRUE(call("file_write", args({{"path", (dir / "link.txt").string()}, {"content", "new"}})).ok);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
  EXPECT_EQ(read_file(dir / "real.txt"), "new");
}

TEST(SingleFiles, ListsBareNamesInByteOrder) {
  TempDir dir;
  for (const char* f : {"b.txt", "A.txt", ".hidden"}) write_file(dir / f, "");
  std::filesystem::create_directory(dir / "a");
  std::filesystem::create_directory(dir / "B");
  std::filesystem::create_directory(dir / "empty");
  auto out = call("dir_list", args({{"path", dir.path().string()}}));
  ASSERT_TRUE(out.ok) << out.json;
  // Byte order puts "." (0x2E) before capitals (from 0x41) and those before small letters (from
  // 0x61), so "B" precedes "a". Folders are mixed in with files and carry no mark.
  EXPECT_EQ(answer_of(out).dump(), R"([".hidden","A.txt","B","a","b.txt","empty"])");
  auto empty = call("dir_list", args({{"path", (dir / "empty").string()}}));
  EXPECT_EQ(answer_of(empty).dump(), "[]");
}

}  // namespace
}  // namespace varnok
