// File-system commands through the real dispatcher, on real files in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands/fs/tree_search.hpp"
#include "support/support.hpp"

namespace varnok::fs {
namespace {

using testing::TempDir;
using testing::call;
using testing::command_text;
using testing::read_file;
using testing::write_file;
namespace sfs = std::filesystem;

// Runs a command; answers the value as text (strings unquoted) or "ERR " and the error line.
class HomeEnv {
 public:
  // Swaps HOME for the life of the object, so that paths written with a tilde land in the test's
  // own folder. The last argument of setenv, 1, lets it replace a value that is already there.
  explicit HomeEnv(const sfs::path& home) {
    // The value is copied before setenv runs, because the pointer from getenv points into the
    // environment and may no longer hold once that changes.
    if (const char* h = std::getenv("HOME")) old_ = h;
    setenv("HOME", home.c_str(), 1);
  }
  // Locals are destroyed in reverse order, so a HomeEnv declared after its TempDir puts HOME back
  // before the folder goes away.
  ~HomeEnv() { setenv("HOME", old_.c_str(), 1); }

 private:
  std::string old_;
};

// The rows share one folder and run from top to bottom, so their order matters: the second mkdir
// needs the first, "empty" must still be there for the non-recursive mkdir before a later row
// deletes it, and the last "exists" row relies on ~/a from the first. A new row must leave what
// later rows use.
TEST(FsCommands, MessagesOfSimpleOperations) {
  TempDir tmp;
  HomeEnv home(tmp.path());
  const std::string t = tmp.path().string();
  write_file(tmp / "file.txt", "x");
  sfs::create_directories(tmp / "full/inner");
  sfs::create_directories(tmp / "empty");
  struct Row {
    // Shown only when a row fails; the command does not see it.
    const char* name;
    const char* command;
    Json args;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"mkdir under home, tilde kept", "fs_mkdir", {{"path", "~/a/b/c"}}, "Created ~/a/b/c"},
      {"mkdir again succeeds", "fs_mkdir", {{"path", "~/a/b/c"}, {"recursive", nullptr}}, "Created ~/a/b/c"},
      {"mkdir existing, not recursive", "fs_mkdir", {{"path", t + "/empty"}, {"recursive", false}},
       "ERR mkdir failed: File exists (os error 17)"},
      {"mkdir over a file, recursive", "fs_mkdir", {{"path", t + "/file.txt"}, {"recursive", true}},
       "ERR mkdir failed: File exists (os error 17)"},
      {"mkdir missing parent, not recursive", "fs_mkdir", {{"path", t + "/no/such"}, {"recursive", false}},
       "ERR mkdir failed: No such file or directory (os error 2)"},
      {"delete missing", "fs_delete", {{"path", "~/missing"}},
       "ERR delete failed: No such file or directory (os error 2)"},
      {"delete non-empty without recursive", "fs_delete", {{"path", t + "/full"}},
       "ERR delete failed (use recursive for non-empty dir): Directory not empty (os error 39)"},
      {"delete empty folder", "fs_delete", {{"path", t + "/empty"}}, "Deleted " + t + "/empty"},
      {"delete tree", "fs_delete", {{"path", t + "/full"}, {"recursive", true}}, "Deleted " + t + "/full"},
      {"exists missing", "fs_exists", {{"path", t + "/missing"}}, "false"},
      {"exists folder via tilde", "fs_exists", {{"path", "~/a"}}, "true"},
      {"metadata missing", "fs_metadata", {{"path", "~/missing"}},
       "ERR metadata failed: No such file or directory (os error 2)"},
  };
  for (const auto& row : rows) EXPECT_EQ(command_text(row.command, row.args), row.expected) << row.name;
  // The answers repeat the tilde as it was typed, so only the disk shows that it stood for HOME
  // and that no folder literally named "~" was made.
  EXPECT_TRUE(sfs::is_directory(tmp / "a/b/c"));
  EXPECT_FALSE(sfs::exists(tmp / "full"));
}

TEST(FsCommands, ResolvedPathsFollowLinksAndTheWorkingFolder) {
  TempDir tmp;
  HomeEnv home(tmp.path());
  // The temporary folder may itself lie behind a link. The command answers with links resolved, so
  // the expected paths start from the canonical form.
  const sfs::path real = sfs::canonical(tmp.path());
  const std::string r = real.string();
  sfs::create_directories(tmp / ".ssh");
  sfs::create_directories(tmp / "work/sub");
  // The link sits one level deeper than its target, which makes the parent of "keys" differ
  // between the spelling (work) and the disk (the temporary folder).
  sfs::create_directory_symlink(tmp / ".ssh", tmp / "work/keys");
  // Seven spellings, answered in the order given. "keys/../notes/new.txt" is the telling one: the
  // link is followed first, to .ssh, and ".." then leads to the temporary folder, giving
  // notes/new.txt there. Shortening the text alone would give work/notes/new.txt. Most of the
  // files named do not exist, so resolving must not depend on their being there.
  const Json answer = Json::parse(command_text("fs_resolve_paths", {{"paths",
                                                            {"~/.bashrc", ".ssh/authorized_keys", "sub/../x.txt",
                                                             "/" + r + "/./.profile", "keys/authorized_keys",
                                                             "keys/../notes/new.txt", "~"}},
                                                           {"workingDir", "~/work"}}));
  const Json expected = {r + "/.bashrc",  r + "/work/.ssh/authorized_keys", r + "/work/x.txt",   r + "/.profile",
                         r + "/.ssh/authorized_keys", r + "/notes/new.txt", r};
  EXPECT_EQ(answer, expected);
  EXPECT_EQ(command_text("fs_resolve_paths", {{"paths", Json::array()}, {"workingDir", nullptr}}), "[]");
  // Without a working folder, a relative path counts from the current folder of this process, and
  // a path that does not exist still gets an answer.
  const std::string relative = Json::parse(command_text("fs_resolve_paths", {{"paths", {"a/b"}}, {"workingDir", nullptr}}))[0];
  EXPECT_EQ(relative, (sfs::weakly_canonical(sfs::current_path()) / "a/b").string());
}

TEST(FsCommands, MetadataRecordKeysAndValues) {
  TempDir tmp;
  write_file(tmp / "f.bin", "12345");
  // Takes away the write bits, which is what the readonly check below rests on; the temporary
  // folder keeps its own and must report false.
  chmod((tmp / "f.bin").c_str(), 0444);
  const Json file = Json::parse(command_text("fs_metadata", {{"path", (tmp / "f.bin").string()}}));
  const Json dir = Json::parse(command_text("fs_metadata", {{"path", tmp.path().string()}}));
  // Compares the raw text, since a parsed object would not show the order of the keys or the
  // spacing. The 34 characters end inside the third key, before any value that changes from run to
  // run.
  EXPECT_EQ(command_text("fs_metadata", {{"path", (tmp / "f.bin").string()}}).substr(0, 34), R"({"is_dir":false,"is_file":true,"mo)");
  EXPECT_EQ(file["size"], 5);
  EXPECT_EQ(file["readonly"], true);
  // Only a lower bound, as the exact time of the write is not known beforehand.
  EXPECT_GT(file["modified_unix"].get<std::uint64_t>(), 1600000000u);
  EXPECT_EQ(dir["is_dir"], true);
  EXPECT_EQ(dir["is_file"], false);
  EXPECT_EQ(dir["readonly"], false);
}

TEST(FsCommands, CopyFilesAndMergeFolders) {
  TempDir tmp;
  const std::string t = tmp.path().string();
  write_file(tmp / "one.txt", "one");
  // Neither x nor x/y exists yet, so the copy has to make the parents of its destination.
  EXPECT_EQ(command_text("fs_copy", {{"from", t + "/one.txt"}, {"to", t + "/x/y/z.txt"}}),
            "Copied " + t + "/one.txt -> " + t + "/x/y/z.txt");
  write_file(tmp / "two.txt", "two");
  // The same destination a second time: an existing file is replaced without an error, as the read
  // below shows.
  EXPECT_EQ(command_text("fs_copy", {{"from", t + "/two.txt"}, {"to", t + "/x/y/z.txt"}}).substr(0, 6), "Copied");
  EXPECT_EQ(read_file(tmp / "x/y/z.txt"), "two");

  // The two trees overlap in same.txt only. After the copy that file holds the source's text,
  // keep.txt is untouched because the source has no such name, and deep/ is added, so a folder
  // copy merges and does not replace.
  write_file(tmp / "src/same.txt", "new");
  write_file(tmp / "src/deep/d.txt", "d");
  write_file(tmp / "dst/same.txt", "old");
  write_file(tmp / "dst/keep.txt", "keep");
  EXPECT_EQ(command_text("fs_copy", {{"from", t + "/src"}, {"to", t + "/dst"}}), "Copied " + t + "/src -> " + t + "/dst");
  EXPECT_EQ(read_file(tmp / "dst/same.txt"), "new");
  EXPECT_EQ(read_file(tmp / "dst/keep.txt"), "keep");
  EXPECT_EQ(read_file(tmp / "dst/deep/d.txt"), "d");

  EXPECT_EQ(command_text("fs_copy", {{"from", t + "/missing"}, {"to", t + "/m/n.txt"}}),
            "ERR copy failed: No such file or directory (os error 2)");
  // A file copied to an existing folder is an error; it is not placed inside the folder under its
  // own name, as the cp tool would do.
  EXPECT_EQ(command_text("fs_copy", {{"from", t + "/one.txt"}, {"to", t + "/dst"}}),
            "ERR copy failed: Is a directory (os error 21)");
}

TEST(FsCommands, CopyAndMoveNeverEatThemselves) {
  TempDir tmp;
  const std::string t = tmp.path().string();
  write_file(tmp / "tree/a.txt", "a");
  write_file(tmp / "keep.txt", "precious");
  // A copy whose destination lies below its source would keep meeting its own output, so it is
  // refused before anything is written.
  EXPECT_EQ(command_text("fs_copy", {{"from", t + "/tree"}, {"to", t + "/tree/inner/copy"}}),
            "ERR copy failed: cannot copy a folder into itself: " + t + "/tree/inner/copy");
  // "tree/." is the source under another spelling, which a comparison of the two strings as typed
  // would miss.
  EXPECT_EQ(command_text("fs_copy", {{"from", t + "/tree"}, {"to", t + "/tree/."}}),
            "ERR copy failed: cannot copy a folder into itself: " + t + "/tree/.");
  // This has to be refused up front. Were it left to fail as a rename and then go on to copy and
  // delete, removing the source would take the new copy with it.
  EXPECT_EQ(command_text("fs_move", {{"from", t + "/tree"}, {"to", t + "/tree/sub"}}),
            "ERR move failed: cannot move a folder into itself: " + t + "/tree/sub");
  EXPECT_EQ(read_file(tmp / "tree/a.txt"), "a");
  // A file copied onto itself must not be truncated.
  EXPECT_EQ(command_text("fs_copy", {{"from", t + "/keep.txt"}, {"to", t + "/./keep.txt"}}),
            "ERR copy failed: source and destination are the same file");
  EXPECT_EQ(read_file(tmp / "keep.txt"), "precious");
}

TEST(FsCommands, MoveRenamesOrFallsBackToCopyAndDelete) {
  TempDir tmp;
  const std::string t = tmp.path().string();
  write_file(tmp / "f.txt", "f");
  // The parents new/dir are made for a move as they are for a copy.
  EXPECT_EQ(command_text("fs_move", {{"from", t + "/f.txt"}, {"to", t + "/new/dir/g.txt"}}),
            "Moved " + t + "/f.txt -> " + t + "/new/dir/g.txt");
  EXPECT_EQ(read_file(tmp / "new/dir/g.txt"), "f");
  EXPECT_FALSE(sfs::exists(tmp / "f.txt"));
  // Renaming onto a non-empty folder fails, so the folder is merged by copy and the source removed.
  write_file(tmp / "src/a.txt", "a");
  // This file is what makes the destination non-empty and so forces the second route; with an
  // empty dst a plain rename could succeed and the merge would go untested.
  write_file(tmp / "dst/b.txt", "b");
  EXPECT_EQ(command_text("fs_move", {{"from", t + "/src"}, {"to", t + "/dst"}}), "Moved " + t + "/src -> " + t + "/dst");
  EXPECT_FALSE(sfs::exists(tmp / "src"));
  EXPECT_EQ(read_file(tmp / "dst/a.txt"), "a");
  EXPECT_EQ(read_file(tmp / "dst/b.txt"), "b");
  EXPECT_EQ(command_text("fs_move", {{"from", t + "/missing"}, {"to", t + "/x"}}),
            "ERR move failed: No such file or directory (os error 2)");
}

TEST(FsCommands, MoveAcrossVolumes) {
  TempDir tmp;
  struct stat a{}, b{};
  // A rename cannot cross file systems, so the test means something only if the two device numbers
  // differ. The order of the conditions matters: the numbers are compared only after both stat
  // calls have filled their structures.
  if (stat(tmp.path().c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second volume";
  const std::string t = tmp.path().string();
  // Borrows the temporary folder's name for the other volume. This folder does not exist yet, so
  // the first move also has to create it.
  const sfs::path other = sfs::path("/dev/shm") / tmp.path().filename();
  write_file(tmp / "tree/sub/a.txt", "a");
  write_file(tmp / "f.txt", "f");
  EXPECT_EQ(command_text("fs_move", {{"from", t + "/tree"}, {"to", (other / "tree").string()}}),
            "Moved " + t + "/tree -> " + (other / "tree").string());
  EXPECT_EQ(command_text("fs_move", {{"from", t + "/f.txt"}, {"to", (other / "f.txt").string()}}),
            "Moved " + t + "/f.txt -> " + (other / "f.txt").string());
  EXPECT_EQ(read_file(other / "tree/sub/a.txt"), "a");
  EXPECT_EQ(read_file(other / "f.txt"), "f");
  // With no rename possible, the source disappears only if it is deleted after the copy; these two
  // checks tell a move from a copy.
  EXPECT_FALSE(sfs::exists(tmp / "tree"));
  EXPECT_FALSE(sfs::exists(tmp / "f.txt"));
  // This folder lies outside the TempDir, so it is removed by hand. A failed EXPECT does not end
  // the test, so the line is still reached after one.
  sfs::remove_all(other);
}

TEST(FsCommands, RecursiveDeleteNeverFollowsLinks) {
  TempDir tmp;
  const std::string t = tmp.path().string();
  write_file(tmp / "outside/important.txt", "keep me");
  sfs::create_directories(tmp / "work");
  // Two cases: a link met while walking down a tree, and below it a link that is itself the path
  // to delete. In both the link must go and its target stay.
  sfs::create_directory_symlink(tmp / "outside", tmp / "work/link");
  sfs::create_directory_symlink(tmp / "outside", tmp / "toplink");
  EXPECT_EQ(command_text("fs_delete", {{"path", t + "/toplink"}, {"recursive", true}}), "Deleted " + t + "/toplink");
  // symlink_status looks at the link itself. A plain exists on the path would follow it and answer
  // for the target.
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(tmp / "toplink")));
  EXPECT_EQ(command_text("fs_delete", {{"path", t + "/work"}, {"recursive", true}}), "Deleted " + t + "/work");
  EXPECT_FALSE(sfs::exists(tmp / "work"));
  EXPECT_EQ(read_file(tmp / "outside/important.txt"), "keep me");
}

TEST(FsTree, ByteSortedTreeToDepth) {
  TempDir tmp;
  const std::string t = tmp.path().string();
  write_file(tmp / "b.txt", "");
  write_file(tmp / "A.txt", "");
  write_file(tmp / "src/main.rs", "");
  // A chain deeper than the default depth. Entries of the top folder are level 0, so src/ is 0,
  // l1/ is 1 and l2/ is 2, where the walk stops; l3/ must not show.
  write_file(tmp / "src/l1/l2/l3/deep.txt", "");
  write_file(tmp / "file.txt", "");
  struct Row {
    const char* name;
    Json args;
    std::string expected;
  };
  // The order is by byte value, so "A.txt" (0x41) comes before "b.txt" (0x62), and folders are
  // sorted among the files, with a slash added. A negative depth or a path to a file gives an
  // empty answer and no error, while a missing path is an error that quotes the path as typed.
  const std::vector<Row> rows = {
      {"default depth 2 shows three levels", {{"path", t}},
       "A.txt\nb.txt\nfile.txt\nsrc/\n  l1/\n    l2/\n  main.rs\n"},
      {"depth 0", {{"path", t}, {"depth", 0}}, "A.txt\nb.txt\nfile.txt\nsrc/\n"},
      {"depth -1", {{"path", t}, {"depth", -1}}, ""},
      {"a file", {{"path", t + "/file.txt"}}, ""},
      {"missing", {{"path", "~/nope-" + t}}, "ERR path not found: ~/nope-" + t},
  };
  for (const auto& row : rows) EXPECT_EQ(command_text("fs_tree", row.args), row.expected) << row.name;
}

TEST(FsTree, LinkLoopsEndAndLinkedFoldersCount) {
  TempDir tmp;
  const std::string t = tmp.path().string();
  write_file(tmp / "real/x.txt", "hello");
  // The link points back to the top folder, so following it blindly would go round without end,
  // and the depth of 1000000 below is far too large to stop that in time.
  sfs::create_directory_symlink(tmp.path(), tmp / "real/loop");
  EXPECT_EQ(command_text("fs_tree", {{"path", t}, {"depth", 1000000}}), "real/\n  loop/\n  x.txt\n");
  // x.txt can also be reached as real/loop/real/x.txt, yet it must be reported once, under its
  // direct path.
  EXPECT_EQ(command_text("fs_search", {{"path", t}, {"query", "hello"}}), t + "/real/x.txt:1: hello");
}

TEST(FsSearch, HitsSkipsAndBudget) {
  TempDir tmp;
  const std::string t = tmp.path().string();
  // Each of these three folders holds a real match, so the empty result shows that the folders are
  // passed over by name.
  write_file(tmp / "node_modules/pkg/index.js", "needle\n");
  write_file(tmp / ".git/config", "needle\n");
  write_file(tmp / "target/out.txt", "needle\n");
  EXPECT_EQ(command_text("fs_search", {{"path", t}, {"query", "needle"}}), "No matches for \"needle\" in " + t);

  write_file(tmp / "notes.md", "first\n\n\t  the needle here  \r\nlast needle");
  // The length is given because the text holds NULs; without it the string would end at the first
  // one.
  write_file(tmp / "utf16.txt", std::string("\xFF\xFE n\0e\0e\0d\0l\0e\0", 14));
  // The word is there in plain bytes, but 0xE9 followed by "t" is not valid UTF-8, and the file
  // must give no hit.
  write_file(tmp / "latin.txt", "needle \xE9t\xE9\n");
  EXPECT_EQ(command_text("fs_search", {{"path", t}, {"query", "needle"}}),
            t + "/notes.md:3: the needle here\n" + t + "/notes.md:4: last needle");
  // The glob respects case, so "*.MD" leaves out notes.md. The message keeps the trailing slash of
  // the path as given.
  EXPECT_EQ(command_text("fs_search", {{"path", t + "/"}, {"query", "needle"}, {"glob", "*.MD"}}),
            "No matches for \"needle\" in " + t + "/");
  EXPECT_EQ(command_text("fs_search", {{"path", t + "/nope"}, {"query", "x"}}), "ERR path not found: " + t + "/nope");

  std::string many;
  // More hits than one search may return, all in a file that is read before big/sub.
  for (int i = 0; i < 600; ++i) many += "hit\n";
  write_file(tmp / "big/many.txt", many);
  write_file(tmp / "big/sub/more.txt", "hit\n");
  const std::string hits = command_text("fs_search", {{"path", t + "/big"}, {"query", "hit"}});
  // Hits are joined by newlines with none at the end, so 499 newlines mean 500 hits. The limit
  // holds for the whole search: many.txt uses it up, and more.txt is not reported.
  EXPECT_EQ(std::count(hits.begin(), hits.end(), '\n'), 499);
  EXPECT_EQ(hits.find("more.txt"), std::string::npos);
  EXPECT_EQ(command_text("fs_search", {{"path", t + "/big"}, {"query", ""}, {"glob", "more"}}), t + "/big/sub/more.txt:1: hit");
}

TEST(FsSearch, GlobRule) {
  struct Row {
    std::string glob, name;
    bool matches;
  };
  // This is simpler than shell globbing. "*.rs" asks for a name ending in ".rs", so "mainrs"
  // fails; "*report*" and "report" both look for the text anywhere; "*" and "" accept any name. A
  // star in the middle is an ordinary character: "a*b" is found in "a*b.txt" but not in "axb.txt".
  const std::vector<Row> rows = {
      {"*.rs", "main.rs", true},        {"*.rs", "MAIN.RS", false},      {"*.tar.gz", "a.tar.gz", true},
      {"*.rs", "mainrs", false},        {"*report*", "q3_report.txt", true}, {"report", "q3_report.txt", true},
      {"*", "anything", true},          {"", "anything", true},          {"a*b", "a*b.txt", true},
      {"a*b", "axb.txt", false},        {"*.MD", "readme.md", false},    {"*.", "name.", true},
  };
  for (const auto& r : rows) EXPECT_EQ(glob_matches(r.glob, r.name), r.matches) << r.glob << " vs " << r.name;
}

TEST(FsBytes, ReadWriteBytes) {
  TempDir tmp;
  const std::string t = tmp.path().string();
  EXPECT_EQ(command_text("file_write_bytes", {{"path", t + "/a/b/data.bin"}, {"bytes", {0, 255, 10, 13}}}),
            "Wrote binary file " + t + "/a/b/data.bin");
  // The first byte is NUL, so the expected string needs its length of 4 spelled out.
  EXPECT_EQ(read_file(tmp / "a/b/data.bin"), std::string("\0\xFF\n\r", 4));
  EXPECT_EQ(command_text("file_read_bytes", {{"path", t + "/a/b/data.bin"}}), "[0,255,10,13]");
  // An empty array is a valid write: it cuts the existing file to zero bytes.
  EXPECT_EQ(command_text("file_write_bytes", {{"path", t + "/a/b/data.bin"}, {"bytes", Json::array()}}).substr(0, 5), "Wrote");
  EXPECT_EQ(sfs::file_size(tmp / "a/b/data.bin"), 0u);
  EXPECT_EQ(command_text("file_read_bytes", {{"path", t + "/a"}}), "ERR file_read_bytes_failed:" + t + "/a: Is a directory (os error 21)");
  // A file standing where a parent folder is needed, so the next write fails while making folders,
  // before it gets to the file.
  write_file(tmp / "plain", "");
  EXPECT_EQ(command_text("file_write_bytes", {{"path", t + "/plain/x.bin"}, {"bytes", {1}}}),
            "ERR mkdir_failed: File exists (os error 17)");
  // "ERR file_write_bytes_failed:" has 28 characters and "/a" adds 2, hence 30 plus the length of
  // t. The system's reason after that is left out of the comparison.
  EXPECT_EQ(command_text("file_write_bytes", {{"path", t + "/a"}, {"bytes", {1}}}).substr(0, 30 + t.size()),
            "ERR file_write_bytes_failed:" + t + "/a");
}

TEST(FsBytes, Base64ImageReads) {
  TempDir tmp;
  const std::string t = tmp.path().string();
  write_file(tmp / "photo.JPG", "abc");
  write_file(tmp / "empty.png", "");
  // 4194304 is 4 * 1024 * 1024, exactly the default cap, and must pass; the next file is one byte
  // longer and must not.
  write_file(tmp / "cap.gif", std::string(4194304, 'x'));
  write_file(tmp / "over.webp", std::string(4194305, 'x'));
  sfs::create_directories(tmp / "folder.bmp");
  // The size a file system reports for a folder varies, so the expected message is built from the
  // real value.
  struct stat folder{};
  stat((tmp / "folder.bmp").c_str(), &folder);
  const std::string folder_size = std::to_string(folder.st_size);
  struct Row {
    const char* name;
    Json args;
    std::string expected;
  };
  // The rows pin the order of the checks: extension, then size, then reading. A missing .pdf
  // therefore fails on its extension, and the folder named like an image gets as far as the read
  // under the default cap. The size must exceed the limit to be refused, so an empty file passes a
  // limit of 0 (0 > 0 is false) while "abc" does not (3 > 0).
  const std::vector<Row> rows = {
      {"upper-case extension", {{"path", t + "/photo.JPG"}}, "data:image/jpeg;base64,YWJj"},
      {"pdf refused before the file is looked at", {{"path", t + "/missing.pdf"}}, "ERR unsupported_image_ext:pdf"},
      {"no extension", {{"path", t + "/.png"}}, "ERR unsupported_image_ext:"},
      {"extension quoted as written", {{"path", t + "/x.TIFF"}}, "ERR unsupported_image_ext:TIFF"},
      {"empty image", {{"path", t + "/empty.png"}, {"maxBytes", 0}}, "data:image/png;base64,"},
      {"max 0 refuses content", {{"path", t + "/photo.JPG"}, {"maxBytes", 0}},
       "ERR image_too_large:" + t + "/photo.JPG:3>0"},
      {"missing", {{"path", t + "/none.png"}},
       "ERR file_read_base64_stat_failed:" + t + "/none.png: No such file or directory (os error 2)"},
      {"exactly at the default cap", {{"path", t + "/cap.gif"}}, "data:image/gif;base64,"},
      {"one byte over", {{"path", t + "/over.webp"}}, "ERR image_too_large:" + t + "/over.webp:4194305>4194304"},
      // The cap is tested on the size before anything is read: a folder fails only when it passes the cap.
      {"size cap before read", {{"path", t + "/folder.bmp"}, {"maxBytes", 0}},
       "ERR image_too_large:" + t + "/folder.bmp:" + folder_size + ">0"},
      {"read of a folder", {{"path", t + "/folder.bmp"}},
       "ERR file_read_base64_failed:" + t + "/folder.bmp: Is a directory (os error 21)"},
  };
  for (const auto& row : rows) {
    const std::string got = command_text("file_read_base64", row.args);
    // The encoded file runs to 5592408 characters after the prefix, so only the prefix is
    // compared; it is enough to show that the file was accepted.
    if (std::string(row.name) == "exactly at the default cap")
      EXPECT_EQ(got.substr(0, row.expected.size()), row.expected) << row.name;
    else
      EXPECT_EQ(got, row.expected) << row.name;
  }
}

}  // namespace
}  // namespace varnok::fs
