/*
 * Renders slides from JSON with render_slide_xml, parses the XML back and compares positions,
 * colours and texts with fixed numbers. Tests call draw, which passes the rendered XML to
 * parse_shapes and returns Shape records in document order; texts and names reduce that list for
 * comparison. A name starting with t marks a text shape, so the helpers filter on that letter.
 * Indexes such as shapes[2] rely on drawing order, and adding a shape to a layout shifts them.
 * Lengths are EMU, 914400 to the inch.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "artifacts/pptx/layouts.hpp"

namespace varnok::artifacts::pptx {
namespace {

// What is absent from the XML stays an empty string, 0 or false, because pugixml answers lookups
// on missing nodes with empty values. Sizes are hundredths of a point: 1700 is 17 pt.
struct Shape {
  std::string name;  // "s2", "t4"
  std::string preset;
  long long x = 0, y = 0, cx = 0, cy = 0;
  std::string fill, outline;
  std::string text, color, anchor, align;
  int size = 0;
  bool bold = false;
};

// The fragment is wrapped in one root so there is a single node to search under. pugixml does not
// resolve namespaces, so elements are found by their literal prefixed names.
std::vector<Shape> parse_shapes(const std::string& shapes_xml) {
  const std::string doc = R"(<root xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
                          R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main">)" +
                          shapes_xml + "</root>";
  pugi::xml_document xml;
  const auto parsed = xml.load_string(doc.c_str());
  if (!parsed) throw std::runtime_error(std::string("slide XML does not parse: ") + parsed.description());
  std::vector<Shape> out;
  for (auto sp : xml.child("root").children("p:sp")) {
    Shape s;
    s.name = sp.child("p:nvSpPr").child("p:cNvPr").attribute("name").value();
    // The part after the first letter must equal the shape id, as in "s12" with id 12. An empty
    // name makes substr throw and ends the test.
    EXPECT_EQ(s.name.substr(1), sp.child("p:nvSpPr").child("p:cNvPr").attribute("id").value());
    auto pr = sp.child("p:spPr");
    s.preset = pr.child("a:prstGeom").attribute("prst").value();
    s.x = pr.child("a:xfrm").child("a:off").attribute("x").as_llong();
    s.y = pr.child("a:xfrm").child("a:off").attribute("y").as_llong();
    s.cx = pr.child("a:xfrm").child("a:ext").attribute("cx").as_llong();
    s.cy = pr.child("a:xfrm").child("a:ext").attribute("cy").as_llong();
    // The fill is a direct child of the shape properties, while the outline colour is nested in
    // a:ln; reading both from one path would mix them up.
    s.fill = pr.child("a:solidFill").child("a:srgbClr").attribute("val").value();
    s.outline = pr.child("a:ln").child("a:solidFill").child("a:srgbClr").attribute("val").value();
    auto body = sp.child("p:txBody");
    s.anchor = body.child("a:bodyPr").attribute("anchor").value();
    // Only the first paragraph and its first run are read, so text split over several runs would
    // show up here as its first part.
    auto p = body.child("a:p");
    s.align = p.child("a:pPr").attribute("algn").value();
    auto r = p.child("a:r");
    s.text = r.child("a:t").text().get();
    s.size = r.child("a:rPr").attribute("sz").as_int();
    s.bold = std::string(r.child("a:rPr").attribute("b").value()) == "1";
    s.color = r.child("a:rPr").child("a:solidFill").child("a:srgbClr").attribute("val").value();
    out.push_back(s);
  }
  return out;
}

// The index counts from zero, so the defaults give the page label "1 / 1". The model title "Deck"
// is what content layouts show in their footer.
std::vector<Shape> draw(const Json& slide, std::size_t index = 0, std::size_t count = 1,
                        const Json& model = Json{{"title", "Deck"}}) {
  return parse_shapes(render_slide_xml(model, slide, index, count));
}

// Empty texts are kept, so a missing title still takes position 0.
std::vector<std::string> texts(const std::vector<Shape>& shapes) {
  std::vector<std::string> out;
  for (const auto& s : shapes)
    if (s.name[0] == 't') out.push_back(s.text);
  return out;
}

std::vector<std::string> names(const std::vector<Shape>& shapes) {
  std::vector<std::string> out;
  for (const auto& s : shapes) out.push_back(s.name);
  return out;
}

TEST(SlideLayouts, TitleSlideDrawsEachShapeInPlace) {
  const auto shapes = draw(Json{{"kicker", "árvíztűrő straße"}, {"title", "Negyedéves jelentés"}, {"subtitle", "Q3"}});
  // Ids start at 2 and one counter serves both kinds of shape, which is why s3 is followed by t4.
  ASSERT_EQ(names(shapes), (std::vector<std::string>{"s2", "s3", "t4", "t5", "s6", "t7", "t8"}));
  EXPECT_EQ(shapes[0].preset, "rect");
  EXPECT_EQ(shapes[0].cx, 12192000);
  EXPECT_EQ(shapes[0].cy, 6858000);
  EXPECT_EQ(shapes[0].fill, "0B0E14");
  EXPECT_EQ(shapes[1].preset, "ellipse");
  EXPECT_EQ(shapes[1].y, -600000);
  // Upper-casing has to work on Unicode text and may lengthen it: ß becomes SS.
  EXPECT_EQ(shapes[2].text, "ÁRVÍZTŰRŐ STRASSE");
  EXPECT_EQ(shapes[2].size, 1700);
  EXPECT_TRUE(shapes[2].bold);
  EXPECT_EQ(shapes[2].color, "F4A261");
  EXPECT_EQ(shapes[3].text, "Negyedéves jelentés");
  EXPECT_EQ(shapes[3].size, 5400);
  EXPECT_EQ(shapes[5].size, 2200);
  EXPECT_FALSE(shapes[5].bold);
  EXPECT_EQ(shapes[5].color, "A6AEBD");
  // Short footer: page number only, lower down.
  EXPECT_EQ(shapes[6].text, "1 / 1");
  EXPECT_EQ(shapes[6].y, 6398000);
  EXPECT_EQ(shapes[6].align, "r");
}

TEST(SlideLayouts, SlidesWithoutUsableTypeFallBack) {
  // Longer than the title limit of 90 characters, so the result is 89 letters plus the ellipsis.
  const std::string long_title(100, 'x');
  struct Row {
    const char* name;
    Json slide;
    std::vector<std::string> texts;
  };
  // "Deck" in the expected texts tells the two fallbacks apart. A missing or non-string type gives
  // the title slide without it; an unrecognised string gives a content slide with title and
  // footer, and its bullets or kicker are not drawn.
  const std::vector<Row> rows = {
      {"no type is a title slide", Json{{"title", "T"}}, {"T", "1 / 1"}},
      {"numeric type is a title slide", Json{{"type", 3}, {"title", "T"}}, {"T", "1 / 1"}},
      {"bare string slide", Json("just text"), {"", "1 / 1"}},
      {"type differs in case", Json{{"type", "Bullets"}, {"title", long_title}, {"bullets", {"a"}}},
       {std::string(89, 'x') + "\u2026", "Deck", "1 / 1"}},
      {"unknown type", Json{{"type", "chart"}, {"title", "T"}, {"kicker", "k"}}, {"T", "Deck", "1 / 1"}},
  };
  for (const auto& row : rows) EXPECT_EQ(texts(draw(row.slide)), row.texts) << row.name;
}

TEST(SlideLayouts, ListsTakeTheirFirstTextElements) {
  const auto bullets = draw(Json{{"type", "bullets"}, {"title", "B"}, {"bullets", Json::array({"one", 5, "two"})}});
  EXPECT_EQ(texts(bullets), (std::vector<std::string>{"B", "one", "two", "Deck", "1 / 1"}));
  // The number 5 is skipped without using up a row: "two" gets the second dot, 3330000 - 2770000 =
  // 560000 below the first.
  std::vector<long long> dots;
  for (const auto& s : bullets)
    if (s.preset == "ellipse") dots.push_back(s.y);
  EXPECT_EQ(dots, (std::vector<long long>{2770000, 3330000}));

  const auto seven = draw(Json{{"type", "bullets"}, {"bullets", {"1", "2", "3", "4", "5", "6", "7"}}});
  // One empty title, six bullets and two footer texts make 9; the seventh bullet is dropped.
  EXPECT_EQ(texts(seven).size(), 1 + 6 + 2u);

  // Numbering counts only the items drawn, so "Plan" is 2 although null stood between.
  const auto agenda = draw(Json{{"type", "agenda"}, {"items", Json::array({"Intro", nullptr, "Plan"})}});
  EXPECT_EQ(texts(agenda), (std::vector<std::string>{"", "1", "Intro", "2", "Plan", "Deck", "1 / 1"}));
  EXPECT_EQ(agenda[7].anchor, "ctr");  // the second badge number
  EXPECT_EQ(agenda[7].y, 2770000 + 620000);
  EXPECT_EQ(agenda[7].color, "0B0E14");
}

TEST(SlideLayouts, CardsShareTheContentWidth) {
  // The number 7 still gets a card, unlike non-string entries in a bullet list.
  const auto shapes = draw(Json{{"type", "cards"}, {"cards", Json::array({Json{{"title", "A"}}, 7, Json{{"body", "c"}}})}});
  std::vector<std::pair<long long, long long>> cards;
  for (const auto& s : shapes)
    if (s.preset == "roundRect" && s.outline == "2A2F3A") cards.emplace_back(s.x, s.cx);
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].first, 760000);
  EXPECT_EQ(cards[1].first - (cards[0].first + cards[0].second), 260000);
  EXPECT_EQ(cards[0].second, cards[2].second);
  // Equal widths with gaps of 260000 give (10672000 - 2 * 260000) / 3 = 3384000 per card, so the
  // last one ends exactly at 11432000.
  EXPECT_EQ(cards[2].first + cards[2].second, 760000 + 10672000);

  const auto none = draw(Json{{"type", "cards"}, {"title", "Empty"}, {"cards", Json::array()}});
  EXPECT_EQ(names(none), (std::vector<std::string>{"s2", "t3", "s4", "s5", "t6", "t7"}));
  EXPECT_EQ(none[3].y, 6298000);  // the footer rule
}

TEST(SlideLayouts, ProcessArrowsSitBetweenSteps) {
  auto arrows = [](const Json& steps) {
    std::vector<long long> xs;
    for (const auto& s : draw(Json{{"type", "process"}, {"steps", steps}}))
      if (s.text == "\u2192") xs.push_back(s.x);
    return xs;
  };
  const Json four = Json::array({Json::object(), Json::object(), Json::object(), Json::object()});
  // Three gaps of 360000 leave 9592000 for four steps, so w is 2398000. An arrow starts where its
  // step ends: 3158000, 5916000 and 8674000. The last step has none, hence no arrow for a single
  // step.
  const long long w = (10672000 - 3 * 360000) / 4;
  EXPECT_EQ(arrows(four), (std::vector<long long>{760000 + w, 760000 + 2 * w + 360000, 760000 + 3 * w + 720000}));
  EXPECT_TRUE(arrows(Json::array({Json{{"title", "only"}}})).empty());
  EXPECT_EQ(texts(draw(Json{{"type", "process"}, {"steps", four}}))[1], "01");
}

TEST(SlideLayouts, ComparisonDrawsTabsBandsAndCells) {
  // Cells past the last column are dropped, a row that is not an array is skipped, and a short row
  // draws just the cells it has.
  const auto shapes = draw(Json{{"type", "comparison"},
                                {"columns", {"Szempont", "A", "B"}},
                                {"rows", Json::array({Json::array({"r1", "x", "y", "beyond"}), "not a row",
                                                      Json::array({"only"})})}});
  int tabs = 0, bands = 0;
  std::vector<std::string> cells;
  for (const auto& s : shapes) {
    if (s.preset == "roundRect" && s.fill == "F4A261") ++tabs;
    if (s.preset == "rect" && s.fill == "171A21") {
      ++bands;
      // The band is one row height of 560000 below the first row, which puts it on the second
      // drawn row.
      EXPECT_EQ(s.y, 3400000 + 560000);
    }
    // This height range starts below the column headings and stops at the footer rule, so only
    // table cells are collected.
    if (s.name[0] == 't' && s.y >= 3530000 && s.y < 6298000) cells.push_back(s.text);
  }
  EXPECT_EQ(tabs, 2);
  EXPECT_EQ(bands, 1);
  EXPECT_EQ(cells, (std::vector<std::string>{"r1", "x", "y", "only"}));
  for (const auto& s : shapes) {
    if (s.text == "Szempont") {
      EXPECT_EQ(s.color, "F7EFE3");
    } else if (s.text == "A") {
      EXPECT_EQ(s.color, "0B0E14");
    } else if (s.text == "r1") {
      EXPECT_TRUE(s.bold);
    } else if (s.text == "x") {
      EXPECT_EQ(s.color, "A6AEBD");
    }
  }
}

TEST(SlideLayouts, TimelineColumnsAndLabels) {
  const auto shapes = draw(Json{{"type", "timeline"},
                                {"steps", Json::array({Json{{"label", "első negyed"}, {"title", "T1"}}, Json{{"title", "T2"}},
                                                       Json{{"title", "T3"}}})}});
  // Integer division gives 3557333. The line spans two columns, from the first dot's left edge to
  // the last one's.
  const long long w = 10672000 / 3;
  bool line = false;
  std::vector<long long> dots;
  for (const auto& s : shapes) {
    if (s.preset == "rect" && s.y == 3090000) {
      line = true;
      EXPECT_EQ(s.cx, 2 * w);
    }
    if (s.preset == "ellipse") dots.push_back(s.x);
  }
  EXPECT_TRUE(line);
  EXPECT_EQ(dots, (std::vector<long long>{760000, 760000 + w, 760000 + 2 * w}));
  EXPECT_EQ(texts(shapes)[1], "ELSŐ NEGYED");
}

TEST(SlideLayouts, SectionMarkersAndPageNumbers) {
  // The default marker is index + 1 padded to two digits, so index 2 gives "03" while index 99
  // gives "100" uncut.
  EXPECT_EQ(texts(draw(Json{{"type", "section"}}, 2, 8))[0], "03");
  EXPECT_EQ(texts(draw(Json{{"type", "section"}}, 99, 120))[0], "100");
  const std::string marker(30, 'i');
  EXPECT_EQ(texts(draw(Json{{"type", "section"}, {"marker", "iv. " + marker}}))[0], "iv. " + marker);

  // The page number is drawn last, so back() finds it. Content slides place it at 6358000, title
  // and closing slides 40000 lower.
  const auto content = draw(Json{{"type", "bullets"}}, 2, 8);
  EXPECT_EQ(content.back().text, "3 / 8");
  EXPECT_EQ(content.back().y, 6358000);
  const auto closing = draw(Json{{"type", "closing"}, {"title", "Köszönjük"}, {"cta", "Írjon nekünk"}}, 7, 8);
  EXPECT_EQ(closing.back().text, "8 / 8");
  EXPECT_EQ(closing.back().y, 6398000);
  EXPECT_EQ(texts(closing), (std::vector<std::string>{"Köszönjük", "Írjon nekünk", "8 / 8"}));
  for (const auto& s : closing)
    if (s.name[0] == 't' && s.text != "8 / 8") {
      EXPECT_EQ(s.align, "ctr");
    }
}

TEST(SlideLayouts, QuoteAndMetrics) {
  const auto quote = draw(Json{{"type", "quote"}, {"quote", "Q"}, {"author", std::string(70, 'a')}});
  EXPECT_EQ(texts(quote)[0], "\u201C");
  // The author is cut to 60 characters, ellipsis included, before the dash and space are put in
  // front.
  EXPECT_EQ(texts(quote)[2], "\u2014 " + std::string(59, 'a') + "\u2026");
  // Without an author no empty text is drawn: quote mark, quote and two footer texts remain.
  EXPECT_EQ(texts(draw(Json{{"type", "quote"}, {"quote", "Q"}})).size(), 2 + 2u);

  const auto metrics = draw(Json{{"type", "metrics"}, {"items", Json::array({Json{{"value", "1 234 567 890 Ft"}, {"label", "Bevétel"}}})}});
  // Values are limited to 12 characters: 11 kept plus the ellipsis.
  EXPECT_EQ(texts(metrics)[1], "1 234 567 8\u2026");
  EXPECT_EQ(metrics[4].size, 4400);
}

TEST(SlideLayouts, TextIsEscapedAndCutByCharacters) {
  // Checked on the raw XML because parsing would undo the escaping. An "&amp;" in the input is
  // literal text, so its ampersand is escaped again.
  const std::string xml = render_slide_xml(Json::object(), Json{{"title", "a<b>&amp; \"q\" 'x'"}}, 0, 1);
  EXPECT_NE(xml.find("a&lt;b&gt;&amp;amp; \"q\" 'x'"), std::string::npos);
  // Characters XML cannot carry would make the slide unreadable; they are dropped.
  EXPECT_EQ(texts(draw(Json{{"title", std::string("a\x01") + "b\x1f" + "c\td"}}))[0], "abc\td");

  struct Row {
    std::string in;
    std::size_t max;
    std::string out;
  };
  // The limit counts characters, not bytes, and includes the ellipsis: "árvíztűrő" is 13 bytes but
  // fits in 9, and a limit of 5 keeps four letters.
  const std::vector<Row> rows = {
      {std::string(80, 'x'), 80, std::string(80, 'x')},
      {std::string(81, 'x'), 80, std::string(79, 'x') + "\u2026"},
      {"árvíztűrő", 9, "árvíztűrő"},
      {"árvíztűrő", 5, "árví\u2026"},
      {"", 3, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(truncate_chars(r.in, r.max), r.out) << r.in;
}

TEST(SlideLayouts, ThemeColours) {
  struct Row {
    Json theme;
    std::string expected;
  };
  // '#', blanks and colons are dropped, then the first six hex digits are taken in upper case.
  // With fewer than six, a non-string value or a theme that is not an object, the default accent
  // remains; "#fff" is not expanded.
  const std::vector<Row> rows = {
      {Json{{"accent", "#a1b2c3"}}, "A1B2C3"},
      {Json{{"accent", "  ##12:34:56  "}}, "123456"},
      {Json{{"accent", "abcdef1"}}, "ABCDEF"},
      {Json{{"accent", "abcde"}}, "F4A261"},
      {Json{{"accent", "#fff"}}, "F4A261"},
      {Json{{"accent", "orange"}}, "F4A261"},
      {Json{{"accent", 0xF4A261}}, "F4A261"},
      {Json("#000000"), "F4A261"},
  };
  for (const auto& r : rows) {
    const Json model{{"theme", r.theme}};
    const auto shapes = draw(Json{{"kicker", "k"}}, 0, 1, model);
    EXPECT_EQ(shapes[2].color, r.expected) << r.theme.dump();
  }
  const auto themed = draw(Json{{"type", "cards"}, {"cards", Json::array({Json::object()})}}, 0, 1,
                           Json{{"theme", {{"background", "ffffff"}, {"border", "#010203"}, {"surfaceAlt", "0a0b0c"}}}});
  EXPECT_EQ(themed[0].fill, "FFFFFF");
  EXPECT_EQ(themed[3].outline, "010203");
  EXPECT_EQ(themed[4].fill, "0A0B0C");
}

}  // namespace
}  // namespace varnok::artifacts::pptx
