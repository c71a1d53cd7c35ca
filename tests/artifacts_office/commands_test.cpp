#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace varnok::artifacts {
namespace {
namespace fs = std::filesystem;
using office_test::PrivateHome;
using office_test::read_package;
using testing::answer_of;
using testing::call;
using testing::error_line;
using testing::read_file;

Json manifest_of(const Outcome& outcome) {
  EXPECT_TRUE(outcome.ok) << error_line(outcome);
  return Json::parse(answer_of(outcome).get<std::string>());
}

fs::path file_of(const Json& manifest, const char* list) { return manifest[list][0]["path"].get<std::string>(); }

TEST(OfficeRenderCommands, PptxArtifactHoldsModelDeckPreviewAndManifest) {
  PrivateHome home;
  const Json model{{"title", "Negyedéves terv"},
                   {"slides", Json::array({Json{{"type", "title"}, {"title", "Negyedéves terv"}}, Json{{"type", "bullets"}, {"bullets", {"a"}}}})}};
  const Json m = manifest_of(call("artifact_render_pptx", OrderedJson{{"title", "Negyedéves terv"}, {"model", model}}.dump()));

  std::vector<std::string> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.size(), 16u);
  EXPECT_EQ(m["kind"], "pptx");
  EXPECT_EQ(m["status"], "ready");
  EXPECT_TRUE(m["templateId"].is_null());
  EXPECT_EQ(m["verification"]["slideCount"], 2);
  EXPECT_EQ(m["verification"]["containsExpectedText"], Json::array({"Negyedéves terv"}));
  EXPECT_EQ(m["verification"]["warnings"], Json::array());
  EXPECT_EQ(m["outputFiles"][0]["mimeType"], "application/vnd.openxmlformats-officedocument.presentationml.presentation");
  EXPECT_EQ(m["outputFiles"][0]["label"], "Negyedves-terv.pptx");
  EXPECT_EQ(m["sourceFiles"][0]["label"], "deck.json");
  EXPECT_EQ(m["previewFiles"][0]["label"], "thumbnail.png");

  const fs::path output = file_of(m, "outputFiles");
  EXPECT_EQ(output.parent_path().filename(), "output");
  EXPECT_TRUE(output.string().starts_with(home.store().string())) << output;
  EXPECT_EQ(m["outputFiles"][0]["sizeBytes"], fs::file_size(output));
  EXPECT_EQ(Json::parse(read_file(file_of(m, "sourceFiles"))), model);
  EXPECT_TRUE(fs::is_regular_file(file_of(m, "previewFiles")));
  EXPECT_EQ(Json::parse(read_file(output.parent_path().parent_path() / "artifact.json")), m);
  // Four package parts, two slides with their relationships, and the master, layout and theme with theirs.
  EXPECT_EQ(read_package(output)["entries"].size(), 13u);
  EXPECT_FALSE(fs::exists(output.parent_path().parent_path() / ".building"));  // the build mark goes when done
}

TEST(OfficeRenderCommands, DocxArtifactRecordsTemplateAndOutputName) {
  PrivateHome home;
  const Json model{{"title", "Árajánlat 2025"}, {"sections", {Json{{"type", "paragraph"}, {"text", "Tartalom"}}}}};
  struct Row {
    std::optional<std::string> output_name;
    std::string file;
  };
  for (const auto& row : std::vector<Row>{{std::nullopt, "rajnlat-2025.docx"}, {"Q3 report.docx", "Q3-report.docx"},
                                         {"a.docx.docx", "a.docx"}, {"report.DOCX", "report.DOCX.docx"}, {"???", "artifact.docx"}}) {
    OrderedJson args{{"title", "Árajánlat 2025"}, {"model", model}, {"templateId", "brief-clean"}};
    if (row.output_name) args["outputName"] = *row.output_name;
    const Json m = manifest_of(call("artifact_render_docx", args.dump()));
    EXPECT_EQ(file_of(m, "outputFiles").filename(), row.file);
    EXPECT_EQ(m["templateId"], "brief-clean");
    EXPECT_EQ(m["kind"], "docx");
    EXPECT_EQ(m["status"], "ready");
    EXPECT_EQ(m["verification"]["containsExpectedText"], Json::array({"Árajánlat 2025"}));
    EXPECT_TRUE(m["verification"]["slideCount"].is_null());
    EXPECT_EQ(m["outputFiles"][0]["mimeType"], "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_EQ(file_of(m, "sourceFiles").filename(), "document.json");
  }
}

TEST(OfficeRenderCommands, ArgumentErrorsComeFromTheShell) {
  PrivateHome home;
  EXPECT_THAT(error_line(call("artifact_render_pptx", R"({"model":{}})")),
              ::testing::HasSubstr("command artifact_render_pptx missing required key title"));
  EXPECT_THAT(error_line(call("artifact_render_docx", R"({"title":"x"})")),
              ::testing::HasSubstr("command artifact_render_docx missing required key model"));
  EXPECT_THAT(error_line(call("artifact_render_docx", R"({"title":5,"model":{}})")), ::testing::HasSubstr("invalid args `title`"));
  EXPECT_FALSE(fs::exists(home.store()));
}

}  // namespace
}  // namespace varnok::artifacts
