/*
 * Checks how a document is converted by running LibreOffice as a separate program, without needing
 * a real installation. Two tests cover pure functions: the name the output is expected to have and
 * the merged allocator settings. The others put a fake soffice script in a private folder, point
 * PATH at it and steer it through FAKE_ environment variables, then look at the returned path or
 * error line and at what the script recorded. PATH and those variables must be set before the
 * conversion is called, because the program is searched for and started inside that call.
 */
#include "artifacts/libreoffice.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "env.hpp"
#include "platform/libreoffice_env.hpp"

namespace varnok::artifacts {
namespace {
namespace fs = std::filesystem;
using test::PrivateStore;

// A final newline adds no empty entry, so a file with one argument per line gives exactly one
// string per argument.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Only the last extension is replaced, and the whole format string becomes the new one, filter
// name included. A path ending in a slash has no file name and \xff is not valid UTF-8, so both
// fall back to the name "converted".
TEST(LibreOffice, OutputPath) {
  EXPECT_EQ(libreoffice_output_path("/a/notes.final.docx", "pdf", "/o"), fs::path("/o/notes.final.pdf"));
  EXPECT_EQ(libreoffice_output_path("/a/report.html", "pdf:writer_pdf_Export", "/o"),
            fs::path("/o/report.pdf:writer_pdf_Export"));
  EXPECT_EQ(libreoffice_output_path("/a/dir/", "pdf", "/o"), fs::path("/o/converted.pdf"));
  EXPECT_EQ(libreoffice_output_path("/a/bad\xff.docx", "odt", "/o"), fs::path("/o/converted.odt"));
  EXPECT_EQ(libreoffice_output_path("/a/README", "txt", "/o"), fs::path("/o/README.txt"));
}

TEST(LibreOffice, ProgramSearch) {
  PrivateStore store;
  const fs::path bin = store.dir() / "bin";
  test::fake_soffice(bin, "exit 0\n");
  store.set_path(bin.string());
  EXPECT_EQ(find_libreoffice(), (bin / "soffice").string());
  test::fake_soffice(store.dir() / "bin2", "exit 0\n");
  fs::rename(store.dir() / "bin2" / "soffice", store.dir() / "bin2" / "libreoffice");
  // The name outranks the folder order: bin/soffice comes earlier on this PATH, yet
  // bin2/libreoffice is chosen.
  store.set_path((store.dir() / "empty").string() + ":" + bin.string() + ":" +
                 (store.dir() / "bin2").string());
  EXPECT_EQ(find_libreoffice(), (store.dir() / "bin2" / "libreoffice").string());

  store.set_path((store.dir() / "empty").string());
  EXPECT_EQ(find_libreoffice(), std::nullopt);
  // The missing program is reported before the output folder is made, so a blocked call leaves
  // nothing on disk.
  auto r = libreoffice_convert(store.dir() / "in.docx", "pdf", store.dir() / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().line, "blocked: LibreOffice is not installed or not on PATH");
  EXPECT_FALSE(fs::exists(store.dir() / "out"));
}

TEST(LibreOffice, RunsWithFixedArgumentsAndAPrivateProfile) {
  PrivateStore store;
  test::EnvOverride env;
  const fs::path bin = store.dir() / "bin";
  test::scripted_soffice(bin);
  store.set_path(bin.string());
  testing::write_file(store.dir() / "src.pdf", "%PDF-1.4 stand-in");
  testing::write_file(store.dir() / "-notes.final.docx", "doc");
  env.set("FAKE_ARGS", (store.dir() / "args.txt").string());
  env.set("FAKE_MODE", "copy");
  env.set("FAKE_SRC", (store.dir() / "src.pdf").string());
  env.set("FAKE_TUNABLES", (store.dir() / "tunables.txt").string());
  // An inherited value lets the last check show that the converter's own settings are appended
  // after a colon instead of replacing it.
  env.set("GLIBC_TUNABLES", "glibc.malloc.arena_max=2");

  // A relative input whose name looks like an option reaches soffice as an absolute path.
  const fs::path old_cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is put back before the first ASSERT,
  // which could leave the test early.
  fs::current_path(store.dir());
  auto r = libreoffice_convert("-notes.final.docx", "pdf", store.dir() / "out" / "deep");
  fs::current_path(old_cwd);
  ASSERT_TRUE(r) << r.error().line;
  EXPECT_EQ(*r, store.dir() / "out" / "deep" / "-notes.final.pdf");
  EXPECT_EQ(testing::read_file(*r), "%PDF-1.4 stand-in");

  const auto args = lines_of(testing::read_file(store.dir() / "args.txt"));
  ASSERT_EQ(args.size(), 7u);
  ASSERT_TRUE(args[0].starts_with("-env:UserInstallation=file:///")) << args[0];
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            (std::vector<std::string>{"--headless", "--convert-to", "pdf", "--outdir",
                                      (store.dir() / "out" / "deep").string(),
                                      (store.dir() / "-notes.final.docx").string()}));
  // The profile lives only for the run.
  const std::string profile = args[0].substr(std::string("-env:UserInstallation=file://").size());
  EXPECT_TRUE(profile.find("varnok-soffice-") != std::string::npos) << profile;
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_EQ(testing::read_file(store.dir() / "tunables.txt"),
            "glibc.malloc.arena_max=2:" + std::string(kLibreOfficeMallocTunables));
}

// Either malloc threshold in the inherited value, mmap or trim, keeps that value exactly as it
// was. An unrelated setting such as arena_max does not count, and null is treated like empty.
TEST(LibreOffice, MallocTunablesKeepWhatTheCallerSet) {
  const std::string ours(kLibreOfficeMallocTunables);
  const struct {
    const char* inherited;
    std::string expected;
  } rows[] = {
      {nullptr, ours},
      {"", ours},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:" + ours},
      {"glibc.malloc.mmap_threshold=4096", "glibc.malloc.mmap_threshold=4096"},
      {"glibc.malloc.arena_max=1:glibc.malloc.trim_threshold=0",
       "glibc.malloc.arena_max=1:glibc.malloc.trim_threshold=0"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(libreoffice_glibc_tunables(row.inherited), row.expected)
        << (row.inherited ? row.inherited : "null");
}

TEST(LibreOffice, Failures) {
  PrivateStore store;
  test::EnvOverride env;
  const fs::path bin = store.dir() / "bin";
  test::scripted_soffice(bin);
  store.set_path(bin.string());
  testing::write_file(store.dir() / "src.pdf", "%PDF-1.4");
  testing::write_file(store.dir() / "file", "f");
  env.set("FAKE_SRC", (store.dir() / "src.pdf").string());
  // This input is not created: the fake script decides the outcome, and only the name "report"
  // matters for the expected output path.
  const fs::path input = store.dir() / "report.html";
  const fs::path out = store.dir() / "out";
  struct Row {
    std::string name, mode, format;
    fs::path out_dir;
    std::string expected;
  };
  // A zero exit status is not enough, since the output must exist under the expected name.
  // \xEF\xBF\xBD is U+FFFD, the replacement character. In the last row "file" is a regular file,
  // so creating a folder below it fails with ENOTDIR (20) although copy mode would have delivered
  // an output.
  const std::vector<Row> rows = {
      {"non-zero exit", "fail", "pdf", out, "libreoffice_convert_failed: bad thing \xEF\xBF\xBD\n"},
      {"exit 0 without output", "none", "pdf", out,
       "libreoffice_output_missing:" + (out / "report.pdf").string()},
      {"filter name after a colon is part of the expected name", "none", "pdf:writer_pdf_Export", out,
       "libreoffice_output_missing:" + (out / "report.pdf:writer_pdf_Export").string()},
      {"output folder under a file", "copy", "pdf", store.dir() / "file" / "sub",
       "convert_out_mkdir_failed: Not a directory (os error 20)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    env.set("FAKE_MODE", row.mode);
    auto r = libreoffice_convert(input, row.format, row.out_dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().line, row.expected);
  }

  // A run that does not end is stopped at the limit instead of holding the worker.
  env.set("FAKE_MODE", "hang");
  auto r = libreoffice_convert(input, "pdf", out, std::chrono::milliseconds(500));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().line,
            "libreoffice_convert_failed: soffice did not finish within 500 ms and was stopped");

  test::fake_soffice(store.dir() / "broken", "exit 0\n");
  // The script is still found on PATH, but its interpreter does not exist, so starting it gives
  // ENOENT (2). That is reported as a failed start and not as a missing installation.
  testing::write_file(store.dir() / "broken" / "soffice", "#!/nonexistent/interpreter\n");
  store.set_path((store.dir() / "broken").string());
  r = libreoffice_convert(input, "pdf", out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().line, "libreoffice_start_failed: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace varnok::artifacts
