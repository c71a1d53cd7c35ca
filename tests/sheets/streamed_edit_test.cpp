// Writes into existing workbooks stream the written sheet and copy every other part still compressed; the
// result must be what editing the whole document gives.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "commands/sheets/edit.hpp"
#include "commands/sheets/xlsx_write.hpp"
#include "support/sheets.hpp"

using namespace sheets_support;
using namespace varnok::sheets;
using varnok::testing::read_file;
using varnok::testing::TempDir;

namespace {

// Only the opening tag: the sheets built on it append their own content and closing tag. The
// refusal test leaves the closing tag out to get a sheet that is cut short.
const char* const kMain = R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";

// A package with the sheet "Data" (the given XML), a second sheet, shared strings, two cell formats (the second
// bold), a stored binary part and a text part deflated harder than the writer deflates.
void make_book(const fs::path& path, const std::string& data_xml, const std::string& other_xml = "") {
  // An empty third argument puts the default second sheet in, whose A1 holds 9; the append test
  // reads that 9 back. The blob goes in through its own ZipInfo because it has to be stored, so
  // that copying is tried on stored and deflated entries alike. Level 9 makes it likely that a
  // part deflated anew shows up by its size.
  python(R"(
import sys, zipfile, zlib
path, data, other = sys.argv[1], sys.argv[2], sys.argv[3]
other = other or '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1"><v>9</v></c></row></sheetData></worksheet>'
main = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
ct = 'application/vnd.openxmlformats-officedocument.spreadsheetml.'
z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=9)
z.writestr('[Content_Types].xml', '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="' + ct + 'sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="' + ct + 'worksheet+xml"/><Override PartName="/xl/worksheets/sheet2.xml" ContentType="' + ct + 'worksheet+xml"/><Override PartName="/xl/styles.xml" ContentType="' + ct + 'styles+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="' + ct + 'sharedStrings+xml"/></Types>')
z.writestr('_rels/.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="' + rel + '/officeDocument" Target="xl/workbook.xml"/></Relationships>')
z.writestr('xl/workbook.xml', '<workbook xmlns="' + main + '" xmlns:r="' + rel + '"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/><sheet name="Other" sheetId="2" r:id="rId2"/></sheets></workbook>')
z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="' + rel + '/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="' + rel + '/worksheet" Target="worksheets/sheet2.xml"/><Relationship Id="rId3" Type="' + rel + '/styles" Target="styles.xml"/><Relationship Id="rId4" Type="' + rel + '/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
z.writestr('xl/styles.xml', '<styleSheet xmlns="' + main + '"><fonts count="2"><font><sz val="11"/></font><font><b/><sz val="11"/></font></fonts><fills count="1"><fill><patternFill patternType="none"/></fill></fills><borders count="1"><border/></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs></styleSheet>')
z.writestr('xl/sharedStrings.xml', '<sst xmlns="' + main + '" count="1" uniqueCount="1"><si><t>shared</t></si></sst>')
z.writestr('xl/worksheets/sheet1.xml', data)
z.writestr('xl/worksheets/sheet2.xml', other)
z.writestr('docProps/notes.txt', 'notes ' * 400)
z.writestr(zipfile.ZipInfo('xl/media/blob.bin'), bytes(range(256)) * 20, zipfile.ZIP_STORED)
z.close()
)",
         {path.string(), data_xml, other_xml});
}

// A part as pugixml reads it again, so that two files compare by their documents, not their spelling.
std::string part_document(const fs::path& path, const std::string& part) {
  // Opening the result with EditWorkbook also proves that the written package can be opened again.
  // A failure returns an empty string; two failures would compare equal, but the EXPECT lines have
  // failed the test by then.
  auto wb = EditWorkbook::open(path.string());
  EXPECT_TRUE(wb) << wb.error().line;
  if (!wb) return {};
  auto bytes = (*wb)->part_bytes(part);
  EXPECT_TRUE(bytes) << part;
  if (!bytes) return {};
  // The default parse options skip the declaration, comments and text that is only whitespace, so
  // indentation between elements is no difference. The order of elements and attributes still is.
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_buffer(bytes->data(), bytes->size())) << part;
  std::ostringstream out;
  // format_raw adds no indentation or line breaks, and format_no_declaration keeps pugixml from
  // putting a declaration of its own in front.
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

// One write, applied by both writers. A null list is left out of the command's arguments and
// skipped by the other writer. `changed` is spelled just as Python prints a sorted list, since it
// is compared as text.
struct Write {
  std::string start;
  Json rows;    // list of lists of texts, or null
  Json cells;   // list of {ref, value}, or null
  std::string changed;  // the parts whose stored bytes change
};

// What editing the whole document gives: every row's texts, then every single cell, in their order. `dropped`
// tells whether the formula results were dropped, as the command drops them when the write reaches a formula.
void write_whole_document(const fs::path& path, const Write& w, bool& dropped) {
  // ASSERT macros return from the function they stand in, which must be void, so the result comes
  // back through `dropped`. Such a return does not end the calling test; it goes on to its
  // comparisons.
  auto wb = EditWorkbook::open(path.string());
  ASSERT_TRUE(wb) << wb.error().line;
  // Columns and rows count from 1, so an empty start is A1 and "C1020" is column 3, row 1020. The
  // references are dereferenced unchecked, so every case has to use valid ones.
  CellAddress start = w.start.empty() ? CellAddress{1, 1} : *parse_cell_ref(w.start);
  std::vector<SheetArea> written;
  if (w.rows.is_array())
    for (std::size_t i = 0; i < w.rows.size(); ++i)
      for (std::size_t j = 0; j < w.rows[i].size(); ++j) {
        // Rows may differ in length, and an empty one writes nothing. From A8, the third row's
        // second value (i = 2, j = 1) lands in B10, while the empty second row leaves row 9 alone.
        const std::uint32_t col = start.col + static_cast<std::uint32_t>(j), row = start.row + static_cast<std::uint32_t>(i);
        written.push_back({"Data", {col, row, col, row}});
      }
  if (w.cells.is_array())
    for (const auto& c : w.cells) written.push_back({"Data", *parse_range(c["ref"].get<std::string>())});
  // In the dumped JSON a text that begins with an equals sign shows as a quote followed by that
  // sign. A null list dumps as `null` and never matches.
  const bool formula_written =
      w.rows.dump().find("\"=") != std::string::npos || w.cells.dump().find("\"=") != std::string::npos;
  // This is asked before any cell is set, so it is the workbook's existing formulas that are
  // checked against the areas about to be written. A newly written formula settles the answer
  // without that check.
  dropped = formula_written || ((*wb)->has_formulas() && write_needs_recalculation(**wb, written));
  auto* sheet = (*wb)->sheet("Data");
  ASSERT_NE(sheet, nullptr);
  // The order is part of the result: a later value replaces an earlier one in the same cell, as
  // with A4, which one case sets three times and which ends with the text "t".
  if (w.rows.is_array())
    for (std::size_t i = 0; i < w.rows.size(); ++i)
      for (std::size_t j = 0; j < w.rows[i].size(); ++j)
        set_cell_from_text(*sheet, start.col + static_cast<std::uint32_t>(j), start.row + static_cast<std::uint32_t>(i),
                           w.rows[i][j].get<std::string>());
  if (w.cells.is_array())
    for (const auto& c : w.cells) {
      auto a = parse_cell_ref(c["ref"].get<std::string>());
      set_cell_from_text(*sheet, a->col, a->row, c["value"].get<std::string>());
    }
  // Without LibreOffice nothing computes the dropped results.
  if (dropped) ASSERT_TRUE(save_with_fresh_formulas(**wb, path.string(), FormulaPass::Defer));
  else ASSERT_TRUE(save_workbook(**wb, path.string()));
}

}  // namespace

// Rows 2, 4, … 3000: the rewrite parses only the stretches of rows it writes into, so writes must land right
// around the stretches' edges too.
std::string long_sheet() {
  std::string xml = std::string(kMain) + "<dimension ref=\"A2:B3000\"/><sheetData>";
  // Every odd row is missing, so a block from C1020 to C1028 finds row 1020, has to insert row
  // 1021, finds row 1022 and so on. Column B has the bold format: B1026 is a formatted cell, while
  // B1025 has no row yet.
  for (int r = 2; r <= 3000; r += 2) {
    const std::string n = std::to_string(r);
    xml += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n + "\" s=\"1\"><v>1</v></c></row>";
  }
  return xml + "</sheetData></worksheet>";
}

// Each pair of sheet and write starts from one source book. The command edits one copy, the
// whole-document writer another, and their parts must match as documents. The source then serves
// as the measure for which stored bytes the command changed.
TEST(StreamedEdit, WritesEqualWholeDocumentEdits) {
  // This element stands after the row data, so the sheets that have it show whether what follows
  // the rows survives the write.
  const std::string margins = R"(<pageMargins left="1" right="1" top="1" bottom="1" header="0" footer="0"/>)";
  struct Sheet {
    const char* name;
    std::string xml;
  };
  // Each sheet is a different obstacle: gaps between rows and a formula, a namespace prefix with a
  // byte order mark and foreign attributes, a self-closing sheetData that has to be opened, and
  // rows known only by position. In that last one the first row's two cells are A1 and B1, and the
  // second row is row 2.
  const Sheet sheets[] = {
      {"plain", std::string(kMain) + R"(<dimension ref="A1:C7"/><sheetViews><sheetView workbookViewId="0"/></sheetViews><sheetData>)"
                    R"(<row r="1" spans="1:3"><c r="A1" s="1" t="s"><v>0</v></c><c r="C1"><v>5</v></c></row>)"
                    R"(<row r="3"><c r="B3" s="1"><v>2</v></c></row><row r="7"><c r="A7"><f>1+1</f><v>2</v></c></row>)"
                    "</sheetData>" + margins + "</worksheet>"},
      {"prefixed, spaced, no dimension",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n"
       R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:q="urn:q">)"
       "\r\n  <x:sheetViews/>\r\n  <x:sheetData>\r\n    <!-- kept -->\r\n"
       R"(    <x:row r="2" q:h="1"><x:c r="B2" s="1"><x:v>5</x:v></x:c></x:row>)"
       "\r\n"
       R"(    <x:row r="5"><x:c r="A5" t="inlineStr"><x:is><x:t>a &amp; b</x:t></x:is></x:c><x:c r="C5"/></x:row>)"
       "\r\n  </x:sheetData>\r\n</x:worksheet>\r\n"},
      {"empty data, dimension after it", std::string(kMain) + "<sheetData/><dimension ref=\"A1\"/>" + margins + "</worksheet>"},
      {"rows without numbers", std::string(kMain) + R"(<sheetData><row><c><v>1</v></c><c><v>2</v></c></row>)"
                                                    R"(<row><c r="B2"><v>3</v></c></row></sheetData></worksheet>)"},
      {"long, every other row", long_sheet()},
  };
  // Single cells come in rows at or after the block's, so both writers add cell formats in the same order.
  const Write writes[] = {
      {"B1", Json::parse(R"j([["2024-01-02", "=A1*2", " pad ", "007"], ["TRUE", "1,5", "", "x"]])j"),
       Json::parse(R"([{"ref": "B3", "value": "2024-03-04"}, {"ref": "C3", "value": "2024-03-05"},
                       {"ref": "A4", "value": "1"}, {"ref": "A4", "value": "2024-05-05"}, {"ref": "A4", "value": "t"},
                       {"ref": "C5", "value": "new"}, {"ref": "Z9", "value": "far"}])"),
       "['xl/styles.xml', 'xl/workbook.xml', 'xl/worksheets/sheet1.xml']"},
      {"A8", Json::parse(R"j([["append", "2024-01-01"], [], ["=SUM(A1:A3)", "3.5"]])j"), nullptr,
       "['xl/styles.xml', 'xl/workbook.xml', 'xl/worksheets/sheet1.xml']"},
      {"", nullptr, Json::parse(R"([{"ref": "A1", "value": "top"}, {"ref": "A1048576", "value": "last"}])"),
       "['xl/worksheets/sheet1.xml']"},
      {"C1020", Json::parse(R"([["a"], ["b"], ["c"], ["d"], ["e"], ["f"], ["g"], ["h"], ["i"]])"),
       Json::parse(R"([{"ref": "B1025", "value": "2024-01-01"}, {"ref": "B1026", "value": "2024-01-02"},
                       {"ref": "A2051", "value": "gap"}, {"ref": "B2052", "value": "over"}, {"ref": "A4000", "value": "end"}])"),
       "['xl/styles.xml', 'xl/worksheets/sheet1.xml']"},
  };
  for (const auto& sheet : sheets) {
    // The writes meet existing rows in different ways: over them, after the last one, at the
    // sheet's very last row 1048576, and in the midst of the long sheet. There A2051 falls into a
    // gap, B2052 onto a cell, and A4000 beyond the end at row 3000.
    for (const auto& w : writes) {
      SCOPED_TRACE(std::string(sheet.name) + " / " + w.rows.dump() + " " + w.cells.dump());
      TempDir dir;
      const fs::path source = dir / "source.xlsx", streamed = dir / "streamed.xlsx", whole = dir / "whole.xlsx";
      make_book(source, sheet.xml);
      // Both copies come from the same file, and the source itself is never written, because the
      // stored sizes and CRCs are compared with it below.
      fs::copy_file(source, streamed);
      fs::copy_file(source, whole);
      Json args = {{"path", streamed.string()}, {"sheet", "Data"}};
      if (!w.start.empty()) args["startCell"] = w.start;
      if (w.rows.is_array()) args["rows"] = w.rows;
      if (w.cells.is_array()) args["cells"] = w.cells;
      {
        // The inner block confines this to the command. With no office program to be found, the
        // command has to leave dropped results uncomputed, as the other writer does with
        // FormulaPass::Defer.
        NoSoffice hidden(dir / "no-programs");
        ok_json("sheet_write", args);
      }
      bool dropped = false;
      write_whole_document(whole, w, dropped);
      for (const char* part : {"xl/worksheets/sheet1.xml", "xl/styles.xml", "xl/workbook.xml"})
        EXPECT_EQ(part_document(streamed, part), part_document(whole, part)) << part;
      // Untouched parts keep their stored bytes: sizes and CRCs as they were, deflated at level 9.
      auto copied = python(R"(
import sys, zipfile
a, b = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2])
assert b.testzip() is None
keep = lambda i: (i.compress_type, i.compress_size, i.CRC)
print(sorted(i.filename for i in a.infolist() if i.filename not in b.namelist() or keep(i) != keep(b.getinfo(i.filename))))
print(b.namelist() == a.namelist())
)",
                           {source.string(), streamed.string()});
      // A workbook with formulas also asks for a full recalculation once their results are dropped.
      std::string changed = w.changed;
      // Replacing zero characters inserts the name before the sheet's, which is where sorting puts
      // it: "workbook" comes before "worksheets". The third write's list thus becomes
      // ['xl/workbook.xml', 'xl/worksheets/sheet1.xml']. A list that already names the workbook
      // stays as it is.
      if (dropped && changed.find("xl/workbook.xml") == std::string::npos)
        changed.replace(changed.find("'xl/worksheets/"), 0, "'xl/workbook.xml', ");
      // The second line, True, says that the package still has the same entries in the same order.
      EXPECT_EQ(copied, changed + "\nTrue\n");
    }
  }
}

// The block starts at B2, so 3000 rows of three values fill B2:D3001 and leave A1 as it was. An
// independent reader, openpyxl, then checks the file.
TEST(StreamedEdit, ManyRowsAppendedReadBack) {
  TempDir dir;
  const fs::path book = dir / "book.xlsx";
  make_book(book, std::string(kMain) + R"(<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData></worksheet>)");
  Json rows = Json::array();
  for (int i = 0; i < 3000; ++i) rows.push_back({std::to_string(i), "t" + std::to_string(i), "2024-02-03"});
  auto r = ok_json("sheet_write", {{"path", book.string()}, {"sheet", "Data"}, {"startCell", "B2"}, {"rows", rows}});
  EXPECT_EQ(r["written_cells"], 9000);
  auto report = python(R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])["Data"]
print(ws.dimensions, ws["A1"].value, ws["B2"].value, ws["C3001"].value, ws["D2500"].value.date(), ws["D2500"].number_format)
print(openpyxl.load_workbook(sys.argv[1])["Other"]["A1"].value)
)",
                       {book.string()});
  // Row 3001 holds the last index, 2999, hence "t2999" in C3001. A1 still resolves through the
  // shared strings, the date is a real date with a number format, and the other sheet keeps its 9.
  EXPECT_EQ(report, "A1:D3001 shared 0 t2999 2024-02-03 yyyy-mm-dd\n9\n");
}

// Both commands must refuse the book even when the damage is in a sheet they were not asked to
// touch, and the file must keep its bytes.
TEST(StreamedEdit, UnreadableSheetsAreRefusedAtOpen) {
  const std::string good = std::string(kMain) + "<sheetData/></worksheet>";
  struct Case {
    const char* name;
    std::string data, other, detail;
  };
  // `detail` is only the start of the message: where it ends in "offset ", the number that follows
  // is left open. The last case passes no second sheet, so the default one is used and only the
  // first is damaged.
  const Case cases[] = {
      {"another sheet cut short", good, std::string(kMain) + "<sheetData>",
       "XML error in xl/worksheets/sheet2.xml: no element found at offset "},
      {"another sheet with a DTD", good, "<!DOCTYPE w>" + good,
       "XML error in xl/worksheets/sheet2.xml: document type declarations are not allowed"},
      {"the sheet written into", std::string(kMain) + "<sheetData><row r=\"1\"></sheetData></worksheet>", "",
       "XML error in xl/worksheets/sheet1.xml: mismatched tag at offset "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path book = dir / "book.xlsx";
    make_book(book, c.data, c.other);
    // Read once before both commands, so the comparison at the end covers the two of them
    // together.
    const std::string before = read_file(book);
    auto write = err_of("sheet_write", {{"path", book.string()}, {"sheet", "Data"}, {"rows", {{"a"}}}});
    EXPECT_TRUE(write.starts_with("Failed to open existing workbook " + book.string() + ": " + c.detail)) << write;
    // The formatting command words its opening differently from the write, but the detail about
    // the broken part must be the same.
    auto format = err_of("sheet_format_range",
                         {{"path", book.string()}, {"sheet", "Data"}, {"format", {{"range", "A1"}, {"bold", true}}}});
    EXPECT_TRUE(format.starts_with("Failed to open workbook " + book.string() + ": " + c.detail)) << format;
    EXPECT_EQ(read_file(book), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no file left behind";
  }
}
