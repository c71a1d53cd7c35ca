#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "artifacts/lookup.hpp"
#include "artifacts/preview.hpp"
#include "artifacts/register.hpp"
#include "artifacts/storage.hpp"
#include "artifacts/text_extract.hpp"
#include "artifacts/verify.hpp"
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

struct Made {
  std::string id;
  fs::path dir, source, output, preview;
  std::string manifest_text;
};

// Files a rendered document the way the render commands do.
Made make_artifact(const std::string& title, const std::string& output_name, const std::string& output_bytes,
                   const std::string& kind) {
  auto dir = create_artifact_dir(title);
  if (!dir) throw std::runtime_error(dir.error().line);
  Made m{dir->id, dir->dir, dir->dir / "source" / "document.json", dir->dir / "output" / output_name,
         dir->dir / "preview" / "thumbnail.png", ""};
  write_file(m.source, "{\"title\": \"" + title + "\"}");
  write_file(m.output, output_bytes);
  if (auto p = render_preview_thumbnail(m.preview, title, kind); !p) throw std::runtime_error(p.error().line);
  const Json report = verify_artifact_file(m.output.string(), {title}, kind);
  auto text = register_rendered_artifact(m.id, m.dir, title, kind, std::nullopt, m.source, "application/json",
                                         m.output, "text/plain", m.preview, report);
  if (!text) throw std::runtime_error(text.error().line);
  m.manifest_text = *text;
  return m;
}

std::string args_id(const std::string& id) { return OrderedJson{{"artifactId", id}}.dump(); }

std::string bytes_of(const OrderedJson& answer) {
  std::string out;
  for (const auto& b : answer) out += static_cast<char>(b.get<int>());
  return out;
}

// Pixels read back with libpng's simplified reader.
std::vector<std::uint8_t> decode_png(const fs::path& path, unsigned& w, unsigned& h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
  w = image.width;
  h = image.height;
  return px;
}

TEST(Store, RegisteredArtifactThroughInvoke) {
  PrivateStore store;
  const Made a = make_artifact("Quarterly report", "Quarterly-report.txt", "Quarterly report: sales grew", "txt");
  EXPECT_EQ(read_file(a.dir / "artifact.json"), a.manifest_text);
  EXPECT_EQ(a.dir.parent_path().parent_path(), store.root() / "local");
  EXPECT_TRUE(a.dir.filename().native().ends_with("-Quarterly-report"));
  for (const char* sub : {"source", "output", "preview", "logs"}) EXPECT_TRUE(fs::is_directory(a.dir / sub)) << sub;

  auto invoke = [](const std::string& name, const std::string& args) {
    return testing::run_program({testing::invoke_path(), name, args});
  };
  auto list = invoke("artifact_list", "{}");
  ASSERT_EQ(list.exit_code, 0) << list.err;
  const auto listed = Json::parse(Json::parse(list.out).get<std::string>());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], a.id);
  EXPECT_EQ(listed[0]["status"], "ready");

  auto manifest = invoke("artifact_get_manifest", args_id(a.id));
  ASSERT_EQ(manifest.exit_code, 0) << manifest.err;
  EXPECT_EQ(Json::parse(manifest.out).get<std::string>(), a.manifest_text);

  auto bytes = invoke("artifact_get_file_bytes", args_id(a.id));
  ASSERT_EQ(bytes.exit_code, 0);
  EXPECT_EQ(bytes_of(OrderedJson::parse(bytes.out)), "Quarterly report: sales grew");

  auto preview = invoke("artifact_get_preview_bytes", args_id(a.id));
  ASSERT_EQ(preview.exit_code, 0);
  EXPECT_EQ(bytes_of(OrderedJson::parse(preview.out)), read_file(a.preview));

  auto text = invoke("artifact_get_text", args_id(a.id));
  ASSERT_EQ(text.exit_code, 0);
  EXPECT_EQ(Json::parse(text.out), "Quarterly report: sales grew");

  auto model = invoke("artifact_get_source_model", args_id(a.id));
  ASSERT_EQ(model.exit_code, 0);
  EXPECT_EQ(Json::parse(model.out), read_file(a.source));

  auto missing = invoke("artifact_get_manifest", args_id("artifact-1"));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(Json::parse(missing.out), "artifact_not_found:artifact-1");

  // The picture itself, read back independently.
  unsigned w = 0, h = 0;
  const auto px = decode_png(a.preview, w, h);
  EXPECT_EQ(w, 420u);
  EXPECT_EQ(h, 594u);
  ASSERT_EQ(px, draw_preview("Quarterly report", "txt"));
}

TEST(Store, ManifestPointingOutsideIsBlockedEverywhere) {
  PrivateStore store;
  const Made a = make_artifact("Outside", "o.txt", "inside", "txt");
  const fs::path outside = store.dir() / "secret.txt";
  write_file(outside, "secret");
  auto manifest = Json::parse(read_file(a.dir / "artifact.json"));
  manifest["outputFiles"][0]["path"] = outside.string();
  manifest["previewFiles"][0]["path"] = outside.string();
  manifest["sourceFiles"][0]["path"] = outside.string();
  write_file(a.dir / "artifact.json", manifest.dump());

  const fs::path copy_dir = store.dir() / "copies";
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"artifact_get_file_bytes", args_id(a.id)},
      {"artifact_get_preview_bytes", args_id(a.id)},
      {"artifact_get_source_model", args_id(a.id)},
      {"artifact_get_text", args_id(a.id)},
      {"artifact_open", args_id(a.id)},
      {"artifact_open", OrderedJson{{"path", outside.string()}}.dump()},
      {"artifact_show_in_folder", args_id(a.id)},
      {"artifact_save_copy", OrderedJson{{"artifactId", a.id}, {"targetPath", (copy_dir / "x.txt").string()}}.dump()},
      {"artifact_copy_to", OrderedJson{{"artifactId", a.id}, {"targetDir", copy_dir.string()}}.dump()},
  };
  for (const auto& [name, args] : calls)
    EXPECT_EQ(error_line(call(name, args)), "blocked: path_outside_artifact_store") << name << " " << args;
  EXPECT_FALSE(fs::exists(copy_dir / "secret.txt"));
  EXPECT_FALSE(fs::exists(copy_dir / "x.txt"));

  // A sibling folder whose name only begins with the root's name is outside too.
  const fs::path sibling = store.root().parent_path() / "artifacts-old" / "f.txt";
  write_file(sibling, "x");
  EXPECT_EQ(error_line(call("artifact_open", OrderedJson{{"path", sibling.string()}}.dump())),
            "blocked: path_outside_artifact_store");
  // A link inside the store that leads out is judged by where it points.
  fs::create_symlink(outside, a.dir / "output" / "link.txt");
  EXPECT_EQ(error_line(call("artifact_open", OrderedJson{{"path", (a.dir / "output" / "link.txt").string()}}.dump())),
            "blocked: path_outside_artifact_store");
}

TEST(Store, LookupErrorsTable) {
  PrivateStore store;
  EXPECT_EQ(answer_of(call("artifact_list", "{}")), "[]");
  EXPECT_EQ(error_line(call("artifact_get_text", args_id("artifact-9"))), "artifact_not_found:artifact-9");
  EXPECT_EQ(error_line(call("artifact_open", OrderedJson{{"path", "/tmp"}}.dump())).rfind("artifact_root_missing: ", 0),
            0u);

  const Made a = make_artifact("Lookups", "l.txt", "x", "txt");
  auto put = [&](const std::string& id, const Json& extra) {
    Json m = {{"id", id}};
    m.update(extra);
    write_file(a.dir.parent_path() / (id + "-x") / "artifact.json", m.dump());
  };
  put("no-outputs", Json::object());
  put("empty-outputs", {{"outputFiles", Json::array()}, {"previewFiles", Json::array()}, {"sourceFiles", Json::array()}});
  put("no-path", {{"outputFiles", Json::array({Json{{"id", "f1"}}})}});
  put("xlsx", {{"outputFiles", Json::array({Json{{"path", (a.dir / "output" / "b.xlsx").string()}}})}});
  write_file(a.dir / "output" / "b.xlsx", "PK");
  put("gone", {{"outputFiles", Json::array({Json{{"path", (a.dir / "output" / "gone.txt").string()}}})}});

  struct Row {
    std::string name, args, line;
  };
  const std::vector<Row> rows = {
      {"artifact_get_file_bytes", args_id("no-outputs"), "manifest_missing_outputFiles"},
      {"artifact_get_preview_bytes", args_id("no-outputs"), "manifest_missing_previewFiles"},
      {"artifact_get_source_model", args_id("no-outputs"), "manifest_missing_sourceFiles"},
      {"artifact_get_file_bytes", args_id("empty-outputs"), "artifact_no_output_files"},
      {"artifact_get_preview_bytes", args_id("empty-outputs"), "artifact_no_preview_files"},
      {"artifact_get_source_model", args_id("empty-outputs"), "artifact_no_source_files"},
      {"artifact_get_file_bytes", R"({"artifactId":"empty-outputs","fileId":"f9"})", "artifact_file_not_found:f9"},
      {"artifact_get_file_bytes", args_id("no-path"), "artifact_file_path_missing"},
      {"artifact_get_text", args_id("xlsx"), "unsupported_extract_format:xlsx"},
      {"artifact_get_text", args_id("gone"),
       "artifact_path_missing:" + (a.dir / "output" / "gone.txt").string() + ": No such file or directory (os error 2)"},
      {"artifact_open", "{}", "path_or_artifact_id_required"},
      {"artifact_copy_to", R"({"targetDir":"/tmp/x"})", "artifact_id_or_from_path_required"},
  };
  for (const auto& r : rows) EXPECT_EQ(error_line(call(r.name, r.args)), r.line) << r.name << " " << r.args;

  // A file id picks its entry; only output entries are served.
  const Json manifest = Json::parse(a.manifest_text);
  const std::string out_id = manifest["outputFiles"][0]["id"];
  auto by_id = call("artifact_get_file_bytes", OrderedJson{{"artifactId", a.id}, {"fileId", out_id}}.dump());
  ASSERT_TRUE(by_id.ok) << error_line(by_id);
  EXPECT_EQ(bytes_of(answer_of(by_id)), "x");
}

TEST(Store, ListingScopesAndOddManifests) {
  PrivateStore store;
  const Made a = make_artifact("One", "1.txt", "1", "txt");
  const Made b = make_artifact("Two", "2.txt", "2", "txt");
  write_file(store.root() / "local" / "odd" / "artifact.json", "[1, 2]");
  write_file(store.root() / "local" / "bad" / "artifact.json", "{not json");
  write_file(store.root() / "local" / "latin" / "artifact.json", "\"\xE1\"");

  auto listed = [](const std::string& args) {
    auto out = call("artifact_list", args);
    if (!out.ok) throw std::runtime_error(error_line(out));
    return Json::parse(answer_of(out).get<std::string>());
  };
  EXPECT_EQ(listed("{}").size(), 3u);
  const std::string task = a.dir.parent_path().filename();
  const auto one = listed(OrderedJson{{"taskId", task}}.dump());
  ASSERT_GE(one.size(), 1u);
  EXPECT_EQ(one[0]["id"], a.id);
  for (const std::string args : {R"({"taskId":"local"})", R"({"workspaceId":"nowhere"})", R"({"taskId":"../.."})",
                                 R"({"workspaceId":null,"taskId":null})"})
    EXPECT_EQ(listed(args).size(), 3u) << args;
  bool saw_array = false;
  for (const auto& m : listed("{}")) saw_array = saw_array || m == Json::array({1, 2});
  EXPECT_TRUE(saw_array);

  // A link back up the tree is not walked twice.
  fs::create_directory_symlink(store.root(), store.root() / "local" / "loop");
  EXPECT_EQ(listed("{}").size(), 3u);
  EXPECT_TRUE(call("artifact_get_manifest", args_id(b.id)).ok);
}

TEST(Store, SameMillisecondNeverSharesFolderOrId) {
  PrivateStore store;
  auto fixed = [] { return std::uint64_t{1700000000000}; };
  auto first = create_artifact_dir_with_clock("Same", fixed);
  auto second = create_artifact_dir_with_clock("Same", fixed);
  auto third = create_artifact_dir_with_clock("Other title", fixed);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->id, "artifact-1700000000000");
  EXPECT_EQ(second->id, "artifact-1700000000001");
  EXPECT_EQ(third->id, "artifact-1700000000002");
  EXPECT_EQ(first->dir.parent_path().filename(), "task-1700000000000");
  EXPECT_NE(first->dir, second->dir);
  // The next millisecond's first artifact must not take an id that an earlier one moved on to.
  auto next = create_artifact_dir_with_clock("Next", [] { return std::uint64_t{1700000000001}; });
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, "artifact-1700000000003");
}

TEST(Store, NewestOfSixHundredIsFoundById) {
  PrivateStore store;
  std::string last_id;
  for (int i = 0; i < 600; ++i) {
    auto dir = create_artifact_dir("Bulk " + std::to_string(i));
    ASSERT_TRUE(dir);
    const fs::path out = dir->dir / "output" / "a.txt";
    write_file(out, "bulk " + std::to_string(i));
    Json entry = artifact_file_entry(out, "a.txt", "text/plain", "output");
    write_file(dir->dir / "artifact.json", write_artifact_manifest(dir->id, "Bulk", "txt", std::nullopt, Json::array(),
                                                                   Json::array({entry}), Json::array(), Json::object())
                                               .dump(2));
    last_id = dir->id;
  }
  auto listed = call("artifact_list", "{}");
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(Json::parse(answer_of(listed).get<std::string>()).size(), 500u);
  auto text = call("artifact_get_text", args_id(last_id));
  ASSERT_TRUE(text.ok) << error_line(text);
  EXPECT_EQ(answer_of(text), "bulk 599");
  const fs::path copies = store.dir() / "copies";
  auto copied = call("artifact_copy_to", OrderedJson{{"artifactId", last_id}, {"targetDir", copies.string()}}.dump());
  ASSERT_TRUE(copied.ok) << error_line(copied);
  EXPECT_EQ(read_file(copies / "a.txt"), "bulk 599");
}

TEST(Store, CopiesNeverOverwrite) {
  PrivateStore store;
  const Made a = make_artifact("Copy me", "report.txt", "artifact bytes", "txt");
  const fs::path existing = store.dir() / "existing.txt";
  write_file(existing, "keep me");
  EXPECT_EQ(error_line(call("artifact_save_copy",
                            OrderedJson{{"artifactId", a.id}, {"targetPath", existing.string()}}.dump())),
            "blocked: target_exists:" + existing.string());
  EXPECT_EQ(read_file(existing), "keep me");

  auto saved = call("artifact_save_copy", OrderedJson{{"artifactId", a.id}, {"targetPath", "~/new/dir/r.txt"}}.dump());
  ASSERT_TRUE(saved.ok) << error_line(saved);
  EXPECT_EQ(answer_of(saved), (store.home() / "new" / "dir" / "r.txt").string());
  EXPECT_EQ(read_file(store.home() / "new" / "dir" / "r.txt"), "artifact bytes");

  const fs::path target = store.dir() / "into";
  // A fromPath must name a file of the store: a stored file copies, any other is refused before anything is made.
  const fs::path stored = store.root() / "local" / "kept.txt";
  write_file(stored, "stored bytes");
  const std::string from = OrderedJson{{"fromPath", stored.string()}, {"targetDir", target.string()}}.dump();
  auto first = call("artifact_copy_to", from);
  ASSERT_TRUE(first.ok) << error_line(first);
  EXPECT_EQ(answer_of(first), "Copied " + stored.string() + " -> " + (target / "kept.txt").string());
  EXPECT_EQ(read_file(target / "kept.txt"), "stored bytes");
  EXPECT_EQ(error_line(call("artifact_copy_to", from)), "blocked: target_exists:" + (target / "kept.txt").string());

  auto by_id = call("artifact_copy_to", OrderedJson{{"artifactId", a.id}, {"targetDir", target.string()}}.dump());
  ASSERT_TRUE(by_id.ok) << error_line(by_id);
  EXPECT_EQ(answer_of(by_id), "Copied " + a.output.string() + " -> " + (target / "report.txt").string());

  const fs::path fresh = store.dir() / "fresh";
  EXPECT_EQ(error_line(call("artifact_copy_to",
                            OrderedJson{{"fromPath", existing.string()}, {"targetDir", fresh.string()}}.dump())),
            "blocked: path_outside_artifact_store");
  const std::string missing = (store.root() / "nope.txt").string();
  EXPECT_EQ(error_line(call("artifact_copy_to", OrderedJson{{"fromPath", missing}, {"targetDir", fresh.string()}}.dump())),
            "artifact_path_missing:" + missing + ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(error_line(call("artifact_copy_to", OrderedJson{{"fromPath", (store.root() / "local" / "..").string()},
                                                             {"targetDir", fresh.string()}}.dump())),
            "source_file_name_missing");
}

// A link inside the store that leads out of it is not followed: a manifest planted outside is neither listed
// nor found by id, and a stored file whose manifest entry names a device or FIFO is not copied.
TEST(Store, LinksOutOfTheStoreAndNonFilesAreRefused) {
  PrivateStore store;
  const Made a = make_artifact("Inside", "in.txt", "inside bytes", "txt");
  const fs::path planted = store.dir() / "planted";
  write_file(planted / "artifact.json",
             R"({"id":"artifact-planted","title":"Planted","outputFiles":[{"id":"f","path":"/etc/hostname"}]})");
  fs::create_directory_symlink(planted, store.root() / "local" / "linked");
  fs::create_symlink(planted / "artifact.json", a.dir.parent_path() / "artifact.json");

  const Json listed = Json::parse(answer_of(call("artifact_list", "{}")).get<std::string>());
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["id"], a.id);
  EXPECT_EQ(answer_of(call("artifact_list", R"({"workspaceId":"local","taskId":"linked"})")), "[]");
  EXPECT_EQ(error_line(call("artifact_get_manifest", R"({"artifactId":"artifact-planted"})")),
            "artifact_not_found:artifact-planted");

  const fs::path fifo = store.root() / "local" / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path target = store.dir() / "copies";
  EXPECT_EQ(error_line(call("artifact_copy_to", OrderedJson{{"fromPath", fifo.string()}, {"targetDir", target.string()}}.dump())),
            "artifact_copy_failed: not a regular file");
  EXPECT_FALSE(fs::exists(target / "pipe.txt"));
}

TEST(Store, VerifyRealPdfAndDocx) {
  PrivateStore store;
  const fs::path pdf = store.dir() / "invoice.pdf";
  write_file(pdf, test::make_pdf({"SZ\xC1MLA egy", "Fizetend\xF5 \xE1" "fa"}));
  const fs::path docx = store.dir() / "Report.DOCX";
  test::make_zip(docx, {{"[Content_Types].xml", "<Types/>"},
                        {"word/document.xml", test::word_paragraphs({"Quarterly report", "Sales &amp; costs"})},
                        {"word/header1.xml", "<w:hdr><w:p><w:t>Head text</w:t></w:p></w:hdr>"},
                        {"word/footer1.xml", "<w:ftr><w:p><w:t>Foot</w:t></w:p></w:ftr>"}});
  const fs::path empty = store.dir() / "empty.txt";
  write_file(empty, "");

  struct Row {
    std::string name;
    OrderedJson args;
    Json expected;
  };
  const std::vector<Row> rows = {
      {"pdf",
       {{"path", pdf.string()}, {"expectedText", {"Számla", "ÁFA", "missing", "  "}}, {"expectedKind", "pdf"}},
       {{"containsExpectedText", {"Számla", "ÁFA"}}, {"errors", Json::array()}, {"exists", true}, {"pageCount", 2},
        {"readable", true}, {"slideCount", nullptr}, {"warnings", Json::array()}, {"wordCount", 4}}},
      {"docx with wrong kind",
       {{"path", docx.string()}, {"expectedText", {"quarterly REPORT", "Foot"}}, {"expectedKind", "pdf"}},
       {{"containsExpectedText", {"quarterly REPORT", "Foot"}}, {"errors", Json::array()}, {"exists", true},
        {"pageCount", nullptr}, {"readable", true}, {"slideCount", nullptr},
        {"warnings", {"expected_kind_pdf_but_extension_is_docx"}}, {"wordCount", 8}}},
      {"missing",
       {{"path", (store.dir() / "none.pdf").string()}, {"expectedText", {"x"}}},
       {{"containsExpectedText", Json::array()}, {"errors", {"file_missing"}}, {"exists", false},
        {"pageCount", nullptr}, {"readable", false}, {"slideCount", nullptr}, {"warnings", Json::array()},
        {"wordCount", 0}}},
      {"empty",
       {{"path", empty.string()}, {"expectedText", Json::array()}, {"expectedKind", "txt"}},
       {{"containsExpectedText", Json::array()}, {"errors", {"file_empty"}}, {"exists", true}, {"pageCount", nullptr},
        {"readable", false}, {"slideCount", nullptr}, {"warnings", Json::array()}, {"wordCount", 0}}},
  };
  for (const auto& r : rows) {
    auto out = call("artifact_verify", r.args.dump());
    ASSERT_TRUE(out.ok) << r.name << ": " << error_line(out);
    const std::string text = answer_of(out).get<std::string>();
    EXPECT_EQ(Json::parse(text), r.expected) << r.name << "\n" << text;
    EXPECT_EQ(text, *pretty_json(r.expected)) << r.name;
  }
  // pdftotext agrees with the extracted words.
  auto independent = testing::run_program({"pdftotext", pdf.string(), "-"});
  EXPECT_NE(independent.out.find("SZÁMLA"), std::string::npos);
}

TEST(Store, PptxTextAndSlideCount) {
  PrivateStore store;
  const fs::path deck = store.dir() / "deck.pptx";
  test::make_zip(deck, {{"ppt/slides/slide1.xml", "<p:sld><a:t>One</a:t></p:sld>"},
                        {"ppt/slides/slide10.xml", "<p:sld><a:t>Ten</a:t></p:sld>"},
                        {"ppt/slides/_rels/slide1.xml.rels", "<Relationships>Rel</Relationships>"},
                        {"ppt/slides/slide2.xml", "<p:sld><a:t>Two</a:t></p:sld>"}});
  auto text = extract_artifact_text(deck.string());
  ASSERT_TRUE(text) << text.error().line;
  EXPECT_EQ(*text, "One\nTen\nTwo");
  EXPECT_EQ(pptx_slide_count(deck.string()), 3u);
  const fs::path fake = store.dir() / "fake.docx";
  write_file(fake, "plain text");
  auto err = extract_artifact_text(fake.string());
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().line.rfind("zip_open_failed: ", 0), 0u) << err.error().line;
  for (const std::string ext : {"htm", "json", ""}) {
    auto r = extract_artifact_text((store.dir() / ("f" + (ext.empty() ? "" : "." + ext))).string());
    EXPECT_EQ(r.error().line, "unsupported_extract_format:" + ext);
  }
}

}  // namespace
}  // namespace varnok::artifacts
