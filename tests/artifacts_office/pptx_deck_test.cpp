#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <unistd.h>

#include "artifacts/pptx/deck.hpp"
#include "fixture.hpp"

namespace varnok::artifacts::pptx {
namespace {
namespace fs = std::filesystem;
using office_test::entry_names;
using office_test::read_package;
using testing::TempDir;

std::vector<std::string> attribute_values(const std::string& xml, const char* element, const char* attribute) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml.c_str()));
  std::vector<std::string> out;
  for (auto node : doc.select_nodes((std::string("//") + element).c_str()))
    out.push_back(node.node().attribute(attribute).value());
  return out;
}

TEST(PptxDeck, ThreeSlidePackageIsCompleteAndOrdered) {
  TempDir tmp;
  const Json model{{"title", "Éves terv"},
                   {"slides", Json::array({Json{{"type", "title"}, {"title", "Nyitó"}},
                                           Json{{"type", "bullets"}, {"title", "Pontok"}, {"bullets", {"egy"}}},
                                           Json{{"type", "closing"}, {"title", "Vége"}}})}};
  const fs::path out = tmp / "deck.pptx";
  auto n = write_pptx_deck(out.string(), model);
  ASSERT_TRUE(n) << n.error().line;
  EXPECT_EQ(*n, 3u);

  const Json pkg = read_package(out);
  EXPECT_TRUE(pkg["xmlErrors"].empty()) << pkg["xmlErrors"].dump();
  EXPECT_EQ(entry_names(pkg),
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "ppt/_rels/presentation.xml.rels",
                                      "ppt/presentation.xml", "ppt/slides/slide1.xml", "ppt/slides/slide2.xml",
                                      "ppt/slides/slide3.xml"}));
  for (const auto& e : pkg["entries"]) {
    EXPECT_EQ(e["date"], Json::array({1980, 1, 1, 0, 0, 0})) << e["name"];
    EXPECT_TRUE(e["deflate"].get<bool>()) << e["name"];
  }
  const auto& t = pkg["texts"];
  EXPECT_EQ(attribute_values(t["ppt/presentation.xml"], "p:sldId", "id"), (std::vector<std::string>{"256", "257", "258"}));
  EXPECT_EQ(attribute_values(t["ppt/presentation.xml"], "p:sldId", "r:id"), (std::vector<std::string>{"rId1", "rId2", "rId3"}));
  EXPECT_EQ(attribute_values(t["ppt/presentation.xml"], "p:sldSz", "type"), (std::vector<std::string>{"screen16x9"}));
  const std::string rels = t["ppt/_rels/presentation.xml.rels"];
  EXPECT_EQ(rels.find('\n'), std::string::npos);
  EXPECT_EQ(attribute_values(rels, "Relationship", "Target"),
            (std::vector<std::string>{"slides/slide1.xml", "slides/slide2.xml", "slides/slide3.xml"}));
  EXPECT_EQ(attribute_values(t["_rels/.rels"], "Relationship", "Id"), (std::vector<std::string>{"rId1"}));
  EXPECT_EQ(attribute_values(t["_rels/.rels"], "Relationship", "Target"), (std::vector<std::string>{"ppt/presentation.xml"}));
  EXPECT_EQ(attribute_values(t["[Content_Types].xml"], "Override", "PartName"),
            (std::vector<std::string>{"/ppt/presentation.xml", "/ppt/slides/slide1.xml", "/ppt/slides/slide2.xml",
                                      "/ppt/slides/slide3.xml"}));
  const std::string slide2 = t["ppt/slides/slide2.xml"];
  EXPECT_TRUE(slide2.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<p:sld "));
  EXPECT_NE(slide2.find("2 / 3"), std::string::npos);
  EXPECT_NE(slide2.find("Éves terv"), std::string::npos);  // deck title in the footer
  EXPECT_NE(slide2.find("<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>"), std::string::npos);
}

TEST(PptxDeck, ModelsWithoutSlidesGetOneTitleSlide) {
  struct Row {
    const char* name;
    Json model;
    std::string title;
  };
  const std::vector<Row> rows = {
      {"no slides key", Json{{"title", "Cím"}}, "Cím"},
      {"slides not an array", Json{{"title", "Cím"}, {"slides", "x"}}, "Cím"},
      {"empty slides", Json{{"title", "Cím"}, {"slides", Json::array()}}, "Cím"},
      {"empty title stays empty", Json{{"title", ""}}, ""},
      {"title not a string", Json{{"title", 5}}, "Presentation"},
      {"model not an object", Json::array({1, 2}), "Presentation"},
  };
  TempDir tmp;
  for (const auto& row : rows) {
    const fs::path out = tmp / "one.pptx";
    auto n = write_pptx_deck(out.string(), row.model);
    ASSERT_TRUE(n) << row.name << ": " << n.error().line;
    EXPECT_EQ(*n, 1u) << row.name;
    const Json pkg = read_package(out);
    EXPECT_EQ(entry_names(pkg).size(), 5u) << row.name;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(pkg["texts"]["ppt/slides/slide1.xml"].get<std::string>().c_str()));
    // The title box is the fourth shape of a title slide (after the group, background and circle).
    const auto boxes = doc.select_nodes("//p:sp[p:nvSpPr/p:cNvPr/@name='t4']//a:t");
    ASSERT_EQ(boxes.size(), 1u) << row.name;
    EXPECT_EQ(std::string(boxes.first().node().text().get()), row.title) << row.name;
  }
}

TEST(PptxDeck, SevenSlidesCountSeven) {
  TempDir tmp;
  Json slides = Json::array();
  for (int i = 0; i < 7; ++i) slides.push_back(i % 2 ? Json("odd") : Json{{"type", "quote"}, {"quote", "q"}});
  auto n = write_pptx_deck((tmp / "seven.pptx").string(), Json{{"slides", slides}});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 7u);
  EXPECT_EQ(entry_names(read_package(tmp / "seven.pptx")).back(), "ppt/slides/slide7.xml");
}

TEST(PptxDeck, FolderErrorsAndReplacement) {
  TempDir tmp;
  const fs::path nested = tmp / "a" / "b" / "deck.pptx";
  ASSERT_TRUE(write_pptx_deck(nested.string(), Json::object()));
  EXPECT_TRUE(fs::is_regular_file(nested));

  testing::write_file(tmp / "plain", "x");
  auto blocked = write_pptx_deck((tmp / "plain" / "deck.pptx").string(), Json::object());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().line.starts_with("pptx_mkdir_failed: ")) << blocked.error().line;
  EXPECT_NE(blocked.error().line.find("(os error "), std::string::npos) << blocked.error().line;

  // A target that cannot be written keeps what it held.
  if (::geteuid() != 0) {
    const fs::path locked = tmp / "locked";
    fs::create_directories(locked);
    testing::write_file(locked / "deck.pptx", "old");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    auto denied = write_pptx_deck((locked / "deck.pptx").string(), Json::object());
    fs::permissions(locked, fs::perms::owner_all);
    ASSERT_FALSE(denied);
    EXPECT_TRUE(denied.error().line.starts_with("pptx_save_failed:" + (locked / "deck.pptx").string() + ": "))
        << denied.error().line;
    EXPECT_EQ(testing::read_file(locked / "deck.pptx"), "old");
  }
}

}  // namespace
}  // namespace varnok::artifacts::pptx
