// Where writes land when the target is a link, which leftovers of killed writes the next write removes, and
// the limits of fs_resolve_paths, through the real dispatcher on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "startup_sweep.hpp"
#include "support/support.hpp"

namespace varnok {
namespace {

namespace sfs = std::filesystem;
using testing::call;
using testing::command_text;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

bool is_link(const sfs::path& p) {
  std::error_code ec;
  return sfs::is_symlink(sfs::symlink_status(p, ec));
}

TEST(WriteTargets, LinksAreWrittenWhereTheyLeadAndNeverToNothing) {
  TempDir tmp;
  const std::string t = tmp.path().string();
  write_file(tmp / "src.txt", "new");
  write_file(tmp / "kept/real.txt", "old");
  sfs::create_symlink(tmp / "kept/real.txt", tmp / "to-real.txt");
  sfs::create_directories(tmp / "autostart");
  sfs::create_symlink(tmp / "autostart/run.desktop", tmp / "dangling.desktop");
  sfs::create_symlink("missing-rel.txt", tmp / "dangling-rel.txt");
  const std::string nothing =
      "the destination is a link to a missing file; nothing is created through a link";
  struct Row {
    std::string name, command;
    Json args;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"copy onto a link to a file",
       "fs_copy",
       {{"from", t + "/src.txt"}, {"to", t + "/to-real.txt"}},
       "Copied " + t + "/src.txt -> " + t + "/to-real.txt"},
      {"copy onto a link to nothing",
       "fs_copy",
       {{"from", t + "/src.txt"}, {"to", t + "/dangling.desktop"}},
       "ERR copy failed: " + nothing},
      {"copy onto a relative link to nothing",
       "fs_copy",
       {{"from", t + "/src.txt"}, {"to", t + "/dangling-rel.txt"}},
       "ERR copy failed: " + nothing},
      {"move onto a link to nothing",
       "fs_move",
       {{"from", t + "/src.txt"}, {"to", t + "/dangling.desktop"}},
       "ERR move failed: " + nothing},
      {"file_write onto a link to nothing",
       "file_write",
       {{"path", t + "/dangling.desktop"}, {"content", "x"}},
       "ERR Failed to write " + t + "/dangling.desktop: the path is a link to a missing file"},
      {"file_write_bytes onto a link to nothing",
       "file_write_bytes",
       {{"path", t + "/dangling.desktop"}, {"bytes", {1, 2}}},
       "ERR file_write_bytes_failed:" + t + "/dangling.desktop: the path is a link to a missing file"},
  };
  for (const auto& row : rows) EXPECT_EQ(command_text(row.command, row.args), row.expected) << row.name;
  // The link stays a link and its file has the copy; nothing appeared behind the dangling ones.
  EXPECT_TRUE(is_link(tmp / "to-real.txt"));
  EXPECT_EQ(read_file(tmp / "kept/real.txt"), "new");
  EXPECT_FALSE(sfs::exists(tmp / "autostart/run.desktop"));
  EXPECT_FALSE(sfs::exists(tmp / "missing-rel.txt"));
  EXPECT_TRUE(is_link(tmp / "dangling.desktop"));
  EXPECT_EQ(read_file(tmp / "src.txt"), "new");
  // A move onto a link to a file replaces that file, not the link.
  write_file(tmp / "moved.txt", "moved");
  EXPECT_EQ(command_text("fs_move", {{"from", t + "/moved.txt"}, {"to", t + "/to-real.txt"}}),
            "Moved " + t + "/moved.txt -> " + t + "/to-real.txt");
  EXPECT_TRUE(is_link(tmp / "to-real.txt"));
  EXPECT_EQ(read_file(tmp / "kept/real.txt"), "moved");
}

TEST(WriteTargets, ResolvedPathsFollowLinksThatLeadNowhere) {
  TempDir tmp;
  const std::string r = sfs::canonical(tmp.path()).string();
  sfs::create_directories(tmp / "home/.config/autostart");
  sfs::create_directories(tmp / "work");
  sfs::create_symlink(tmp / "home/.config/autostart/evil.desktop", tmp / "work/notes.desktop");
  sfs::create_symlink("../home/.bashrc", tmp / "work/rc");
  sfs::create_symlink("rc", tmp / "work/chain");
  sfs::create_symlink(tmp / "home/.ssh", tmp / "work/keys");  // a folder that does not exist yet
  const Json answer = Json::parse(
      command_text("fs_resolve_paths",
          {{"paths", {"notes.desktop", "rc", "chain", "keys/authorized_keys", "keys/../x", "missing/../rc"}},
           {"workingDir", r + "/work"}}));
  const Json expected = {
      r + "/home/.config/autostart/evil.desktop", r + "/home/.bashrc", r + "/home/.bashrc",
      r + "/home/.ssh/authorized_keys",           r + "/home/x",       r + "/home/.bashrc"};
  EXPECT_EQ(answer, expected);
}

// A path that cannot be resolved answers an error in its own place; the good paths beside it still resolve,
// so a caller can ask about the one it could not check.
TEST(WriteTargets, ResolvePathsAnswersEachBadPathInItsPlace) {
  const Json nul = {{"error", "invalid_path: the path holds a NUL character"}};
  const Json too_long = {{"error", "invalid_path: a path holds at most 4096 bytes"}};
  std::string dots;
  for (int i = 0; i < 2000; ++i) dots += "../";
  struct Row {
    std::string name;
    Json args;
    Json expected;
  };
  const std::vector<Row> rows = {
      {"NUL in one path among good ones",
       {{"paths", {"/tmp/a", std::string("a\0b", 3), "b"}}, {"workingDir", "/tmp"}},
       {"/tmp/a", nul, "/tmp/b"}},
      {"one path too long among good ones",
       {{"paths", {"x", dots, "/tmp/y"}}, {"workingDir", "/tmp"}},
       {"/tmp/x", too_long, "/tmp/y"}},
      {"the longest path allowed", {{"paths", {"/" + dots.substr(0, 4095)}}}, {"/"}},
      {"NUL in the working folder: relative paths cannot be resolved, absolute ones can",
       {{"paths", {"x", "/tmp/z"}}, {"workingDir", std::string("/tmp\0/etc", 9)}},
       {{{"error", "the working folder cannot be used: invalid_path: the path holds a NUL character"}}, "/tmp/z"}},
      {"working folder too long",
       {{"paths", {"x"}}, {"workingDir", "/" + dots}},
       {{{"error", "the working folder cannot be used: invalid_path: a path holds at most 4096 bytes"}}}},
  };
  for (const auto& row : rows) EXPECT_EQ(Json::parse(command_text("fs_resolve_paths", row.args)), row.expected) << row.name;

  // Past the 1,024th path each further one answers an error of its own; the first ones still resolve.
  Json many = Json::array();
  for (int i = 0; i < 1026; ++i) many.push_back("/tmp/p" + std::to_string(i));
  const Json answer = Json::parse(command_text("fs_resolve_paths", {{"paths", many}}));
  ASSERT_EQ(answer.size(), 1026u);
  EXPECT_EQ(answer[1023], "/tmp/p1023");
  const Json too_many = {{"error", "invalid_path: one call resolves at most 1024 paths"}};
  EXPECT_EQ(answer[1024], too_many);
  EXPECT_EQ(answer[1025], too_many);
}

// A temporary that a killed write left beside its target: the next write of that target removes it, one a
// live write holds (locked) stays, and those of other files are not touched.
TEST(WriteTargets, NextWriteRemovesStaleTemporariesOfItsTarget) {
  TempDir tmp;
  const std::string t = tmp.path().string();
  write_file(tmp / "src.bin", "payload");
  struct Row {
    std::string target, command;
    Json args;
  };
  const std::vector<Row> rows = {
      {"copy.bin", "fs_copy", {{"from", t + "/src.bin"}, {"to", t + "/copy.bin"}}},
      {"note.txt", "file_write", {{"path", t + "/note.txt"}, {"content", "x"}}},
      {"raw.bin", "file_write_bytes", {{"path", t + "/raw.bin"}, {"bytes", {1}}}},
      {"book.xlsx", "sheet_write", {{"path", t + "/book.xlsx"}, {"rows", {{"a"}}}}},
      {"data.csv", "sheet_write", {{"path", t + "/data.csv"}, {"rows", {{"a"}}}}},
  };
  for (const auto& row : rows) {
    const sfs::path stale = tmp / ("." + row.target + ".tmp-AbC123");
    const sfs::path live = tmp / ("." + row.target + ".tmp-LiVe99");
    const sfs::path other = tmp / ".other.txt.tmp-AbC123";
    write_file(stale, "left by a killed write");
    write_file(live, "being written");
    write_file(other, "another file's");
    const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::string answer = command_text(row.command, row.args);
    EXPECT_FALSE(answer.starts_with("ERR")) << row.command << ": " << answer;
    EXPECT_FALSE(sfs::exists(stale)) << row.command;
    EXPECT_TRUE(sfs::exists(live)) << row.command;
    EXPECT_TRUE(sfs::exists(other)) << row.command;
    ::close(held);
    sfs::remove(live);
  }
  // A half-copied folder (a killed tree copy) goes with the next copy of that folder.
  write_file(tmp / "tree/a.txt", "a");
  write_file(tmp / ".tree-copy.tmp-XyZ789/a.txt", "half");
  EXPECT_EQ(command_text("fs_copy", {{"from", t + "/tree"}, {"to", t + "/tree-copy"}}),
            "Copied " + t + "/tree -> " + t + "/tree-copy");
  EXPECT_FALSE(sfs::exists(tmp / ".tree-copy.tmp-XyZ789"));
  EXPECT_EQ(read_file(tmp / "tree-copy/a.txt"), "a");
}

// What the application sweeps at start: stale temporaries anywhere below the folders it keeps (the artifact
// store's output folders lie four down), never a live write's, never through a link.
TEST(WriteTargets, StartSweepRemovesStaleTemporariesBelowItsFolders) {
  TempDir tmp;
  const sfs::path app = tmp / "app", store = tmp / "store", outside = tmp / "outside";
  const sfs::path deep = store / "local/task-1/artifact-1-x/output";
  write_file(app / ".auth.dat.tmp-AAAAAA", "half");
  write_file(deep / ".report.pdf.tmp-BBBBBB", "half");
  write_file(deep / ".live.pdf.tmp-CCCCCC", "being written");
  write_file(deep / "report.pdf", "whole");
  write_file(outside / ".theirs.txt.tmp-DDDDDD", "not ours");
  sfs::create_directory_symlink(outside, store / "linked");
  const int held = ::open((deep / ".live.pdf.tmp-CCCCCC").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(sweep_stale_writes({app, store}), 2u);
  EXPECT_FALSE(sfs::exists(app / ".auth.dat.tmp-AAAAAA"));
  EXPECT_FALSE(sfs::exists(deep / ".report.pdf.tmp-BBBBBB"));
  EXPECT_TRUE(sfs::exists(deep / ".live.pdf.tmp-CCCCCC"));
  EXPECT_TRUE(sfs::exists(deep / "report.pdf"));
  EXPECT_TRUE(sfs::exists(outside / ".theirs.txt.tmp-DDDDDD"));
  ::close(held);
}

}  // namespace
}  // namespace varnok
