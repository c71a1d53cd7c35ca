// The workbook editing layer: stored texts, parts, relationships, styles and saving.
#include <gtest/gtest.h>

#include "commands/sheets/edit.hpp"
#include "support/sheets.hpp"

using namespace sheets_support;
using namespace varnok::sheets;
using varnok::testing::read_file;
using varnok::testing::TempDir;
using varnok::testing::write_file;

namespace {

// A package written by hand with a prefixed worksheet, shared and rich strings and cached formula results.
std::string hand_made(const TempDir& dir) {
  auto path = (dir / "hand.xlsx").string();
  // The parts differ on purpose in how they say the same things. The worksheet target is absolute
  // and the strings target is relative to xl/. The cells of row 2 have no r attribute, so their
  // columns follow from their order, A2 to D2. Row 3 does not exist, and B4 has a style but no
  // value. The second shared string splits Hello over two runs and adds a phonetic run, whose x
  // must stay out of the cell text.
  python(R"(
import zipfile
z = zipfile.ZipFile(")" + path + R"(", "w", zipfile.ZIP_DEFLATED)
z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/s.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/strings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>')
z.writestr("_rels/.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
z.writestr("xl/workbook.xml", '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:rel="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Data" sheetId="3" rel:id="rId7"/></sheets></workbook>')
z.writestr("xl/_rels/workbook.xml.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/s.xml"/><Relationship Id="rId8" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="strings.xml"/></Relationships>')
z.writestr("xl/strings.xml", '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>plain</t></si><si><r><t>Hel</t></r><r><rPr><b/></rPr><t>lo</t></r><rPh sb="0" eb="1"><t>x</t></rPh></si></sst>')
z.writestr("xl/worksheets/s.xml", '<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>'
  '<x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c><x:c r="B1" t="s"><x:v>1</x:v></x:c><x:c r="C1"><x:v>1234.5678</x:v></x:c></x:row>'
  '<x:row r="2"><x:c t="b"><x:v>1</x:v></x:c><x:c t="e"><x:v>#N/A</x:v></x:c><x:c t="str"><x:f>A1</x:f><x:v>plain</x:v></x:c><x:c><x:f>1+1</x:f><x:v>2</x:v></x:c></x:row>'
  '<x:row r="4"><x:c r="B4" s="0"/></x:row>'
  '</x:sheetData></x:worksheet>')
z.close()
)");
  return path;
}

TEST(EditWorkbook, StoredTextsOfEveryKind) {
  TempDir dir;
  auto wb = EditWorkbook::open(hand_made(dir));
  ASSERT_TRUE(wb) << wb.error().line;
  EXPECT_EQ((*wb)->sheet_names(), std::vector<std::string>{"Data"});
  auto* s = (*wb)->sheet("Data");
  ASSERT_NE(s, nullptr);
  // Lookup by name is exact about case, although add_sheet refuses a new name that differs from an
  // existing one in case alone.
  EXPECT_EQ((*wb)->sheet("data"), nullptr);
  struct Case {
    // The column comes before the row, as in the calls below: 3, 1 is C1 and 1, 2 is A2.
    std::uint32_t col, row;
    const char* want;
  };
  // Stored text is the value in the file without number formatting: C1 keeps all four decimals, a
  // boolean stored as 1 reads TRUE, and a formula gives its cached result, so D2 is 2 and not 1+1.
  // B4, which has a style alone, and I9, which does not exist, both read as empty.
  const Case cases[] = {{1, 1, "plain"}, {2, 1, "Hello"}, {3, 1, "1234.5678"}, {1, 2, "TRUE"}, {2, 2, "#N/A"},
                        {3, 2, "plain"}, {4, 2, "2"},     {2, 4, ""},          {9, 9, ""}};
  for (const auto& c : cases) EXPECT_EQ(stored_cell_text(*s, c.col, c.row), c.want) << c.col << "," << c.row;
  auto used = s->used_range();
  ASSERT_TRUE(used);
  // The range is A1:D4. Column 4 comes from D2, whose place is implied by order, and row 4 from
  // B4, so a cell with a style and no value still counts as used.
  EXPECT_EQ(std::tie(used->first_col, used->first_row, used->last_col, used->last_row),
            std::make_tuple(1u, 1u, 4u, 4u));
  // The reads above include the absent cell I9, and a lookup that added the missing row or cell
  // would mark the sheet as changed.
  EXPECT_FALSE(s->changed()) << "reading creates nothing";
}

TEST(EditWorkbook, ChangesKeepThePrefixAndOrder) {
  TempDir dir;
  auto path = hand_made(dir);
  auto wb = EditWorkbook::open(path);
  ASSERT_TRUE(wb) << wb.error().line;
  auto* s = (*wb)->sheet("Data");
  // A3 lies in the missing row 3, so this write has to create the row as well as the cell. 45306
  // is the date serial of 2024-01-15.
  s->set_number(1, 3, 45306);
  // C2 held the formula A1. The formula has to go along with its cached value, or openpyxl would
  // report the formula in place of this text.
  s->set_text(3, 2, "replaced formula");
  s->set_bool(5, 1, false);
  auto& styles = (*wb)->styles();
  // The new format is based on cell format 0. The package has no styles part, so this also covers
  // a workbook that starts without one.
  unsigned xf = styles.xf_with_number_format(0, "yyyy-mm-dd");
  EXPECT_EQ(styles.xf_with_number_format(0, "yyyy-mm-dd"), xf) << "an identical format is reused";
  // 0.00 is the built-in number format 2, so it needs no custom entry.
  EXPECT_EQ(styles.number_format_id("0.00"), 2u);
  s->set_style(1, 3, xf);
  auto second = (*wb)->add_sheet("Notes");
  ASSERT_TRUE(second) << second.error().line;
  EXPECT_FALSE((*wb)->add_sheet("NOTES"));
  // The existing worksheet part is named s.xml, so Notes took sheet1.xml and the next free number
  // is 2.
  EXPECT_EQ((*wb)->next_part_name("xl/worksheets/sheet", ".xml"), "xl/worksheets/sheet2.xml");
  auto chart = (*wb)->next_part_name("xl/charts/chart", ".xml");
  (*wb)->new_part_xml(chart).append_child("c:chartSpace");
  (*wb)->set_content_type(chart, "application/vnd.openxmlformats-officedocument.drawingml.chart+xml");
  // The target is given as a full package path. It reads back in that form below, while the saved
  // file holds it relative to the worksheet's folder, as ../charts/chart1.xml.
  auto id = (*wb)->add_relationship("xl/worksheets/s.xml", "http://example.invalid/chart", chart);
  auto rels = s->relationships();
  ASSERT_EQ(rels.size(), 1u);
  EXPECT_EQ(rels[0].id, id);
  EXPECT_EQ(rels[0].target, chart);
  // The save replaces the very file the workbook was opened from.
  ASSERT_TRUE(save_workbook(**wb, path));

  // The raw XML is checked first, because openpyxl would not show the prefix or how a target is
  // written. Loading the file afterwards proves that another reader accepts the result.
  auto report = python(R"(
import zipfile, openpyxl
z = zipfile.ZipFile(")" + path + R"(")
sheet = z.read("xl/worksheets/s.xml").decode()
rels = z.read("xl/worksheets/_rels/s.xml.rels").decode()
print(sheet.count("<x:row"), '<x:row r="3">' in sheet, "<c " in sheet, 'Target="../charts/chart1.xml"' in rels)
print('/xl/charts/chart1.xml' in z.read("[Content_Types].xml").decode())
wb = openpyxl.load_workbook(z.filename)
ws = wb["Data"]
print(wb.sheetnames, ws["A1"].value, ws["A3"].value.date(), ws["A3"].number_format, ws["C2"].value, ws["E1"].value)
)");
  // The four rows are the three from the package and the added row 3. The False after them means
  // that no cell was written without the x prefix.
  EXPECT_EQ(report, "4 True False True\nTrue\n['Data', 'Notes'] plain 2024-01-15 yyyy-mm-dd replaced formula False\n");
}

TEST(EditWorkbook, CommandStepErrors) {
  TempDir dir;
  auto missing = (dir / "none.xlsx").string();
  auto r = open_workbook_for_edit(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().line, "file_not_found: " + missing + ". Create it with sheet.write first.");
  auto text = (dir / "text.xlsx").string();
  write_file(text, "hello");
  r = open_workbook_for_edit(text);
  ASSERT_FALSE(r);
  // The file exists but is not a ZIP archive. The test compares just the start, leaving the detail
  // after it free to vary.
  EXPECT_TRUE(r.error().line.starts_with("Failed to open workbook " + text + ": ZIP error: ")) << r.error().line;

  auto wb = EditWorkbook::create();
  EXPECT_EQ(target_sheet_name(*wb, std::nullopt), "Sheet1");
  // An empty name is passed on as given; the default applies when no name is given at all.
  EXPECT_EQ(target_sheet_name(*wb, std::string()), "");
  auto f = find_sheet_for_edit(*wb, "sheet1");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().line, "sheet_missing: 'sheet1': Not Found");
  // The parent folder is missing, so the save must return an error and not create the folder.
  auto target = (dir / "no-such-folder" / "x.xlsx").string();
  auto saved = save_workbook(*wb, target);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().line.starts_with("Failed to save xlsx " + target + ": ")) << saved.error().line;
}

}  // namespace
