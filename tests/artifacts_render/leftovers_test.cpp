#include "artifacts/leftovers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "artifacts/storage.hpp"
#include "env.hpp"

extern char** environ;

namespace varnok::artifacts {
namespace {
namespace fs = std::filesystem;
using test::EnvOverride;
using test::PrivateStore;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A mark no process holds: what a killed build leaves.
void stale_mark(const fs::path& folder) { write_file(folder / kBuildMarkName, ""); }

TEST(Leftovers, SweepRemovesOnlyFoldersOfDeadBuilds) {
  TempDir tmp;
  const fs::path root = tmp / "artifacts";
  const fs::path task = root / "local" / "task-1";
  const fs::path kept_task = root / "local" / "task-2";
  struct Row {
    const char* name;
    fs::path folder;
    enum { stale, held, none } mark;
    bool manifest;
    bool survives;
  };
  const std::vector<Row> rows = {
      {"killed before the manifest", task / "artifact-1-a", Row::stale, false, false},
      {"killed before the manifest, second folder", task / "artifact-2-b", Row::stale, false, false},
      {"killed after the manifest", kept_task / "artifact-3-c", Row::stale, true, true},
      {"still being built", kept_task / "artifact-4-d", Row::held, false, true},
      {"no mark (failed render, code run, older build)", kept_task / "artifact-5-e", Row::none, false, true},
      {"not an artifact folder", kept_task / "notes", Row::stale, false, true},
  };
  std::vector<BuildMark> held;
  for (const auto& row : rows) {
    fs::create_directories(row.folder / "output");
    write_file(row.folder / "output" / "half.pdf", "%PDF-1.7 part");
    if (row.manifest) write_file(row.folder / "artifact.json", "{}");
    if (row.mark == Row::stale) stale_mark(row.folder);
    if (row.mark == Row::held) {
      std::error_code ec;
      auto mark = BuildMark::place(row.folder, ec);
      ASSERT_TRUE(mark) << ec.message();
      held.push_back(std::move(*mark));
    }
  }
  // A link to a folder with a dead mark is not followed.
  const fs::path outside = tmp / "outside";
  fs::create_directories(outside);
  stale_mark(outside);
  fs::create_directory_symlink(outside, kept_task / "artifact-6-link");

  EXPECT_EQ(sweep_unfinished_artifacts(root), 2u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fs::exists(row.folder), row.survives);
  }
  EXPECT_FALSE(fs::exists(task)) << "the emptied task folder stays";
  EXPECT_FALSE(fs::exists(kept_task / "artifact-3-c" / kBuildMarkName));
  EXPECT_TRUE(fs::exists(kept_task / "artifact-3-c" / "output" / "half.pdf"));
  EXPECT_TRUE(fs::exists(kept_task / "artifact-4-d" / kBuildMarkName));
  EXPECT_TRUE(fs::exists(outside / kBuildMarkName));

  // Once its build ends the mark goes and the folder stays as it was left.
  held.clear();
  EXPECT_FALSE(fs::exists(kept_task / "artifact-4-d" / kBuildMarkName));
  EXPECT_EQ(sweep_unfinished_artifacts(root), 0u);
  EXPECT_TRUE(fs::exists(kept_task / "artifact-4-d" / "output" / "half.pdf"));
  EXPECT_EQ(sweep_unfinished_artifacts(tmp / "missing"), 0u);
}

// The mark is in the folder from the moment create_artifact_dir answers, and held for as long as its value
// lives; a folder a build left before it could mark it (made, still empty, not new) is swept too.
TEST(Leftovers, ArtifactFoldersAreMarkedFromTheStart) {
  PrivateStore store;
  {
    auto made = create_artifact_dir("Quarterly report");
    ASSERT_TRUE(made) << made.error().line;
    EXPECT_TRUE(fs::exists(made->dir / kBuildMarkName));
    EXPECT_EQ(sweep_unfinished_artifacts(store.root()), 0u) << "a live build's folder was swept";
    EXPECT_TRUE(fs::exists(made->dir / "output"));
  }
  // The value is gone as a killed build's would be (its mark no longer held): the folder goes.
  const auto folders = [&] {
    std::vector<fs::path> out;
    for (const auto& task : fs::directory_iterator(store.root() / "local"))
      for (const auto& art : fs::directory_iterator(task.path())) out.push_back(art.path());
    return out;
  };
  ASSERT_EQ(folders().size(), 1u);
  stale_mark(folders()[0]);
  EXPECT_EQ(sweep_unfinished_artifacts(store.root()), 1u);
  // Made but never marked: removed once it is not new, kept while a build could still be marking it.
  const fs::path old_empty = store.root() / "local" / "task-7" / "artifact-7-old";
  const fs::path new_empty = store.root() / "local" / "task-8" / "artifact-8-new";
  fs::create_directories(old_empty);
  fs::create_directories(new_empty);
  fs::last_write_time(old_empty, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  EXPECT_EQ(sweep_unfinished_artifacts(store.root()), 1u);
  EXPECT_FALSE(fs::exists(old_empty));
  EXPECT_TRUE(fs::exists(new_empty));
}

TEST(Leftovers, SweepRemovesDeadOfficeProfiles) {
  TempDir tmp;
  for (const char* name : {"varnok-soffice-dead", "varnok-soffice-live", "varnok-soffice-old", "other-dead"})
    fs::create_directories(tmp / name / "tmp" / "lu1234.tmp");
  stale_mark(tmp / "varnok-soffice-dead");
  stale_mark(tmp / "other-dead");
  std::error_code ec;
  auto live = BuildMark::place(tmp / "varnok-soffice-live", ec);
  ASSERT_TRUE(live) << ec.message();
  EXPECT_EQ(sweep_office_profiles(tmp.path()), 1u);
  EXPECT_FALSE(fs::exists(tmp / "varnok-soffice-dead"));
  EXPECT_TRUE(fs::exists(tmp / "varnok-soffice-live" / "tmp"));
  EXPECT_TRUE(fs::exists(tmp / "varnok-soffice-old"));  // no mark: not ours to judge
  EXPECT_TRUE(fs::exists(tmp / "other-dead"));
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 3000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<fs::path> artifact_folders(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::exists(root / "local", ec)) return out;
  for (const auto& task : fs::directory_iterator(root / "local"))
    for (const auto& art : fs::directory_iterator(task.path())) out.push_back(art.path());
  return out;
}

std::vector<fs::path> profiles(const fs::path& temp) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(temp))
    if (e.path().filename().native().starts_with("varnok-soffice-")) out.push_back(e.path());
  return out;
}

// kill -9 of the command server while LibreOffice converts: the half-made artifact and the office profile
// stay behind, and the next process's first render removes them.
TEST(Leftovers, RenderKilledDuringConversionIsCleanedAtTheNextStart) {
  PrivateStore store;
  EnvOverride env;
  const fs::path temp = store.dir() / "tmp";
  fs::create_directories(temp);
  env.set("TMPDIR", temp.string());
  const fs::path started = store.dir() / "soffice.pid";
  test::fake_soffice(store.dir() / "bin",
                     "PATH=/usr/bin:/bin\n"
                     "[ -n \"$HANG\" ] || exit 3\n"
                     "echo $$ > \"$STARTED.part\"; mv \"$STARTED.part\" \"$STARTED\"\n"
                     "exec sleep 60\n");
  store.set_path((store.dir() / "bin").string());
  env.set("STARTED", started.string());
  env.set("HANG", "1");
  const std::string args = R"({"title":"Riport","model":{"title":"Riport","sections":[]}})";

  const pid_t server = spawn({testing::invoke_path(), "artifact_render_pdf", args});
  ASSERT_GT(server, 0);
  const bool converting = wait_for_file(started);
  ::kill(server, SIGKILL);
  int status = 0;
  ::waitpid(server, &status, 0);
  ASSERT_TRUE(converting) << "the conversion never started";
  const pid_t soffice = std::stoi(read_file(started));
  ::kill(soffice, SIGKILL);  // orphaned by the kill, in its own process group

  const auto left = artifact_folders(store.root());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_FALSE(fs::exists(left[0] / "artifact.json"));
  EXPECT_TRUE(fs::exists(left[0] / kBuildMarkName));
  const auto left_profiles = profiles(temp);
  ASSERT_EQ(left_profiles.size(), 1u);
  EXPECT_TRUE(fs::exists(left_profiles[0] / "tmp"));

  // The next start: the conversion fails at once and the simple PDF is written instead.
  env.set("HANG", "");
  auto next = testing::run_program({testing::invoke_path(), "artifact_render_pdf", args});
  ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_TRUE(profiles(temp).empty());
  const auto now = artifact_folders(store.root());
  ASSERT_EQ(now.size(), 1u);
  EXPECT_TRUE(fs::exists(now[0] / "artifact.json"));
  EXPECT_FALSE(fs::exists(now[0] / kBuildMarkName));
}

}  // namespace
}  // namespace varnok::artifacts
