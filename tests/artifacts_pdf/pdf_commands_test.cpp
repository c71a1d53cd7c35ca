#include <gtest/gtest.h>

#include "pdf_fixtures.hpp"

namespace varnok::artifacts {
namespace {
namespace fs = std::filesystem;
using test::make_pdf;
using test::PrivateHome;
using testing::answer_of;
using testing::call;
using testing::error_line;
using testing::read_file;
using testing::run_program;
using testing::write_file;

std::string path_arg(const fs::path& p) { return OrderedJson{{"path", p.string()}}.dump(); }

class PdfCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(two_pages, make_pdf({"Hello", "World"}));
    write_file(drawing_only, make_pdf({std::nullopt}));
    write_file(text_named_pdf, "just some text, not a PDF\n");
    write_file(empty, "");
    auto r = run_program({"qpdf", "--encrypt", "user", "owner", "256", "--", two_pages.string(), locked.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  PrivateHome env;
  fs::path two_pages = env / "two.pdf";
  fs::path drawing_only = env / "drawing.pdf";
  fs::path text_named_pdf = env / "report.pdf";
  fs::path empty = env / "empty.pdf";
  fs::path locked = env / "locked.pdf";
  fs::path missing = env / "missing.pdf";
};

TEST_F(PdfCommands, PageCountAndMetadata) {
  struct Row {
    fs::path path;
    int pages;
    std::uintmax_t size;
  };
  const std::vector<Row> rows = {
      {two_pages, 2, fs::file_size(two_pages)},
      {drawing_only, 1, fs::file_size(drawing_only)},
      {text_named_pdf, 0, fs::file_size(text_named_pdf)},
      {empty, 0, 0},
      {missing, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path.string());
    auto count = call("artifact_pdf_page_count", path_arg(row.path));
    ASSERT_TRUE(count.ok);
    EXPECT_EQ(answer_of(count), row.pages);

    auto meta = call("artifact_pdf_metadata", path_arg(row.path));
    ASSERT_TRUE(meta.ok);
    const std::string expected = OrderedJson{{"pageCount", row.pages}, {"path", row.path.string()}, {"sizeBytes", row.size}}.dump(2);
    EXPECT_EQ(answer_of(meta).get<std::string>(), expected);
  }
}

TEST_F(PdfCommands, ExtractText) {
  struct Row {
    fs::path path;
    bool ok;
    std::string expected;  // the text, or the start of the error line
  };
  const std::vector<Row> rows = {
      {two_pages, true, "Hello World"},
      {drawing_only, true, ""},
      {missing, false, "pdf_read_failed:" + missing.string() + ": No such file or directory (os error 2)"},
      {text_named_pdf, false, "pdf_extract_failed: "},
      {locked, false, "pdf_extract_failed: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path.string());
    auto out = call("artifact_pdf_extract_text", path_arg(row.path));
    ASSERT_EQ(out.ok, row.ok) << out.json;
    if (row.ok) {
      EXPECT_EQ(answer_of(out).get<std::string>(), row.expected);
    } else {
      EXPECT_TRUE(error_line(out).starts_with(row.expected)) << error_line(out);
    }
  }
}

TEST_F(PdfCommands, TildePathsStartInTheHomeFolder) {
  write_file(env.home() / "docs" / "a.pdf", make_pdf({"Hello", "World"}));
  EXPECT_EQ(answer_of(call("artifact_pdf_page_count", R"({"path":"~/docs/a.pdf"})")), 2);
  EXPECT_EQ(answer_of(call("artifact_pdf_extract_text", R"({"path":"~/docs/a.pdf"})")), "Hello World");
  const auto meta = OrderedJson::parse(answer_of(call("artifact_pdf_metadata", R"({"path":"~/docs/a.pdf"})")).get<std::string>());
  EXPECT_EQ(meta["path"], (env.home() / "docs" / "a.pdf").string());
  // A tilde followed by a backslash is an ordinary relative name.
  EXPECT_EQ(answer_of(call("artifact_pdf_page_count", R"({"path":"~\\docs\\a.pdf"})")), 0);
}

TEST_F(PdfCommands, MergeCopiesOneFileAndRefusesSeveral) {
  const fs::path target = env.store() / "out" / "deep" / "merged.pdf";
  const std::string blocked = "blocked: multi_pdf_merge_needs_dedicated_pdf_writer";
  for (const std::string& paths :
       std::vector<std::string>{"[]", "[\"" + two_pages.string() + "\",\"" + locked.string() + "\",\"x.pdf\"]"}) {
    auto out = call("artifact_pdf_merge", R"({"paths":)" + paths + R"(,"outputPath":")" + target.string() + "\"}");
    EXPECT_EQ(error_line(out), blocked);
  }
  EXPECT_FALSE(fs::exists(env.store() / "out"));

  // One source: copied byte for byte over an existing file, missing folders made.
  write_file(target, "old content");
  for (const fs::path& source : {two_pages, locked}) {
    auto out = call("artifact_pdf_merge", OrderedJson{{"paths", {source.string()}}, {"outputPath", target.string()}}.dump());
    ASSERT_TRUE(out.ok) << out.json;
    EXPECT_EQ(answer_of(out), "Copied single PDF " + source.string() + " -> " + target.string());
    EXPECT_EQ(read_file(target), read_file(source));
  }

  auto gone = call("artifact_pdf_merge", OrderedJson{{"paths", {missing.string()}}, {"outputPath", target.string()}}.dump());
  EXPECT_EQ(error_line(gone), "pdf_merge_copy_failed: No such file or directory (os error 2)");
  EXPECT_EQ(read_file(target), read_file(locked));

  auto no_output = call("artifact_pdf_merge", OrderedJson{{"paths", {"a.pdf", "b.pdf"}}}.dump());
  EXPECT_EQ(error_line(no_output), "invalid args `outputPath` for command `artifact_pdf_merge`: command artifact_pdf_merge missing required key outputPath");
}

// Both copy tools write only into the store and copy only PDF files; every refusal leaves the target alone.
TEST_F(PdfCommands, CopyToolsRefuseHostileSourcesAndTargets) {
  const fs::path inside = env.store() / "copies" / "out.pdf";
  const fs::path outside = env / "elsewhere" / "out.pdf";
  write_file(env / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  struct Row {
    std::string source;
    fs::path target;
    std::string error_tail;  // after "pdf_merge" / "pdf_watermark"
  };
  const std::vector<Row> rows = {
      {two_pages.string(), outside, "blocked: path_outside_artifact_store"},
      {two_pages.string(), env.store() / ".." / "escape.pdf", "blocked: path_outside_artifact_store"},
      {(env / "id_rsa").string(), inside, "_copy_failed: the source is not a PDF file"},
      {text_named_pdf.string(), inside, "_copy_failed: the source is not a PDF file"},
      {empty.string(), inside, "_copy_failed: the source is not a PDF file"},
      {"/dev/zero", inside, "_copy_failed: not a regular file"},
      {env.home().string(), inside, "_copy_failed: Is a directory (os error 21)"},
      {(env / "id_rsa").string() + std::string(1, '\0') + ".pdf", inside, "invalid_path: the path holds a NUL character"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source + " -> " + row.target.string());
    const bool blocked = row.error_tail.starts_with("blocked") || row.error_tail.starts_with("invalid");
    auto merge = call("artifact_pdf_merge", OrderedJson{{"paths", {row.source}}, {"outputPath", row.target.string()}}.dump());
    EXPECT_EQ(error_line(merge), blocked ? row.error_tail : "pdf_merge" + row.error_tail);
    auto mark = call("artifact_pdf_watermark",
                     OrderedJson{{"path", row.source}, {"outputPath", row.target.string()}, {"text", "X"}}.dump());
    EXPECT_EQ(error_line(mark), blocked ? row.error_tail : "pdf_watermark" + row.error_tail);
    EXPECT_FALSE(fs::exists(row.target));
  }
  EXPECT_FALSE(fs::exists(env / "elsewhere"));
}

TEST_F(PdfCommands, CopiesNeverOverwriteTheirOwnSource) {
  const fs::path source = env.store() / "two.pdf";
  fs::copy_file(two_pages, source);
  const std::string original = read_file(source);
  auto merge = call("artifact_pdf_merge", OrderedJson{{"paths", {source.string()}}, {"outputPath", source.string()}}.dump());
  EXPECT_EQ(error_line(merge), "pdf_merge_copy_failed: the target is the source file itself");
  auto mark = call("artifact_pdf_watermark",
                   OrderedJson{{"path", source.string()}, {"outputPath", (env.store() / "." / "two.pdf").string()}, {"text", "X"}}.dump());
  EXPECT_EQ(error_line(mark), "pdf_watermark_copy_failed: the target is the source file itself");
  EXPECT_EQ(read_file(source), original);
}

TEST_F(PdfCommands, WatermarkIsAPlainCopy) {
  const fs::path target = env.store() / "marked" / "copy.pdf";
  for (const char* text : {"", "CONFIDENTIAL"}) {
    auto out = call("artifact_pdf_watermark",
                    OrderedJson{{"path", two_pages.string()}, {"outputPath", target.string()}, {"text", text}}.dump());
    ASSERT_TRUE(out.ok) << out.json;
    EXPECT_EQ(answer_of(out), "Created watermark placeholder copy " + two_pages.string() + " -> " + target.string());
    EXPECT_EQ(read_file(target), read_file(two_pages));
  }
  write_file(env.store() / "blocker", "a file where a folder should be");
  auto mkdir = call("artifact_pdf_watermark", OrderedJson{{"path", two_pages.string()},
                                                          {"outputPath", (env.store() / "blocker" / "x.pdf").string()},
                                                          {"text", ""}}.dump());
  EXPECT_TRUE(error_line(mkdir).starts_with("pdf_watermark_mkdir_failed: ")) << error_line(mkdir);
}

TEST_F(PdfCommands, SplitAlwaysRefusesAfterReadingItsArguments) {
  const std::string blocked = "blocked: pdf_split_not_available_in_current_backend";
  for (const std::string& args : std::vector<std::string>{
           OrderedJson{{"path", two_pages.string()}, {"outputDir", (env / "parts").string()}, {"pages", {1}}}.dump(),
        OrderedJson{{"path", missing.string()}, {"outputDir", (env / "parts").string()}}.dump(),
        OrderedJson{{"path", two_pages.string()}, {"outputDir", (env / "parts").string()}, {"pages", nullptr}}.dump()}) {
    EXPECT_EQ(error_line(call("artifact_pdf_split", args)), blocked);
  }
  EXPECT_FALSE(fs::exists(env / "parts"));
  auto no_dir = call("artifact_pdf_split", path_arg(two_pages));
  EXPECT_EQ(error_line(no_dir), "invalid args `outputDir` for command `artifact_pdf_split`: command artifact_pdf_split missing required key outputDir");
}

}  // namespace
}  // namespace varnok::artifacts
