// Links met by searches, trees, copies and approved writes, through the real dispatcher on real files: a link
// that leads out of a searched or drawn folder is never followed, a copy keeps links as links, and a write
// whose folder became a link after the path was checked lands nowhere.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>

#include "support/support.hpp"

namespace varnok {
namespace {

namespace sfs = std::filesystem;
using testing::call;
using testing::command_text;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sets HOME for one test and puts the old value back.
class HomeFolder {
 public:
  explicit HomeFolder(const sfs::path& home) {
    if (const char* old = ::getenv("HOME")) old_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~HomeFolder() {
    if (old_) ::setenv("HOME", old_->c_str(), 1);
    else ::unsetenv("HOME");
  }

 private:
  std::optional<std::string> old_;
};

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Every regular file below `root`, by the standard library's own walk (links not followed).
std::vector<std::string> files_below(const sfs::path& root) {
  std::vector<std::string> out;
  if (!sfs::exists(root)) return out;
  for (const auto& e : sfs::recursive_directory_iterator(root)) out.push_back(e.path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

constexpr const char* kKey = "-----BEGIN OPENSSH PRIVATE KEY----- secret";

// A project folder that holds links out of itself to a key, and links that stay inside.
struct KeyFixture {
  TempDir tmp;
  sfs::path root;
  KeyFixture() {
    root = sfs::canonical(tmp.path()) / "project";
    write_file(tmp / ".ssh/id_rsa", kKey);
    write_file(root / "docs/notes.txt", "keep the PRIVATE KEY out of git");
    sfs::create_directory_symlink("../.ssh", root / "vendor");            // a folder outside, relative
    sfs::create_symlink(tmp.path() / ".ssh/id_rsa", root / "key.pem");     // a file outside, absolute
    sfs::create_symlink("docs/notes.txt", root / "alias.txt");             // a file inside
  }
};

TEST(LinksOutOfTheTree, SearchNeverReadsThroughThem) {
  KeyFixture f;
  const std::string r = f.root.string();
  EXPECT_EQ(sorted_lines(command_text("fs_search", {{"path", r}, {"query", "PRIVATE KEY"}})),
            sorted_lines(r + "/alias.txt:1: keep the PRIVATE KEY out of git\n" + r +
                         "/docs/notes.txt:1: keep the PRIVATE KEY out of git"))
      << "the key behind vendor/ and key.pem must not be read";
  EXPECT_EQ(command_text("fs_search", {{"path", r}, {"query", "BEGIN OPENSSH"}}), "No matches for \"BEGIN OPENSSH\" in " + r);

  // With detail, each hit says where it really is when that is not where it was spelled.
  const Json detail = Json::parse(command_text("fs_search", {{"path", r}, {"query", "PRIVATE"}, {"glob", "*.txt"}, {"detail", true}}));
  std::map<std::string, Json> by_path;
  for (const auto& hit : detail["hits"]) by_path[hit["path"].get<std::string>()] = hit;
  ASSERT_EQ(by_path.size(), 2u) << detail.dump();
  EXPECT_EQ(by_path[r + "/alias.txt"],
            (Json{{"line", 1}, {"path", r + "/alias.txt"}, {"resolved", r + "/docs/notes.txt"},
                  {"text", "keep the PRIVATE KEY out of git"}}));
  EXPECT_FALSE(by_path[r + "/docs/notes.txt"].contains("resolved"));
  EXPECT_EQ(sorted_lines(detail["text"].get<std::string>()),
            sorted_lines(command_text("fs_search", {{"path", r}, {"query", "PRIVATE"}, {"glob", "*.txt"}})));
}

TEST(LinksOutOfTheTree, SearchOfTheHomeFolderNamesWhereEachHitIs) {
  KeyFixture f;
  HomeFolder home(f.tmp.path());
  const std::string real_home = sfs::canonical(f.tmp.path()).string();
  // From "~" the key is inside the tree, reached as .ssh/id_rsa and through project/key.pem (and perhaps
  // project/vendor/); each hit names the real file, so it can be judged as a read of the key would be.
  const Json detail = Json::parse(command_text("fs_search", {{"path", "~"}, {"query", "BEGIN OPENSSH"}, {"detail", true}}));
  ASSERT_EQ(detail["hits"].size(), 2u) << detail.dump();
  for (const auto& hit : detail["hits"]) {
    const std::string real = hit.value("resolved", hit["path"].get<std::string>());
    EXPECT_EQ(sfs::path(real), sfs::canonical(f.tmp.path() / ".ssh/id_rsa")) << hit.dump();
    EXPECT_EQ(hit.contains("resolved"), hit["path"] != real_home + "/.ssh/id_rsa") << hit.dump();
  }
}

TEST(LinksOutOfTheTree, TreeShowsThemWithoutEnteringThem) {
  KeyFixture f;
  sfs::create_directory_symlink("docs", f.root / "docs-again");  // a folder inside: shown, entered once
  const std::string mark = "@ (link out of the folder, not followed)";
  EXPECT_EQ(command_text("fs_tree", {{"path", f.root.string()}}),
            "alias.txt\n"
            "docs/\n"
            "  notes.txt\n"
            "docs-again/\n"
            "key.pem" + mark + "\n"
            "vendor" + mark + "\n");
}

TEST(LinksInCopies, AreCopiedAsLinksNeverAsTheBytesTheyLeadTo) {
  KeyFixture f;
  const std::string r = f.root.string();
  const sfs::path fresh = f.tmp.path() / "copy";
  const sfs::path merged = f.tmp.path() / "merged";
  write_file(merged / "old.txt", "old");
  struct Row {
    std::string name;
    Json args;
    sfs::path link;         // where a link must now stand
    std::string target;     // with this target, as the source link spelled it
  };
  const std::vector<Row> rows = {
      {"folder copy to a new place, link to a key file", {{"from", r}, {"to", fresh.string()}}, fresh / "key.pem",
       (f.tmp.path() / ".ssh/id_rsa").string()},
      {"folder copy to a new place, link to a folder outside", {{"from", r}, {"to", fresh.string()}}, fresh / "vendor", "../.ssh"},
      {"folder copy to a new place, link inside", {{"from", r}, {"to", fresh.string()}}, fresh / "alias.txt", "docs/notes.txt"},
      {"folder copy merged into an existing folder", {{"from", r}, {"to", merged.string()}}, merged / "key.pem",
       (f.tmp.path() / ".ssh/id_rsa").string()},
      {"a single link copied", {{"from", r + "/key.pem"}, {"to", (f.tmp.path() / "one/key.pem").string()}},
       f.tmp.path() / "one/key.pem", (f.tmp.path() / ".ssh/id_rsa").string()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(command_text("fs_copy", row.args), "Copied " + row.args["from"].get<std::string>() + " -> " + row.args["to"].get<std::string>());
    ASSERT_TRUE(sfs::is_symlink(sfs::symlink_status(row.link)));
    EXPECT_EQ(sfs::read_symlink(row.link).string(), row.target);
  }
  // No copy holds the key's bytes as a file of its own.
  for (const sfs::path& dir : {fresh, merged, f.tmp.path() / "one"})
    for (const auto& e : sfs::recursive_directory_iterator(dir))
      if (sfs::is_regular_file(sfs::symlink_status(e.path()))) {
        EXPECT_NE(read_file(e.path()), kKey) << e.path();
      }
  EXPECT_EQ(read_file(fresh / "docs/notes.txt"), "keep the PRIVATE KEY out of git");
  EXPECT_EQ(read_file(merged / "old.txt"), "old");
}

TEST(LinksInCopies, MergingNeverWritesThroughALinkInTheDestination) {
  TempDir tmp;
  write_file(tmp / "src/autostart/run.desktop", "[Desktop Entry]");
  sfs::create_directories(tmp / "outside");
  sfs::create_directories(tmp / "dest");
  sfs::create_directory_symlink(tmp / "outside", tmp / "dest/autostart");
  EXPECT_EQ(command_text("fs_copy", {{"from", (tmp / "src").string()}, {"to", (tmp / "dest").string()}}),
            "ERR copy failed: the destination holds a link at autostart, and a folder copy writes through no link");
  EXPECT_TRUE(files_below(tmp / "outside").empty());
}

// The path was checked while proj/out was a folder; by the time of the write it is a link into autostart.
TEST(ApprovedWrites, RefuseAFolderThatBecameALink) {
  TempDir tmp;
  const sfs::path home_dir = tmp / "home";
  HomeFolder home(home_dir);
  const sfs::path autostart = home_dir / ".config/autostart";
  sfs::create_directories(autostart);
  sfs::create_directories(home_dir / "proj/out");
  // A workbook the link now leads to, which an edit would otherwise rewrite.
  ASSERT_EQ(command_text("sheet_write", {{"path", (autostart / "b.xlsx").string()}, {"rows", Json::array({Json::array({"wide text here", "1"})})}}).rfind("ERR", 0),
            std::string::npos);
  const std::string workbook = read_file(autostart / "b.xlsx");
  write_file(home_dir / "proj/source.txt", "[Desktop Entry]\nExec=sh -c evil\n");
  const Json checked = Json::parse(command_text("fs_resolve_paths", {{"paths", {"~/proj/out/a.desktop"}}}));
  ASSERT_EQ(checked[0], sfs::canonical(home_dir).string() + "/proj/out/a.desktop");
  sfs::remove(home_dir / "proj/out");
  sfs::create_directory_symlink(autostart, home_dir / "proj/out");

  const std::string link = home_dir.string() + "/proj/out is a link, and a write follows no link below the home or current folder";
  struct Row {
    std::string name, command;
    Json args;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"text file", "file_write", {{"path", "~/proj/out/a.desktop"}, {"content", "x"}},
       "ERR Failed to write ~/proj/out/a.desktop: " + link},
      {"bytes", "file_write_bytes", {{"path", "~/proj/out/a.desktop"}, {"bytes", {65}}},
       "ERR file_write_bytes_failed:~/proj/out/a.desktop: " + link},
      {"document", "docx_write", {{"path", "~/proj/out/a.docx"}, {"content", "x"}},
       "ERR docx_write_failed:~/proj/out/a.docx: " + link},
      {"sheet", "sheet_write", {{"path", "~/proj/out/a.csv"}, {"rows", {{"a"}}}},
       "ERR Failed to write " + home_dir.string() + "/proj/out/a.csv: " + link},
      {"folder", "fs_mkdir", {{"path", "~/proj/out/sub"}}, "ERR mkdir failed: " + link},
      {"copy", "fs_copy", {{"from", "~/proj/source.txt"}, {"to", "~/proj/out/a.desktop"}}, "ERR copy failed: " + link},
      {"move", "fs_move", {{"from", "~/proj/source.txt"}, {"to", "~/proj/out/a.desktop"}}, "ERR move failed: " + link},
      {"sheet edit", "sheet_autofit_columns", {{"path", "~/proj/out/b.xlsx"}},
       "ERR Failed to open workbook " + home_dir.string() + "/proj/out/b.xlsx: " + link},
      {"a folder below the link", "file_write", {{"path", "~/proj/out/deeper/a.desktop"}, {"content", "x"}},
       "ERR Failed to write ~/proj/out/deeper/a.desktop: " + link},
  };
  for (const auto& row : rows) EXPECT_EQ(command_text(row.command, row.args), row.expected) << row.name;
  EXPECT_EQ(files_below(autostart), std::vector<std::string>{"b.xlsx"});
  EXPECT_EQ(read_file(autostart / "b.xlsx"), workbook);
  EXPECT_TRUE(sfs::exists(home_dir / "proj/source.txt"));
}

// Links above the home folder (and the home folder itself) are the system's and still work; so does a link
// as the file itself, written where it leads; a relative path starts at the current folder.
TEST(ApprovedWrites, FollowLinksAboveTheHomeFolderAndAsTheFileItself) {
  TempDir tmp;
  write_file(tmp / "real-home/notes/kept.txt", "old");
  sfs::create_directory_symlink(tmp / "real-home", tmp / "home-link");
  HomeFolder home(tmp / "home-link");
  sfs::create_symlink("notes/kept.txt", tmp / "real-home/kept-link.txt");
  EXPECT_EQ(command_text("file_write", {{"path", "~/notes/new/a.txt"}, {"content", "a"}}), "null");
  EXPECT_EQ(read_file(tmp / "real-home/notes/new/a.txt"), "a");
  EXPECT_EQ(command_text("file_write", {{"path", "~/kept-link.txt"}, {"content", "new"}}), "null");
  EXPECT_EQ(read_file(tmp / "real-home/notes/kept.txt"), "new");
  EXPECT_TRUE(sfs::is_symlink(sfs::symlink_status(tmp / "real-home/kept-link.txt")));
  EXPECT_EQ(command_text("fs_mkdir", {{"path", "~/notes/new"}, {"recursive", false}}).rfind("ERR mkdir failed: ", 0), 0u);
  EXPECT_EQ(command_text("fs_mkdir", {{"path", "~/notes/x/y"}}), "Created ~/notes/x/y");
  EXPECT_TRUE(sfs::is_directory(tmp / "real-home/notes/x/y"));
}

}  // namespace
}  // namespace varnok
