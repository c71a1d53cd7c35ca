// Text of Word and PowerPoint files made by other programs (tests/fixtures/documents, with the scripts that
// made them), and the reading rules on small parts.
#include <gtest/gtest.h>

#include "artifacts/text_extract.hpp"
#include "commands/documents/bounded.hpp"
#include "commands/documents/extract.hpp"
#include "documents/fixtures.hpp"
#include "support/support.hpp"

namespace varnok::fs {
namespace {

namespace fx = fixtures;
using testing::TempDir;

// Joins the lines with one newline between neighbours and none at the end, so {"Dia 1", "Dia 2"}
// gives "Dia 1\nDia 2". The separator depends on the result being non-empty, not on the index, so
// an empty first line would vanish without leaving a newline.
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

// Runs the extraction command on one file with the path passed as JSON. A failure comes back as
// text starting with "ERR ", so the comparison in the caller prints the error line and the
// remaining rows still run.
std::string extract_command(const std::string& path) {
  const auto outcome = testing::call("document_extract_text", Json{{"path", path}}.dump());
  if (!outcome.ok) return "ERR " + testing::error_line(outcome);
  // The answer has to be a JSON string; taking it out as one removes the JSON escaping, so
  // newlines compare as real characters.
  return testing::answer_of(outcome).get<std::string>();
}

// Every word of the producer's text, none more, in reading order: one line per part (body, notes, headers and
// footers; slides in deck order).
TEST(PeerFiles, TextAsTheDocumentReads) {
  struct Row {
    const char* file;
    std::vector<std::string> lines;
  };
  // The two pptxgenjs rows expect the same three texts in different orders, which ties the result
  // to the deck order. The eleven-slide deck tells counting order from alphabetical order, where
  // 10 and 11 would come before 2.
  const std::vector<Row> rows = {
      {"libreoffice.docx",
       {"A Félkövér szó egyben marad. Lábjegyzet után folytatás. Szövegdoboz előtt. Doboz tartalma Szövegdoboz után. "
        "Javított mondat. Beszúrt friss szó. Bal Jobb Előtte utána, sor törés.",
        "Ez a lábjegyzet szövege.", "Fejléc szöveg", "oldal 1"}},
      {"python_docx.docx",
       {"Negyedéves jelentés A Félkövér szó és a szépséges végződés egyben marad. Régió Összeg Észak 42 Vége.",
        "Fejléc"}},
      {"pandoc.docx",
       {"Jelentés A Félkövér és dőlt szavak egyben maradnak. Régió Összeg Észak 42 Első sor második sor.",
        "A lábjegyzet szövege."}},
      {"libreoffice_deck.pptx",
       {"Dia 1", "Dia 2", "Dia 3", "Dia 4", "Dia 5", "Dia 6", "Dia 7", "Dia 8", "Dia 9", "Dia 10", "Dia 11"}},
      {"pptxgenjs.pptx", {"A Félkövér szó egyben marad.", "Második dia Régió Összeg Észak 42", "Harmadik dia"}},
      {"pptxgenjs_reordered.pptx", {"Harmadik dia", "A Félkövér szó egyben marad.", "Második dia Régió Összeg Észak 42"}},
  };
  for (const auto& r : rows) {
    // Built from the source directory, so the test does not depend on the directory it is started
    // in.
    const std::string path = (testing::source_dir() / "tests/fixtures/documents" / r.file).string();
    const std::string expected = joined_lines(r.lines);
    // The command and the artifact reader below are held to the same expected text, so a change
    // that affects just one of them shows up here.
    EXPECT_EQ(extract_command(path), expected) << r.file;
    auto artifact = artifacts::extract_artifact_text(path);
    EXPECT_EQ(artifact ? *artifact : "ERR " + artifact.error().line, expected) << r.file;
  }
}

// Hands XML fragments straight to the reader with no archive around them. The fragments declare no
// namespaces, so the w:, a:, p: and mc: prefixes have to be recognised as written.
TEST(PeerFiles, ReadingRulesOfOnePart) {
  struct Row {
    const char* name;
    std::string xml;
    std::string expected;
  };
  // Opening and closing of a plain text run. Rows that need run properties or field marks spell
  // out the tags themselves.
  const std::string r = "<w:r><w:t>", e = "</w:t></w:r>";
  // In the nested field row, "IF ", the inner field with its result 1, and the comparison all
  // precede the outer separate mark, so they belong to the instruction; only "egy" follows it. The
  // last field there ends without a separate mark and adds nothing. References are decoded once:
  // &amp;lt; becomes the text &lt; and not <. The fragment that is not well-formed gives "Hel lo"
  // because each stripped tag leaves a gap, whereas adjoining runs in good XML join as in
  // "Félkövér".
  const std::vector<Row> rows = {
      {"runs inside a word", "<w:p>" + r + "Fél" + e + "<w:r><w:rPr><w:b/></w:rPr><w:t>kövér" + e + "</w:p>", "Félkövér"},
      {"paragraph, tab, break and cell boundaries",
       "<w:body><w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t></w:r></w:p><w:p>" + r + "d" + e +
           "</w:p><w:tbl><w:tr><w:tc><w:p>" + r + "x" + e + "</w:p></w:tc><w:tc><w:p>" + r + "y" + e +
           "</w:p></w:tc></w:tr></w:tbl></w:body>",
       "a b c d x y"},
      {"tracked changes applied",
       "<w:p>" + r + "Javított " + e + "<w:del><w:r><w:delText>kitörölt </w:delText></w:r></w:del><w:ins>" + r +
           "új " + e + "</w:ins>" + r + "mondat." + e + "</w:p>",
       "Javított új mondat."},
      {"a deleted paragraph mark joins the paragraphs",
       "<w:body><w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr>" + r + "Egy" + e + "</w:p><w:p>" + r + "kettő" + e +
           "</w:p></w:body>",
       "Egykettő"},
      {"moved text read where it went",
       "<w:p><w:moveFrom>" + r + "régi" + e + "</w:moveFrom>" + r + "itt " + e + "<w:moveTo>" + r + "új" + e +
           "</w:moveTo></w:p>",
       "itt új"},
      {"field results, not codes",
       "<w:p>" + r + "oldal " + e + "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>"
           "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + r + "3" + e +
           "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>" + r + " / " + e + "<w:fldSimple w:instr=\"NUMPAGES\">" + r + "9" + e +
           "</w:fldSimple></w:p>",
       "oldal 3 / 9"},
      {"a field with no result gives nothing, nor does one nested in an instruction",
       "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>IF </w:instrText></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
       "<w:r><w:t> = 1 \"egy\"</w:t></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>egy</w:t></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
       "<w:r><w:instrText> NUMPAGES </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
       "egy"},
      {"one branch of an alternative",
       "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><wp:posOffset>635</wp:posOffset><w:t>Doboz</w:t>"
       "</mc:Choice><mc:Fallback><w:t>Doboz</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>",
       "Doboz"},
      {"the fallback when there is no choice",
       "<mc:AlternateContent><mc:Fallback><w:t>csak ez</w:t></mc:Fallback></mc:AlternateContent>", "csak ez"},
      {"separator notes left out",
       "<w:footnotes><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p>" + r + "--" + e + "</w:p></w:footnote>"
           "<w:footnote w:id=\"1\"><w:p>" + r + "Jegyzet" + e + "</w:p></w:footnote></w:footnotes>",
       "Jegyzet"},
      {"references decoded as XML reads them", "<w:t>&amp;lt; &#65;&#x42; 1 &gt; 0 1 > 0 &quot;</w:t>", "&lt; AB 1 > 0 1 > 0 \""},
      {"non-breaking hyphen", "<w:p>" + r + "e" + e + "<w:r><w:noBreakHyphen/></w:r>" + r + "mail" + e + "</w:p>", "e-mail"},
      {"slide text and field",
       "<p:txBody><a:p><a:r><a:t>Fél</a:t></a:r><a:r><a:t>kövér</a:t></a:r></a:p><a:p><a:fld type=\"slidenum\"><a:t>3</a:t>"
       "</a:fld></a:p></p:txBody>",
       "Félkövér 3"},
      // Parts that are not well-formed are read by markup stripping; a document type is never expanded.
      {"not well-formed", "<w:p><w:t>Hel</w:t><w:t>lo</w:p>", "Hel lo"},
      {"document type", "<!DOCTYPE x [<!ENTITY a 'boom'>]><x><w:t>&a;</w:t></x>", "] &a;"},
  };
  for (const auto& row : rows) EXPECT_EQ(office_xml_text(row.xml), row.expected) << row.name;
}

TEST(PeerFiles, DeckOrderFromTheSlideList) {
  TempDir tmp;
  const std::string listed = (tmp / "listed.pptx").string(), unlisted = (tmp / "unlisted.pptx").string();
  // The list names rId3, then rId2, then rId9, against the numbering of the slide parts. The
  // master has a relationship id too, but sits in its own list and must not be read as a slide.
  const std::string presentation =
      "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldMasterIdLst><p:sldMasterId id=\"1\" r:id=\"rId1\"/>"
      "</p:sldMasterIdLst><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId3\"/><p:sldId id=\"257\" r:id=\"rId2\"/>"
      "<p:sldId id=\"258\" r:id=\"rId9\"/></p:sldIdLst></p:presentation>";
  // The targets cover two ways of naming a part: rId2 starts from the archive root, while rId3 is
  // relative to ppt/ and resolves to ppt/slides/slide2.xml once "." and ".." are worked out. rId9
  // is external, so it leads to no part in the archive.
  const std::string rels =
      "<Relationships><Relationship Id=\"rId1\" Target=\"slideMasters/slideMaster1.xml\"/>"
      "<Relationship Id=\"rId2\" Target=\"/ppt/slides/slide1.xml\"/><Relationship Id=\"rId3\" Target=\"./slides/../slides/slide2.xml\"/>"
      "<Relationship Id=\"rId9\" Target=\"https://example.invalid/slide3.xml\" TargetMode=\"External\"/></Relationships>";
  // slide3.xml is stored but no internal relationship points to it, so its text must stay out, as
  // must the master's.
  fx::python_zip(listed, {{"ppt/presentation.xml", presentation},
                          {"ppt/_rels/presentation.xml.rels", rels},
                          {"ppt/slideMasters/slideMaster1.xml", "<a:t>Master</a:t>"},
                          {"ppt/slides/slide1.xml", "<a:t>One</a:t>"},
                          {"ppt/slides/slide2.xml", "<a:t>Two</a:t>"},
                          {"ppt/slides/slide3.xml", "<a:t>Not in the deck</a:t>"}});
  // Without the relationships the list tells nothing, and the slide parts are taken in archive order.
  fx::python_zip(unlisted, {{"ppt/presentation.xml", presentation},
                            {"ppt/slides/slide2.xml", "<a:t>Two</a:t>"},
                            {"ppt/slides/slide1.xml", "<a:t>One</a:t>"}});
  // rId3 leads to slide2.xml and rId2 to slide1.xml, hence "Two" first; archive order would have
  // put "One" first. A failed extraction shows as "?".
  EXPECT_EQ(extract_pptx_text(listed).value_or("?"), "Two\nOne");
  // Here slide2.xml was stored before slide1.xml, so sorting by part name would give "One" first
  // and fail.
  EXPECT_EQ(extract_pptx_text(unlisted).value_or("?"), "Two\nOne");
}

}  // namespace
}  // namespace varnok::fs
