/*
 * Checks the packages that the deck writer produces by reading them back with Python's zipfile and
 * querying their XML with pugixml, so reading does not rely on the writer's own code. One test
 * fixes exact entry names, order, dates and ids for a small deck, while another follows
 * relationships from the package root and compares what it reaches with what the archive holds.
 * The rest cover models without usable slides, the slide count, and failures to create a folder or
 * save a file. Each test writes into its own temporary folder.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "artifacts/pptx/deck.hpp"
#include "fixture.hpp"

namespace varnok::artifacts::pptx {
namespace {
namespace fs = std::filesystem;
using office_test::entry_names;
using office_test::read_package;
using testing::TempDir;

// Collects one attribute from each element of the given name. pugixml compares the prefixed name
// as plain text, so "p:sldId" needs no namespace setup and "Relationship" matches despite its
// default namespace. An element lacking the attribute adds an empty string, so the result has as
// many items as there are elements.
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
  // Comparing whole vectors fixes the order and rules out extra entries. The count is 4 leading
  // entries, 2 for each slide and 5 for master, layout and theme: 4 + 6 + 5 = 15.
  EXPECT_EQ(entry_names(pkg),
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "ppt/_rels/presentation.xml.rels",
                                      "ppt/presentation.xml", "ppt/slides/slide1.xml",
                                      "ppt/slides/_rels/slide1.xml.rels", "ppt/slides/slide2.xml",
                                      "ppt/slides/_rels/slide2.xml.rels", "ppt/slides/slide3.xml",
                                      "ppt/slides/_rels/slide3.xml.rels", "ppt/slideMasters/slideMaster1.xml",
                                      "ppt/slideMasters/_rels/slideMaster1.xml.rels",
                                      "ppt/slideLayouts/slideLayout1.xml",
                                      "ppt/slideLayouts/_rels/slideLayout1.xml.rels", "ppt/theme/theme1.xml"}));
  for (const auto& e : pkg["entries"]) {
    // 1980 is the first year a ZIP date can hold. Requiring this one date keeps the time of
    // writing out of the package.
    EXPECT_EQ(e["date"], Json::array({1980, 1, 1, 0, 0, 0})) << e["name"];
    EXPECT_TRUE(e["deflate"].get<bool>()) << e["name"];
  }
  const auto& t = pkg["texts"];
  // Slide ids and relationship ids are separate numberings: PresentationML allows slide ids from
  // 256 up, while the relationship ids here start at rId1.
  EXPECT_EQ(attribute_values(t["ppt/presentation.xml"], "p:sldId", "id"), (std::vector<std::string>{"256", "257", "258"}));
  EXPECT_EQ(attribute_values(t["ppt/presentation.xml"], "p:sldId", "r:id"), (std::vector<std::string>{"rId1", "rId2", "rId3"}));
  EXPECT_EQ(attribute_values(t["ppt/presentation.xml"], "p:sldSz", "type"), (std::vector<std::string>{"screen16x9"}));
  const std::string rels = t["ppt/_rels/presentation.xml.rels"];
  // The relationship part must be a single line, even after the XML declaration; slide parts,
  // checked below, do have a line break there.
  EXPECT_EQ(rels.find('\n'), std::string::npos);
  // Targets are relative to the folder of the presentation part, so they carry no "ppt/", unlike
  // the target in the package's own relationships.
  EXPECT_EQ(attribute_values(rels, "Relationship", "Target"),
            (std::vector<std::string>{"slides/slide1.xml", "slides/slide2.xml", "slides/slide3.xml",
                                      "slideMasters/slideMaster1.xml", "theme/theme1.xml"}));
  EXPECT_EQ(attribute_values(t["_rels/.rels"], "Relationship", "Id"), (std::vector<std::string>{"rId1"}));
  EXPECT_EQ(attribute_values(t["_rels/.rels"], "Relationship", "Target"), (std::vector<std::string>{"ppt/presentation.xml"}));
  // Content types name parts by absolute path, hence the leading slash that the archive's entry
  // names lack.
  EXPECT_EQ(attribute_values(t["[Content_Types].xml"], "Override", "PartName"),
            (std::vector<std::string>{"/ppt/presentation.xml", "/ppt/slides/slide1.xml", "/ppt/slides/slide2.xml",
                                      "/ppt/slides/slide3.xml", "/ppt/slideMasters/slideMaster1.xml",
                                      "/ppt/slideLayouts/slideLayout1.xml", "/ppt/theme/theme1.xml"}));
  const std::string slide2 = t["ppt/slides/slide2.xml"];
  // Compared as raw text, because a parser would accept other spellings of the declaration and the
  // line break.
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
  // The first three rows differ only in how slides are unusable. The others settle the title: a
  // string is kept even when empty, while a number, or a model that is not an object, gives
  // "Presentation".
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
    // The rows share one file name, so each write after the first must also replace an existing
    // deck.
    const fs::path out = tmp / "one.pptx";
    auto n = write_pptx_deck(out.string(), row.model);
    ASSERT_TRUE(n) << row.name << ": " << n.error().line;
    EXPECT_EQ(*n, 1u) << row.name;
    const Json pkg = read_package(out);
    // With one slide the count is 4 + 2 + 5 = 11 entries.
    EXPECT_EQ(entry_names(pkg).size(), 11u) << row.name;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(pkg["texts"]["ppt/slides/slide1.xml"].get<std::string>().c_str()));
    // The title box is the fourth shape of a title slide (after the group, background and circle).
    const auto boxes = doc.select_nodes("//p:sp[p:nvSpPr/p:cNvPr/@name='t4']//a:t");
    // Exactly one text run is required, so the row with the empty title needs a run that is
    // present but empty.
    ASSERT_EQ(boxes.size(), 1u) << row.name;
    EXPECT_EQ(std::string(boxes.first().node().text().get()), row.title) << row.name;
  }
}

// "a/b/c.xml" + "../d/e.xml" -> "a/d/e.xml"
std::string resolve_target(const std::string& part, const std::string& target) {
  std::vector<std::string> segments;
  // A part without a slash, including the empty name that stands for the package, has no folder,
  // and the target is then used as it is.
  std::string folder = part.substr(0, part.rfind('/') == std::string::npos ? 0 : part.rfind('/'));
  std::string path = folder.empty() ? target : folder + "/" + target;
  std::string segment;
  // Runs one step past the end so that the last segment is closed by the same code as the others.
  // For "ppt/slides/slide1.xml" and "../slideLayouts/slideLayout1.xml" the segments ppt and slides
  // are pushed, ".." removes slides, and the result is "ppt/slideLayouts/slideLayout1.xml".
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') {
      segment += path[i];
      continue;
    }
    if (segment == "..") {
      // A ".." above the package root is ignored instead of popping an empty vector.
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    segment.clear();
  }
  std::string out;
  for (const auto& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

// Relationships sit in a _rels folder beside their part: "ppt/slides/slide1.xml" gives
// "ppt/slides/_rels/slide1.xml.rels".
std::string rels_part_of(const std::string& part) {
  const auto slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash) + "/_rels/" + part.substr(slash + 1) + ".rels";
}

// What a presentation program insists on: every part reached from the package relationships, every
// relationship target present, each part with its content type, each slide on a layout of a master that
// has a theme, and the id lists pointing at those relationships.
TEST(PptxDeck, PackageIsClosedAndEverySlideHasALayout) {
  TempDir tmp;
  const fs::path out = tmp / "deck.pptx";
  ASSERT_TRUE(write_pptx_deck(out.string(), Json{{"slides", Json::array({Json{{"type", "title"}}, Json{{"type", "agenda"}}})}}));
  const Json pkg = read_package(out);
  ASSERT_TRUE(pkg["xmlErrors"].empty()) << pkg["xmlErrors"].dump();
  const Json& texts = pkg["texts"];
  // Both prefixes are split off so that the checks below can use short names such as "slideLayout"
  // or "theme+xml".
  const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string kType = "application/vnd.openxmlformats-officedocument.";

  // part -> (relationship id -> (type, resolved target))
  std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> rels;
  std::set<std::string> reached;
  // The empty name stands for the package itself, whose relationships are in "_rels/.rels".
  std::vector<std::string> queue = {""};
  while (!queue.empty()) {
    const std::string part = queue.back();
    queue.pop_back();
    const std::string rels_name = part.empty() ? "_rels/.rels" : rels_part_of(part);
    // A part without relationships, such as the theme, is a leaf of the walk.
    if (!texts.contains(rels_name)) continue;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(texts[rels_name].get<std::string>().c_str())) << rels_name;
    for (auto node : doc.select_nodes("//Relationship")) {
      const std::string type = node.node().attribute("Type").value();
      ASSERT_TRUE(type.starts_with(kRel)) << rels_name << ": " << type;
      const std::string target = resolve_target(part, node.node().attribute("Target").value());
      // A missing target is recorded and the walk goes on; it still enters reached, so the set
      // comparison below fails too.
      EXPECT_TRUE(texts.contains(target)) << rels_name << " points at missing " << target;
      rels[part][node.node().attribute("Id").value()] = {type.substr(kRel.size()), target};
      // Only a target seen for the first time is queued. Master and layout point at each other, so
      // without this the walk would not end.
      if (reached.insert(target).second) queue.push_back(target);
    }
  }
  std::set<std::string> parts;
  for (const auto& name : entry_names(pkg))
    if (!name.ends_with(".rels") && name != "[Content_Types].xml") parts.insert(name);
  // Equality catches both directions: a part in the archive that nothing points at, and a target
  // that the archive lacks. Relationship parts and the content type list are left out because they
  // are not relationship targets themselves.
  EXPECT_EQ(reached, parts);

  pugi::xml_document types;
  ASSERT_TRUE(types.load_string(texts["[Content_Types].xml"].get<std::string>().c_str()));
  const std::map<std::string, std::string> expected_types = {
      {"ppt/presentation.xml", "presentationml.presentation.main+xml"},
      {"ppt/slides/slide1.xml", "presentationml.slide+xml"},
      {"ppt/slides/slide2.xml", "presentationml.slide+xml"},
      {"ppt/slideMasters/slideMaster1.xml", "presentationml.slideMaster+xml"},
      {"ppt/slideLayouts/slideLayout1.xml", "presentationml.slideLayout+xml"},
      {"ppt/theme/theme1.xml", "theme+xml"}};
  for (const auto& part : parts) {
    const auto node = types.select_node(("//Override[@PartName='/" + part + "']").c_str());
    ASSERT_TRUE(node) << part << " has no content type";
    // Must come before the lookup with at(), which throws for an unknown key. A new kind of part
    // therefore needs a row in expected_types.
    ASSERT_TRUE(expected_types.contains(part)) << part;
    EXPECT_EQ(std::string(node.node().attribute("ContentType").value()), kType + expected_types.at(part)) << part;
  }

  // Returns the targets in the text order of their ids. The expected lists below hold one item
  // each, so they also demand exactly one relationship of that type.
  auto targets_of_type = [&](const std::string& part, const std::string& type) {
    std::vector<std::string> out;
    for (const auto& [id, rel] : rels[part])
      if (rel.first == type) out.push_back(rel.second);
    return out;
  };
  const std::vector<std::string> layout = {"ppt/slideLayouts/slideLayout1.xml"};
  const std::vector<std::string> master = {"ppt/slideMasters/slideMaster1.xml"};
  const std::vector<std::string> theme = {"ppt/theme/theme1.xml"};
  EXPECT_EQ(targets_of_type("ppt/slides/slide1.xml", "slideLayout"), layout);
  EXPECT_EQ(targets_of_type("ppt/slides/slide2.xml", "slideLayout"), layout);
  EXPECT_EQ(targets_of_type(layout[0], "slideMaster"), master);
  EXPECT_EQ(targets_of_type(master[0], "slideLayout"), layout);
  EXPECT_EQ(targets_of_type(master[0], "theme"), theme);
  EXPECT_EQ(targets_of_type("ppt/presentation.xml", "slideMaster"), master);
  EXPECT_EQ(targets_of_type("ppt/presentation.xml", "theme"), theme);

  // The id lists name the relationships of the right kind, with master and layout ids from 2^31 up.
  pugi::xml_document presentation, master_doc;
  ASSERT_TRUE(presentation.load_string(texts["ppt/presentation.xml"].get<std::string>().c_str()));
  ASSERT_TRUE(master_doc.load_string(texts[master[0]].get<std::string>().c_str()));
  const auto master_id = presentation.select_node("//p:sldMasterIdLst/p:sldMasterId").node();
  // Looking up an unknown id with [] yields an empty pair, so a dangling r:id shows up as an empty
  // type and fails the comparison.
  EXPECT_EQ(rels["ppt/presentation.xml"][master_id.attribute("r:id").value()].first, "slideMaster");
  const auto layout_id = master_doc.select_node("//p:sldLayoutIdLst/p:sldLayoutId").node();
  EXPECT_EQ(rels[master[0]][layout_id.attribute("r:id").value()].first, "slideLayout");
  // 2147483648 is 2^31, which does not fit a signed 32-bit integer, hence as_ullong. The layout id
  // must be larger than the master id, which also keeps the two from being equal.
  EXPECT_GE(master_id.attribute("id").as_ullong(), 2147483648ull);
  EXPECT_GT(layout_id.attribute("id").as_ullong(), master_id.attribute("id").as_ullong());
  EXPECT_TRUE(master_doc.select_node("//p:clrMap"));
  EXPECT_TRUE(presentation.select_node("//p:notesSz"));
  for (const auto& sld : presentation.select_nodes("//p:sldIdLst/p:sldId"))
    EXPECT_EQ(rels["ppt/presentation.xml"][sld.node().attribute("r:id").value()].first, "slide");

  // A theme needs all twelve scheme colours and three entries in each format list.
  pugi::xml_document theme_doc;
  ASSERT_TRUE(theme_doc.load_string(texts[theme[0]].get<std::string>().c_str()));
  // Counts the direct children whatever their names, so it checks the number of colours, not which
  // ones they are.
  EXPECT_EQ(theme_doc.select_nodes("//a:clrScheme/*").size(), 12u);
  for (const char* list : {"fillStyleLst", "lnStyleLst", "effectStyleLst", "bgFillStyleLst"})
    EXPECT_EQ(theme_doc.select_nodes((std::string("//a:fmtScheme/a:") + list + "/*").c_str()).size(), 3u) << list;
}

TEST(PptxDeck, SevenSlidesCountSeven) {
  TempDir tmp;
  Json slides = Json::array();
  // Even positions hold quote slides and odd ones a bare string, 4 + 3 = 7. An entry that is not
  // an object must still take up a slide and be counted.
  for (int i = 0; i < 7; ++i) slides.push_back(i % 2 ? Json("odd") : Json{{"type", "quote"}, {"quote", "q"}});
  auto n = write_pptx_deck((tmp / "seven.pptx").string(), Json{{"slides", slides}});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 7u);
  const auto names = entry_names(read_package(tmp / "seven.pptx"));
  EXPECT_NE(std::find(names.begin(), names.end(), "ppt/slides/slide7.xml"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "ppt/slides/slide8.xml"), names.end());
}

TEST(PptxDeck, FolderErrorsAndReplacement) {
  TempDir tmp;
  // Neither "a" nor "b" exists yet, so the writer has to create the whole chain of folders.
  const fs::path nested = tmp / "a" / "b" / "deck.pptx";
  ASSERT_TRUE(write_pptx_deck(nested.string(), Json::object()));
  EXPECT_TRUE(fs::is_regular_file(nested));

  // A regular file stands where a folder is needed, so creating the folder fails for every user,
  // root included.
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
    // The folder can still be listed and entered, but no entry in it can be created, renamed or
    // removed. These bits do not govern writing into a file that already exists, so the expected
    // failure depends on the writer needing to change the folder itself.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    auto denied = write_pptx_deck((locked / "deck.pptx").string(), Json::object());
    // Restored before the assertions, because a failing ASSERT leaves the test at once and the
    // file could not be removed from a locked folder.
    fs::permissions(locked, fs::perms::owner_all);
    ASSERT_FALSE(denied);
    // The message holds the full target path between the error code and the detail.
    EXPECT_TRUE(denied.error().line.starts_with("pptx_save_failed:" + (locked / "deck.pptx").string() + ": "))
        << denied.error().line;
    EXPECT_EQ(testing::read_file(locked / "deck.pptx"), "old");
  }
}

}  // namespace
}  // namespace varnok::artifacts::pptx
