/*
 * Exercises the artifact commands for opening, showing and previewing files end to end through
 * call(), checking both the answers and the error lines. A test first makes a PrivateStore, so the
 * artifact folders land in a temporary place, and then, where desktop tools are involved, a
 * FakeDesktop inside that folder. make_output plants a document with its manifest, so the commands
 * can find it by id. The fake tools append their arguments to a log, which calls() reads back.
 * PATH and the data folders are environment variables of the whole process, so the order of these
 * objects matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "artifacts/preview.hpp"
#include "artifacts/storage.hpp"
#include "fixtures.hpp"

namespace varnok::artifacts {
namespace {
namespace fs = std::filesystem;
using test::PrivateStore;
using testing::answer_of;
using testing::call;
using testing::error_line;
using testing::read_file;
using testing::write_file;

// PATH holds only fake desktop tools that record their arguments, one per line.
class FakeDesktop {
 public:
  // PATH is replaced, not extended, so a real xdg-open or gdbus on the machine can't be started by
  // a test. The store has to exist first, since the scripts and the log live in its folder.
  explicit FakeDesktop(const fs::path& dir) : bin_(dir / "fakebin"), log_(dir / "calls.log") {
    if (const char* p = std::getenv("PATH")) saved_path_ = p;
    fs::create_directories(bin_);
    ::setenv("PATH", bin_.c_str(), 1);
  }
  ~FakeDesktop() { ::setenv("PATH", saved_path_.c_str(), 1); }
  void tool(const std::string& name, int exit_code = 0) {
    const fs::path script = bin_ / name;
    // One call becomes one log line: the tool's name, then a bar before each argument, as in
    // "xdg-open|/x/a.pdf". The braces send the whole line to the log with one append. "no handler"
    // goes to standard error, which the failure tests expect to find in the command's message.
    write_file(script, "#!/bin/sh\n{ printf '%s' '" + name + "'; for a in \"$@\"; do printf '|%s' \"$a\"; done; echo; } >> '" +
                           log_.string() + "'\necho 'no handler' >&2\nexit " + std::to_string(exit_code) + "\n");
    // Without the execute bit the script could not be started as a program.
    fs::permissions(script, fs::perms::owner_all);
  }
  // The recorded calls, once `count` have arrived (the opener is not waited for).
  std::vector<std::string> calls(std::size_t count) const {
    std::vector<std::string> lines;
    // Waits up to 6000 x 20 ms, two minutes, for a process that runs on its own. When time runs
    // out the lines found so far are returned, so callers check the size before they index.
    for (int i = 0; i < 6000; ++i) {
      // The whole log is read again in each round, so lines from the round before must go or they
      // would be counted twice.
      lines.clear();
      std::istringstream in(read_file(log_));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
  }

 private:
  fs::path bin_, log_;
  std::string saved_path_;
};

// Builds an artifact as the commands expect it: a folder from create_artifact_dir, the document
// under output/, and an artifact.json that lists it. The id comes back through the last parameter,
// the document's path as the result. A failed step throws, which fails the test at once.
fs::path make_output(const std::string& title, const std::string& name, const std::string& bytes, std::string& id) {
  auto dir = create_artifact_dir(title);
  if (!dir) throw std::runtime_error(dir.error().line);
  const fs::path out = dir->dir / "output" / name;
  write_file(out, bytes);
  Json entry = artifact_file_entry(out, name, "application/pdf", "output");
  if (!write_json_file(dir->dir / "artifact.json",
                       write_artifact_manifest(dir->id, title, "pdf", std::nullopt, Json::array(), Json::array({entry}),
                                               Json::array(), Json::object())))
    throw std::runtime_error("manifest");
  id = dir->id;
  return out;
}

TEST(FileActions, OpenHandsExactlyThePathToTheOpener) {
  PrivateStore store;
  FakeDesktop desktop(store.dir());
  desktop.tool("xdg-open");
  std::string id;
  // The name is full of characters that a shell would split, expand or run. It reaches the log
  // unchanged only if the path is passed as a single argument with no shell between.
  const fs::path odd = make_output("Odd name", "a & b ^ 100% $(x) `y`.pdf", "%PDF-1.4", id);

  // Both an id and a path are given; the answer shows that the id decides and "/elsewhere" is
  // ignored.
  auto by_id = call("artifact_open", OrderedJson{{"artifactId", id}, {"path", "/elsewhere"}}.dump());
  ASSERT_TRUE(by_id.ok) << error_line(by_id);
  EXPECT_EQ(answer_of(by_id), "Opened " + odd.string());
  auto by_path = call("artifact_open", OrderedJson{{"path", odd.string()}}.dump());
  ASSERT_TRUE(by_path.ok) << error_line(by_path);
  // Two opens were made, so two lines are awaited. Both are expected to be equal, so it doesn't
  // matter which process writes first.
  const auto calls = desktop.calls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "xdg-open|" + odd.string());
  EXPECT_EQ(calls[1], "xdg-open|" + odd.string());
}

TEST(FileActions, OpenRefusesLaunchersAndReportsOpenerFailure) {
  PrivateStore store;
  FakeDesktop desktop(store.dir());
  desktop.tool("xdg-open", 3);
  std::string id;
  const fs::path doc = make_output("Doc", "doc.pdf", "%PDF-1.4", id);
  // The message joins the tool's exit code with what it wrote to standard error.
  EXPECT_EQ(error_line(call("artifact_open", OrderedJson{{"artifactId", id}}.dump())),
            "artifact_open_failed: xdg-open exited with code 3: no handler");

  const fs::path out = doc.parent_path();
  // Three files that are refused for different traits: a launcher by its extension, a .txt whose
  // content starts with "#!", and a .pdf that merely has its execute bit set.
  write_file(out / "run.desktop", "[Desktop Entry]\nExec=sh -c evil\n");
  write_file(out / "script.txt", "#!/bin/sh\necho hi\n");
  write_file(out / "tool.pdf", "%PDF");
  fs::permissions(out / "tool.pdf", fs::perms::owner_exec, fs::perm_options::add);
  for (const char* name : {"run.desktop", "script.txt", "tool.pdf"})
    EXPECT_EQ(error_line(call("artifact_open", OrderedJson{{"path", (out / name).string()}}.dump())),
              "blocked: not_a_document:" + (out / name).string())
        << name;
  // A missing file is reported as missing, with the system's reason, not as something that is no
  // document.
  EXPECT_EQ(error_line(call("artifact_open", OrderedJson{{"path", (out / "gone.pdf").string()}}.dump())),
            "artifact_path_missing:" + (out / "gone.pdf").string() + ": No such file or directory (os error 2)");

  // Without any opener on PATH.
  ::setenv("PATH", (store.dir() / "empty").c_str(), 1);
  // The "empty" folder is not created, so the lookup of the opener itself fails with error 2; the
  // document is still there. FakeDesktop puts back the PATH it saved at the start, so this change
  // ends with the test.
  EXPECT_EQ(error_line(call("artifact_open", OrderedJson{{"artifactId", id}}.dump())),
            "artifact_open_failed: No such file or directory (os error 2)");
}

TEST(FileActions, ShowInFolderAsksFileManagerElseOpensFolder) {
  PrivateStore store;
  FakeDesktop desktop(store.dir());
  desktop.tool("xdg-open");
  std::string id;
  const fs::path doc = make_output("Shown", "my report.pdf", "%PDF-1.4", id);
  // gdbus is not on PATH yet, so the command falls back to opening the containing folder. The
  // answer still names the file.
  auto fallback = call("artifact_show_in_folder", OrderedJson{{"artifactId", id}}.dump());
  ASSERT_TRUE(fallback.ok) << error_line(fallback);
  EXPECT_EQ(answer_of(fallback), "Shown in folder " + doc.string());
  EXPECT_EQ(desktop.calls(1).at(0), "xdg-open|" + doc.parent_path().string());

  desktop.tool("gdbus");
  ASSERT_TRUE(call("artifact_show_in_folder", OrderedJson{{"artifactId", id}}.dump()).ok);
  const auto calls = desktop.calls(2);
  ASSERT_EQ(calls.size(), 2u);
  // Only the file name's blank is escaped here, so the comparison relies on the temporary folder's
  // path needing no escapes of its own.
  std::string uri = "file://" + doc.parent_path().string() + "/my%20report.pdf";
  // The log puts a bar before each argument, so the bar that ends the line stands for an empty
  // last one: ShowItems takes a startup id after the list of URIs.
  EXPECT_EQ(calls[1],
            "gdbus|call|--session|--dest|org.freedesktop.FileManager1|--object-path|/org/freedesktop/FileManager1|"
            "--timeout|5|--method|org.freedesktop.FileManager1.ShowItems|['" + uri + "']|");
  // The manifest still lists the file, yet the command notices that it is gone. rfind with
  // position 0 equals 0 exactly when the text starts with the prefix, which leaves the path and
  // system message after it open.
  fs::remove(doc);
  EXPECT_EQ(error_line(call("artifact_show_in_folder", OrderedJson{{"artifactId", id}}.dump())).rfind(
                "artifact_path_missing:", 0),
            0u);
}

TEST(FileActions, ShowInFolderSaysSoWhenNoFileManagerOpened) {
  PrivateStore store;
  FakeDesktop desktop(store.dir());
  // Here gdbus exists but exits with 1, which leads to the same fallback as a missing gdbus. The
  // error then reports the last attempt, xdg-open with code 4.
  desktop.tool("gdbus", 1);
  desktop.tool("xdg-open", 4);
  std::string id;
  make_output("NoManager", "report.pdf", "%PDF-1.4", id);
  EXPECT_EQ(error_line(call("artifact_show_in_folder", OrderedJson{{"artifactId", id}}.dump())),
            "artifact_show_in_folder_failed: xdg-open exited with code 4: no handler");
}

TEST(FileActions, PreviewCommandWritesOnlyWhereItMay) {
  PrivateStore store;
  std::string id;
  const fs::path doc = make_output("Prev", "notes.pdf", "%PDF-1.4", id);
  // Neither this file nor its "new" folder exists. A place inside the store is enough: the folder
  // is made and the picture is drawn there.
  const fs::path in_store = doc.parent_path().parent_path() / "preview" / "new" / "notes.PDF";

  auto first = call("artifact_preview", OrderedJson{{"path", in_store.string()}, {"pages", {1, 2}}}.dump());
  ASSERT_TRUE(first.ok) << error_line(first);
  const fs::path image = in_store.parent_path() / "thumbnail.png";
  // The answer is JSON text holding an array of paths, with one picture even though two pages were
  // asked for.
  EXPECT_EQ(answer_of(first), Json::array({image.string()}).dump());
  EXPECT_TRUE(is_drawn_preview(image));
  // Drawing again over our own picture is fine.
  EXPECT_TRUE(call("artifact_preview", OrderedJson{{"path", in_store.string()}}.dump()).ok);

  // A file outside the store gets its picture in the store's previews folder, never beside it.
  const fs::path outside = store.dir() / "docs";
  write_file(outside / "report.pdf", "x");
  write_file(outside / "thumbnail.png", "user's picture");
  auto beside = call("artifact_preview", OrderedJson{{"path", (outside / "report.pdf").string()}}.dump());
  ASSERT_TRUE(beside.ok) << error_line(beside);
  const auto drawn = Json::parse(answer_of(beside).get<std::string>());
  ASSERT_EQ(drawn.size(), 1u);
  const fs::path outside_image = drawn[0].get<std::string>();
  // Both sides are made canonical, so a temporary folder reached through a link doesn't cause a
  // mismatch. Going up two levels shows that the picture has a folder of its own under "previews".
  EXPECT_EQ(fs::weakly_canonical(outside_image.parent_path().parent_path()), fs::weakly_canonical(store.root() / "previews"));
  EXPECT_TRUE(is_drawn_preview(outside_image));
  EXPECT_EQ(read_file(outside / "thumbnail.png"), "user's picture");
  // The same file keeps its folder; another file gets its own.
  EXPECT_EQ(answer_of(call("artifact_preview", OrderedJson{{"path", (outside / "report.pdf").string()}}.dump())),
            answer_of(beside));
  // The source need not exist, nor its folder, and asking for a preview must not create that
  // folder.
  auto elsewhere = call("artifact_preview", OrderedJson{{"path", (store.dir() / "nowhere" / "x.pdf").string()}}.dump());
  ASSERT_TRUE(elsewhere.ok) << error_line(elsewhere);
  EXPECT_NE(answer_of(elsewhere), answer_of(beside));
  EXPECT_FALSE(fs::exists(store.dir() / "nowhere"));
  // Inside the store, never over a picture someone else made.
  const fs::path photos = store.root() / "photos";
  // This thumbnail was not drawn by the program, so the command refuses to replace it, unlike the
  // repeated drawing over its own picture above.
  write_file(photos / "thumbnail.png", "user's picture");
  write_file(photos / "a.pdf", "x");
  EXPECT_EQ(error_line(call("artifact_preview", OrderedJson{{"path", (photos / "a.pdf").string()}}.dump())),
            "blocked: target_exists:" + (photos / "thumbnail.png").string());
  EXPECT_EQ(read_file(photos / "thumbnail.png"), "user's picture");
  EXPECT_EQ(error_line(call("artifact_preview", R"({"path":"x","pages":"all"})")).rfind("invalid args `pages`", 0), 0u);
}

TEST(FileActions, RenderPreviewThumbnailPaths) {
  PrivateStore store;
  // Both paths lack a folder to draw into. For "/" std::filesystem gives "/" as the parent, so a
  // test for an empty parent alone would let it through.
  EXPECT_EQ(render_preview_thumbnail("", "t", "pdf").error().line, "preview_parent_missing");
  EXPECT_EQ(render_preview_thumbnail("/", "t", "pdf").error().line, "preview_parent_missing");
  const fs::path deep = store.dir() / "a" / "b" / "thumbnail.png";
  ASSERT_TRUE(render_preview_thumbnail(deep, "t", "pdf"));
  const std::string before = read_file(deep);
  // Drawing over an earlier preview replaces it; another title and kind must give other bytes.
  ASSERT_TRUE(render_preview_thumbnail(deep, "other", "docx"));
  EXPECT_NE(read_file(deep), before);
  // A plain file stands where the folder would have to be, so creating the folder fails.
  write_file(store.dir() / "file", "x");
  EXPECT_EQ(render_preview_thumbnail(store.dir() / "file" / "thumbnail.png", "t", "pdf").error().line.rfind(
                "preview_mkdir_failed: ", 0),
            0u);
}

}  // namespace
}  // namespace varnok::artifacts
