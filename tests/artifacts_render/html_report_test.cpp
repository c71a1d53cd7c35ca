/*
 * Checks the HTML that the report renderer produces from a JSON model, at three levels: whole
 * pages, single blocks and the escaping helpers. Page tests look for fragments that must or must
 * not occur, because a full page also carries a long stylesheet. Block tests compare the complete
 * output, so any change in markup shows up. Many rows feed wrong types, missing keys or hostile
 * text, and so fix the fallback for each: a default, an empty element or no output at all. Image
 * tests write real files, since the renderer embeds their bytes in the page.
 */
#include "artifacts/html_report.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace varnok::artifacts {
namespace {

// One page case: the model is rendered with the profile, then each text in present must occur in
// the page and none of those in absent may.
struct PageRow {
  std::string name;
  std::string model;
  // No value and an empty value differ: without one the body class is "modern-light-report", while
  // an empty string gives an empty class.
  std::optional<std::string> profile;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

TEST(HtmlReport, Pages) {
  // This is a bare member without the outer braces, so rows can join it with other keys such as
  // "toc". The first heading has no level and still counts as level 1, which makes three.
  const std::string three_h1 =
      R"("sections":[{"type":"heading","text":"A"},{"type":"heading","level":1,"text":"B"},)"
      R"({"type":"heading","level":1,"text":"C"}])";
  // The contents list appears when "toc" is true or when there are three level-1 headings, unless
  // "toc" is false; two level-1 and three level-2 headings are not enough. A level of 7 is drawn
  // as h3 and left out of the list, 0 is drawn as h1 but listed as lvl0, and the text "2" counts
  // as level 1. A language other than exactly "hu" here, even "HU", gives an English page, while a
  // missing one gives Hungarian.
  const std::vector<PageRow> rows = {
      {"empty model",
       "{}",
       std::nullopt,
       {"<html lang=\"hu\">", "<title>Artifact</title>", "<h1 class=\"doc-title\">Artifact</h1>",
        "--primary:#1F2937; --accent:#EE7E3A; --text:#17202A; --muted:#6B7280; --surface:#FFFFFF; "
        "--bg:#F6F7F9;",
        "<body class=\"modern-light-report\"><main><h1 "
        "class=\"doc-title\">Artifact</h1></main></body></html>"},
       {"<div class=\"subtitle\"", "<div class=\"toc\"", "<header", "<footer"}},
      {"english",
       R"({"language":"en-GB","toc":true})",
       std::nullopt,
       {"<html lang=\"en\">", "<h2>Contents</h2><ul></ul></div><div class=\"page-break\"></div>"},
       {}},
      {"upper-case HU is English",
       R"({"language":"HU","toc":true})",
       std::nullopt,
       {"lang=\"en\"", "Contents"},
       {}},
      {"h is English", R"({"language":"h"})", std::nullopt, {"lang=\"en\""}, {}},
      {"three level-1 headings give contents",
       "{" + three_h1 + "}",
       std::nullopt,
       {"<div class=\"toc\"><h2>Tartalomjegyzék</h2><ul><li class=\"lvl1\">A</li><li class=\"lvl1\">B</li>"
        "<li class=\"lvl1\">C</li></ul></div><div class=\"page-break\"></div><h1>A</h1>"},
       {}},
      {"toc false hides them",
       R"({"toc":false,)" + three_h1 + "}",
       std::nullopt,
       {"<h1>C</h1>"},
       {"class=\"toc\""}},
      {"two level-1 and level-2 headings give none",
       R"({"sections":[{"type":"heading","text":"A"},{"type":"heading","text":"B"},)"
       R"({"type":"heading","level":2,"text":"c"},{"type":"heading","level":2,"text":"d"},)"
       R"({"type":"heading","level":2,"text":"e"}]})",
       std::nullopt,
       {"<h2>e</h2>"},
       {"class=\"toc\""}},
      {"levels: 7 is h3 and unlisted, 0 is h1 listed as lvl0, text level is h1",
       R"({"toc":true,"sections":[{"type":"heading","level":7,"text":"Seven"},{"type":"heading","level":0,"text":"Zero"},)"
       R"({"type":"heading","level":"2","text":"Str"},{"type":"heading","level":2,"text":7}]})",
       std::nullopt,
       {"<ul><li class=\"lvl0\">Zero</li><li class=\"lvl1\">Str</li></ul>", "<h3>Seven</h3>", "<h1>Zero</h1>",
        "<h1>Str</h1>", "<h2></h2>"},
       {"lvl7"}},
      {"cover first hides doc title, contents come before it",
       R"({"title":"T","subtitle":"S","toc":true,"sections":[{"type":"cover","kicker":"K","title":"CT","summary":"Sum"}]})",
       std::nullopt,
       {"<div class=\"page-break\"></div><section class=\"cover\"><div class=\"kicker\">K</div>"
        "<h1 class=\"cover-title\">CT</h1><p>Sum</p></section>",
        "<title>T</title>"},
       {"<h1 class=\"doc-title\"", "<div class=\"subtitle\">S</div>"}},
      {"empty subtitle is written",
       R"({"subtitle":""})",
       std::nullopt,
       {"<div class=\"subtitle\"></div>"},
       {}},
      {"head and foot lines",
       R"({"header":"Head <1>","footer":"Foot"})",
       std::nullopt,
       {"<main><header class=\"run-head\">Head &lt;1&gt;</header><h1 class=\"doc-title\">",
        "</h1><footer class=\"run-foot\">Foot</footer></main>"},
       {}},
      {"empty header writes nothing", R"({"header":""})", std::nullopt, {}, {"<header"}},
      {"brand colours",
       R"({"brand":{"primary":"1E40AF","accent":"navy","text":"orange","mutedText":"#abc","surface":7}})",
       std::nullopt,
       {"--primary:1E40AF; --accent:#EE7E3A; --text:orange; --muted:#abc; --surface:#FFFFFF;"},
       {"navy"}},
      {"rules carry resolved colours, which LibreOffice's import keeps",
       "{}",
       std::nullopt,
       {"th { background: #1F2937; color: #FFFFFF;", "h1, h2, h3 { color: #1F2937;", "a { color: #EE7E3A; }",
        "body { font-family: \"Segoe UI\", \"Noto Sans\", Arial, sans-serif; color: #17202A; background: #F6F7F9;"},
       {"var(--"}},
      {"a brand primary reaches the table header",
       R"({"brand":{"primary":"#0A3D62","surface":"#FAFAFA"}})",
       std::nullopt,
       {"--primary:#0A3D62;", "th { background: #0A3D62;", ".callout { border-left: 4px solid #0A3D62;",
        "main { max-width: 760px; margin: 0 auto; background: #FAFAFA;"},
       {"var(--"}},
      {"brand colour that would break out of the stylesheet",
       R"({"brand":{"primary":"#fff;}</style><script>x()</script>","accent":"a;b{}c"}})",
       std::nullopt,
       {"--primary:#1F2937; --accent:#EE7E3A;"},
       {"<script>", "a;b{}c"}},
      {"empty profile", "{}", std::string(), {"<body class=\"\">"}, {}},
      {"profile is escaped",
       "{}",
       std::string("x\"><script>"),
       {"<body class=\"x&quot;&gt;&lt;script&gt;\">"},
       {"<script>"}},
      {"title escaped",
       R"({"title":"A & \"B\" <c>"})",
       std::nullopt,
       {"<title>A &amp; &quot;B&quot; &lt;c&gt;</title>"},
       {}},
  };
  // Brand colours are checked one by one, so a refused value falls back to its default without
  // touching the others: in the row with "navy" the accent becomes #EE7E3A while the primary stays
  // 1E40AF. The colours are also written straight into the rules, and "var(--" must not appear,
  // because LibreOffice's import would lose them.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The model is parsed anew for each row, so no case can affect another.
    const std::string page = render_html_document(Json::parse(row.model), row.profile);
    // The doctype must be the very first text of the page, with nothing before it, whatever the
    // model holds.
    EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"")) << page.substr(0, 40);
    for (const auto& s : row.present)
      EXPECT_NE(page.find(s), std::string::npos) << s << "\n--- in ---\n" << page;
    for (const auto& s : row.absent) EXPECT_EQ(page.find(s), std::string::npos) << s;
  }
}

TEST(HtmlReport, StylesheetHasEveryRuleOnItsOwnLine) {
  const std::string page = render_html_document(Json::object(), std::nullopt);
  // Seven is the length of "<style>", so the cut starts with the line break right after the tag.
  const auto begin = page.find("<style>") + 7;
  const std::string css = page.substr(begin, page.find("</style>") - begin);
  ASSERT_TRUE(css.starts_with("\n:root {"));
  // The text both starts and ends with a line break, so 44 breaks enclose 43 lines. Adding,
  // removing or joining lines in the stylesheet changes this number, and it must then be updated
  // here.
  EXPECT_EQ(std::count(css.begin(), css.end(), '\n'), 44);
  EXPECT_TRUE(css.ends_with(".page-break { page-break-after: always; }\n"));
}

// One block case: expected is the entire output for the block, and an empty text means that the
// block leaves nothing in the page.
struct BlockRow {
  std::string name;
  std::string block;
  std::string expected;
};

TEST(HtmlReport, Blocks) {
  // The shared model holds the awkward cases that the rows point to: a table with an empty id, two
  // tables with the same id, a row that is not an array, an asset without a path and an asset
  // whose file does not exist.
  const Json model = Json::parse(R"({
    "tables":[{"id":"","title":"Empty id"},
              {"id":"t1","title":"Sales","columns":["Q","Sum",3],"rows":[["a",12],"bad",[]],"totalRow":["Total"]},
              {"id":"t1","title":"Second"}],
    "assets":[{"id":"nopath"},{"id":"gone","path":"/nonexistent/x.png"}]})");
  // Values of the wrong type are not converted. In table t1 the column 3 and the cell 12 become
  // empty cells, and the row "bad" becomes an empty row, as does []. The one-cell total row is not
  // padded to three columns. The first table with a matching id wins, and a missing tableId is
  // looked up as the empty id. In text runs, underline must be true and not 1, and a script link
  // turns into a plain span despite its leading space and mixed case.
  const std::vector<BlockRow> rows = {
      {"paragraph text", R"({"type":"paragraph","text":"a<b"})", "<p>a&lt;b</p>"},
      {"empty runs win over text", R"({"type":"paragraph","runs":[],"text":"x"})", "<p></p>"},
      {"run styles and link",
       R"({"type":"paragraph","runs":[{"text":"a<b","bold":true,"link":"x?y=1&z=2"},{"text":"i","italic":true,"underline":1}]})",
       "<p><a href=\"x?y=1&amp;z=2\" style=\"font-weight:700;\">a&lt;b</a><span "
       "style=\"font-style:italic;\">i</span></p>"},
      {"run colour and underline",
       R"({"type":"paragraph","runs":[{"text":"c","underline":true,"color":"#c00"}]})",
       "<p><span style=\"text-decoration:underline;color:#c00;\">c</span></p>"},
      {"script link is not a link",
       R"j({"type":"paragraph","runs":[{"text":"go","link":" JavaScript:alert(1)"},{"text":"m","link":"mailto:a@b.hu"}]})j",
       "<p><span style=\"\">go</span><a href=\"mailto:a@b.hu\" style=\"\">m</a></p>"},
      {"colour that adds declarations is dropped",
       R"j({"type":"paragraph","runs":[{"text":"c","color":"red;background:url(http://x)"}]})j",
       "<p><span style=\"\">c</span></p>"},
      {"list of strings and nested ordered list",
       R"({"type":"list","ordered":true,"items":["s",{"text":"a","children":[{"text":"b"}]},{"text":"c","children":[]}]})",
       "<ol><li></li><li>a<ol><li>b</li></ol></li><li>c</li></ol>"},
      {"list without items", R"({"type":"list","items":"x"})", "<ul></ul>"},
      {"callout warning without title", R"({"type":"callout","tone":"warning","text":"Careful"})",
       "<div class=\"callout warning\">Careful</div>"},
      {"callout default tone with title", R"({"type":"callout","title":"Note","text":"t"})",
       "<div class=\"callout info\"><strong>Note</strong> t</div>"},
      {"callout tone escaped", R"({"type":"callout","tone":"x\" onclick=\"y","text":""})",
       "<div class=\"callout x&quot; onclick=&quot;y\"></div>"},
      {"metrics", R"({"type":"metrics","items":[{"value":42,"label":"Revenue"}]})",
       "<div class=\"metrics\"><div class=\"metric\"><div class=\"metric-value\"></div><div "
       "class=\"metric-label\">"
       "Revenue</div><div class=\"metric-note\"></div></div></div>"},
      {"metrics without items", R"({"type":"metrics"})", "<div class=\"metrics\"></div>"},
      {"table: first match, non-string cells empty, rows not padded", R"({"type":"table","tableId":"t1"})",
       "<h3>Sales</h3><table><thead><tr><th>Q</th><th>Sum</th><th></th></tr></thead><tbody><tr><td>a</"
       "td><td></td>"
       "</tr><tr></tr><tr></tr></tbody><tfoot><tr><td>Total</td></tr></tfoot></table>"},
      {"table without id finds the empty id", R"({"type":"table"})",
       "<h3>Empty id</h3><table><thead><tr></tr></thead><tbody></tbody></table>"},
      {"unknown table", R"({"type":"table","tableId":"zz"})", ""},
      {"image without path or file",
       R"({"type":"two_column","left":[{"type":"image","assetId":"nopath"}],"right":[{"type":"image","assetId":"gone","caption":"c"}]})",
       "<div class=\"two-col\"><div></div><div></div></div>"},
      {"two columns with a side not an array",
       R"({"type":"two_column","left":[{"type":"divider"},{"type":"page_break"}],"right":{}})",
       "<div class=\"two-col\"><div><hr/><div class=\"page-break\"></div></div><div></div></div>"},
      {"unknown or missing type", R"({"type":"Heading","text":"x"})", ""},
      {"type not a string", R"({"type":1})", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Exact equality also proves that nothing extra is added around the block, such as a wrapper
    // or a line break.
    EXPECT_EQ(render_report_block(Json::parse(row.block), model), row.expected);
  }
}

TEST(HtmlReport, ImagesAreEmbeddedOnlyWhenTheyAreImages) {
  testing::TempDir dir;
  const std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string("rest");
  // The upper-case extension is deliberate: the picture must still be embedded as image/jpeg.
  testing::write_file(dir / "photo.JPG", jpeg);
  // The name says PNG but the content is plain text, so a check of the extension alone would put
  // the file's content into the page.
  testing::write_file(dir / "secret.png", "not an image at all");
  testing::write_file(dir / "real.gif", "GIF89a....");
  // In this initializer syntax a list made up of name and value pairs becomes an object, and other
  // lists become arrays. The extra pair of braces around each asset keeps it an object inside the
  // array.
  const Json model = {{"assets",
                       {{{"id", "p"}, {"path", (dir / "photo.JPG").string()}},
                        {{"id", "s"}, {"path", (dir / "secret.png").string()}},
                        {{"id", "g"}, {"path", (dir / "real.gif").string()}}}}};
  // The eight bytes FF D8 FF E0 and "rest" encode to twelve base64 characters with one "=" at the
  // end. The caption is escaped like any other text.
  EXPECT_EQ(
      render_report_block({{"type", "image"}, {"assetId", "p"}, {"caption", "A<"}}, model),
      "<figure><img src=\"data:image/jpeg;base64,/9j/4HJlc3Q=\"/><figcaption>A&lt;</figcaption></figure>");
  // An empty caption adds no figcaption element, the same as a missing one.
  EXPECT_EQ(render_report_block({{"type", "image"}, {"assetId", "g"}, {"caption", ""}}, model),
            "<figure><img src=\"data:image/gif;base64,R0lGODlhLi4uLg==\"/></figure>");
  // A file that is not an image never reaches the page; only the caption stays.
  EXPECT_EQ(render_report_block({{"type", "image"}, {"assetId", "s"}, {"caption", "Chart"}}, model),
            "<figure><figcaption>Chart</figcaption></figure>");
  // With neither a usable image nor a caption the whole figure is dropped, so no empty frame is
  // left in the report.
  EXPECT_EQ(render_report_block({{"type", "image"}, {"assetId", "s"}}, model), "");
}

TEST(HtmlReport, Escape) {
  // An ampersand that already starts an entity is escaped again, so "&lt;" shows up as typed. It
  // must be handled before or together with the other characters, or the "&" of a fresh "&lt;"
  // would be escaped a second time. The single quote stays as it is.
  EXPECT_EQ(html_escape("&lt; <a href=\"x\">'"), "&amp;lt; &lt;a href=&quot;x&quot;&gt;'");
  EXPECT_EQ(html_figcaption("a&b"), "<figcaption>a&amp;b</figcaption>");
}

}  // namespace
}  // namespace varnok::artifacts
