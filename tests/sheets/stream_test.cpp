// The streaming paths against the whole-file ones they replace: the new-workbook writer against the editing
// writer, the two-pass sheet readers against whole-sheet loading, and the block CSV scanner across its blocks.
#include <gtest/gtest.h>
#include <zip.h>

#include <pugixml.hpp>

#include "commands/sheets/edit.hpp"
#include "commands/sheets/internal.hpp"
#include "commands/sheets/workbook.hpp"
#include "commands/sheets/xlsx_write.hpp"
#include "support/sheets.hpp"

using namespace sheets_support;
using namespace varnok::sheets;
using varnok::Rows;
using varnok::testing::TempDir;
using varnok::testing::write_file;

namespace {

// Every part of a package, XML parts parsed and written again so that only content counts.
std::map<std::string, std::string> package_parts(const std::string& path) {
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr) << path;
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, bytes.data(), st.size);
    zip_fclose(f);
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_declaration |
                                                               pugi::parse_ws_pcdata_single))
        << st.name;
    std::ostringstream s;
    doc.save(s, "", pugi::format_raw);
    out[st.name] = s.str();
  }
  zip_close(z);
  return out;
}

// What the editing writer makes of the same call on a missing file.
void edit_writer(const std::string& path, const std::optional<std::string>& sheet, const Rows& rows,
                 const std::vector<CellEdit>& cells, CellAddress start) {
  auto wb = EditWorkbook::create(sheet.value_or("Sheet1"));
  std::string name = target_sheet_name(*wb, sheet);
  if (!wb->sheet(name)) {
    ASSERT_TRUE(wb->add_sheet(name));
  }
  auto* s = wb->sheet(name);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < rows[i].size(); ++j)
      set_cell_from_text(*s, start.col + static_cast<std::uint32_t>(j), start.row + static_cast<std::uint32_t>(i),
                         rows[i][j]);
  for (const auto& c : cells) {
    auto a = parse_cell_ref(c.ref);
    set_cell_from_text(*s, a->col, a->row, c.value);
  }
  ASSERT_TRUE(save_workbook(*wb, path));
  // The command then drops the new formulas' results, as LibreOffice is hidden from it.
  bool formulas = false;
  for (const auto& r : rows)
    for (const auto& t : r) formulas = formulas || is_formula_text(t);
  for (const auto& c : cells) formulas = formulas || is_formula_text(c.value);
  if (!formulas) return;
  auto opened = EditWorkbook::open(path);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(save_with_fresh_formulas(**opened, path, FormulaPass::Defer));
}

Json write_args(const std::string& path, const std::optional<std::string>& sheet, const Rows& rows,
                const std::vector<CellEdit>& cells, const std::string& start) {
  Json a = {{"path", path}, {"rows", rows}, {"startCell", start}};
  if (sheet) a["sheet"] = *sheet;
  Json list = Json::array();
  for (const auto& c : cells) list.push_back({{"ref", c.ref}, {"value", c.value}});
  if (!cells.empty()) a["cells"] = list;
  return a;
}

TEST(SheetStreamWriter, PackagesMatchTheEditingWriter) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> sheet;
    Rows rows;
    std::vector<CellEdit> cells;
    std::string start;
    CellAddress at;
  };
  const Rows typed = {{"Name", "Age", "Joined", "Ok", "Sum"},
                      {"Ann", "31", "2024-01-15", "TRUE", "=B2*2"},
                      {" two sides ", "1 234,5 Ft", "2024/1/5", "false", "="},
                      {"a & b < c > d", "(100)", "1900-01-01", "007", "tab\there"},
                      {std::string("bell\x07" "x"), "1e400", "", "   ", "line\nbreak\r"},
                      {}};
  const std::vector<Case> cases = {
      {"typed block at A1", std::nullopt, typed, {}, "", {1, 1}},
      {"block at C5 in its own sheet", "Data", typed, {}, "C5", {3, 5}},
      {"cells over, before and after the block",
       std::nullopt,
       typed,
       {{"C2", "hello"}, {"A1", "=SUM(B1:B3)"}, {"Z9", "2024-02-30"}, {"C2", "12"}, {"B3", "x"}, {"A10", "tail"}},
       "B2",
       {2, 2}},
      {"cells only", "Übersicht", {}, {{"B2", "1"}, {"A1", "2024-05-01"}, {"B2", "later"}}, "", {1, 1}},
      {"empty rows only", std::nullopt, {{}, {}}, {}, "", {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto streamed = (dir / (std::string(c.name) + " s.xlsx")).string();
    auto edited = (dir / (std::string(c.name) + " e.xlsx")).string();
    {
      NoSoffice hidden(dir / "no-programs");
      ok_json("sheet_write", write_args(streamed, c.sheet, c.rows, c.cells, c.start));
    }
    edit_writer(edited, c.sheet, c.rows, c.cells, c.at);
    EXPECT_EQ(package_parts(streamed), package_parts(edited));
  }
}

TEST(SheetStreamWriter, RefusalsLeaveNoFile) {
  TempDir dir;
  auto path = (dir / "r.xlsx").string();
  struct Case {
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"path", path}, {"sheet", "a/b"}, {"rows", {{"x"}}}},
       "Failed to add sheet 'a/b': Invalid sheet name: it may not hold any of : \\ / ? * [ ]"},
      {{{"path", path}, {"rows", {{"x"}}}, {"cells", {{{"ref", "A1"}, {"value", "1"}}, {{"ref", "A0"}, {"value", "2"}}}}},
       "bad_cell_ref: 'A0'"},
      // Rows are checked where the call holds them, with the reader's usual messages.
      {{{"path", path}, {"rows", 5}},
       "invalid args `rows` for command `sheet_write`: invalid type: integer `5`, expected a sequence"},
      {{{"path", path}, {"rows", {{"a"}, "b"}}},
       "invalid args `rows` for command `sheet_write`: invalid type: string \"b\", expected a sequence"},
      {{{"path", path}, {"rows", Json::array({Json::array({"a", nullptr})})}},
       "invalid args `rows` for command `sheet_write`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err_of("sheet_write", c.args), c.error);
    EXPECT_FALSE(fs::exists(path));
  }
  // Nothing but the written file is left in the folder.
  ok_json("sheet_write", {{"path", path}, {"rows", {{"x"}}}});
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The rows of a sheet as texts: streamed (stopping after `stop` rows when given) or loaded whole.
std::pair<std::uint64_t, std::vector<std::vector<std::string>>> sheet_rows(const std::string& path, bool streamed,
                                                                           std::size_t stop = SIZE_MAX) {
  auto book = open_workbook(path);
  EXPECT_TRUE(book) << path;
  std::vector<std::vector<std::string>> rows;
  std::uint64_t height = 0;
  if (!book) return {};
  auto name = (*book)->sheet_names().front();
  auto take = [&](std::span<const WbCell> cells) {
    std::vector<std::string> r;
    for (const auto& c : cells) r.push_back(workbook_cell_text(c));
    rows.push_back(std::move(r));
    return rows.size() < stop;
  };
  if (streamed) {
    EXPECT_TRUE((*book)->stream_sheet(name, [&](std::uint64_t h) { height = h; }, take));
  } else {
    auto data = (*book)->read_sheet(name);
    EXPECT_TRUE(data);
    height = data->height();
    data->for_each_row(take);
  }
  return {height, rows};
}

// What a one-pass read hands out: the rows after the last restart, the heights given, how many restarts and
// the most rows handed out before one.
struct OnceRead {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::uint64_t> heights;
  int restarts = 0;
  std::size_t rows_before_restart = 0;
};
OnceRead sheet_rows_once(const std::string& path, std::size_t stop = SIZE_MAX) {
  OnceRead out;
  auto book = open_workbook(path);
  EXPECT_TRUE(book) << path;
  if (!book) return out;
  auto name = (*book)->sheet_names().front();
  auto restart = [&] {
    ++out.restarts;
    out.rows_before_restart = std::max(out.rows_before_restart, out.rows.size());
    out.rows.clear();
  };
  auto take = [&](std::span<const WbCell> cells) {
    std::vector<std::string> r;
    for (const auto& c : cells) r.push_back(workbook_cell_text(c));
    out.rows.push_back(std::move(r));
    return out.rows.size() < stop;
  };
  auto r = (*book)->stream_sheet_once(
      name, restart, [&](std::uint64_t h) { out.heights.push_back(h); }, take);
  EXPECT_TRUE(r) << (r ? "" : r.error().line);
  return out;
}

TEST(SheetStreamReader, RowsMatchWholeSheetLoading) {
  TempDir dir;
  // A sparse sheet starting at C3, with empty rows and columns inside its range, typed cells and an empty text.
  auto xlsx = (dir / "sparse.xlsx").string();
  python(R"(
import openpyxl, datetime, sys
wb = openpyxl.Workbook()
ws = wb.active
ws["C3"] = "head"; ws["F3"] = 5; ws["D4"] = 0.1
ws["E7"] = datetime.datetime(2024, 1, 15); ws["C8"] = True; ws["F9"] = ""; ws["G9"] = "=1/0"  # no cached value: read as needing recalculation
ws["D9"] = "tail"
ws2 = wb.create_sheet("Other"); ws2["A1"] = "x"
wb.save(sys.argv[1])
)",
         {xlsx});
  // The same cells written out of order: the reader must fall back to loading the sheet whole.
  auto shuffled = (dir / "shuffled.xlsx").string();
  python(R"(
import zipfile, re, sys
src, dst = sys.argv[1], sys.argv[2]
zin = zipfile.ZipFile(src)
with zipfile.ZipFile(dst, "w") as zout:
    for item in zin.infolist():
        data = zin.read(item.filename)
        if item.filename == "xl/worksheets/sheet1.xml":
            text = data.decode()
            rows = re.findall(r"<row [^>]*>.*?</row>", text)
            text = text.replace("".join(rows), "".join(reversed(rows)))
            data = text.encode()
        zout.writestr(item, data)
)",
         {xlsx, shuffled});
  auto ods_dir = dir / "ods";
  fs::create_directories(ods_dir);
  ASSERT_TRUE(soffice_convert(xlsx, "ods", ods_dir, dir / "profile"));
  auto ods = (ods_dir / "sparse.ods").string();
  auto xlsb = std::string(VARNOK_SOURCE_DIR) + "/tests/sheets/fixtures/people.xlsb";

  for (const auto& path : {xlsx, shuffled, ods, xlsb}) {
    SCOPED_TRACE(path);
    auto whole = sheet_rows(path, false);
    EXPECT_EQ(sheet_rows(path, true), whole);
    ASSERT_GE(whole.second.size(), 2u);
    auto first_two = sheet_rows(path, true, 2);
    EXPECT_EQ(first_two.first, whole.first);
    EXPECT_EQ(first_two.second, std::vector(whole.second.begin(), whole.second.begin() + 2));
  }
  auto sparse = sheet_rows(xlsx, true);
  EXPECT_EQ(sparse.first, 7u);
  EXPECT_EQ(sparse.second.front(), (std::vector<std::string>{"head", "", "", "5", ""}));
  EXPECT_EQ(sparse.second[2], (std::vector<std::string>{"", "", "", "", ""}));
  EXPECT_EQ(sparse.second.back().back(), "#RECALC!");
  EXPECT_EQ(sheet_rows(shuffled, true), sparse);

  // The commands answer alike on both files.
  Json query = {{"aggregate", {{{"op", "count"}}}}, {"group_by", {"head"}}};
  auto a = ok_json("sheet_query", {{"path", xlsx}, {"query", query}});
  auto b = ok_json("sheet_query", {{"path", shuffled}, {"query", query}});
  a.erase("path"), b.erase("path");
  EXPECT_EQ(a, b);
  auto p = ok_json("sheet_profile", {{"path", xlsx}});
  auto q = ok_json("sheet_profile", {{"path", shuffled}});
  p.erase("path"), q.erase("path");
  EXPECT_EQ(p, q);
}

// A one-sheet package around the given sheet XML, with the shared strings "alpha", "" and "b&c".
void write_package(const std::string& path, const std::string& sheet_xml) {
  TempDir tmp;
  auto xml = (tmp / "sheet.xml").string();
  write_file(xml, sheet_xml);
  python(R"(
import sys, zipfile
M = "http://schemas.openxmlformats.org/"
R = M + "officeDocument/2006/relationships"
parts = {
  "[Content_Types].xml": '<Types xmlns="' + M + 'package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>',
  "_rels/.rels": '<Relationships xmlns="' + M + 'package/2006/relationships"><Relationship Id="rId1" Type="' + R + '/officeDocument" Target="xl/workbook.xml"/></Relationships>',
  "xl/workbook.xml": '<workbook xmlns="' + M + 'spreadsheetml/2006/main" xmlns:r="' + R + '"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>',
  "xl/_rels/workbook.xml.rels": '<Relationships xmlns="' + M + 'package/2006/relationships"><Relationship Id="rId1" Type="' + R + '/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="' + R + '/sharedStrings" Target="sharedStrings.xml"/></Relationships>',
  "xl/sharedStrings.xml": '<sst xmlns="' + M + 'spreadsheetml/2006/main"><si><t>alpha</t></si><si><t></t></si><si><t>b&amp;c</t></si></sst>',
  "xl/worksheets/sheet1.xml": open(sys.argv[2], encoding="utf-8").read(),
}
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        z.writestr(name, text)
)",
         {path, xml});
}

std::string worksheet(const std::string& inner) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         "\n<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
         inner + "</worksheet>";
}

// Head reads find the used range without a full parse; whatever the file states or holds, they must answer what
// loading the sheet whole answers.
TEST(SheetStreamReader, HeadReadsMatchWholeSheetLoading) {
  std::string many = "<sheetData>";
  for (int r = 2; r <= 3001; ++r)
    many += "<row r=\"" + std::to_string(r) + "\"><c r=\"B" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>row " +
            std::to_string(r) + " text that makes the part span several inflated chunks</t></is></c><c r=\"C" +
            std::to_string(r) + "\"><v>" + std::to_string(r * 7) + "</v></c></row>";
  many += "<row r=\"3002\"><c r=\"F3002\" t=\"s\"><v>0</v></c></row></sheetData>";
  struct Case {
    std::string name, xml;
    std::uint64_t height;
    std::size_t width;
  };
  const std::vector<Case> cases = {
      {"dimension of one cell, as some writers state it",
       worksheet(R"(<dimension ref="A1"/><sheetData><row r="2"><c r="B2"><v>1</v></c><c r="D2" t="s"><v>0</v></c></row>)"
                 R"(<row r="4"><c r="C4" t="b"><v>1</v></c></row></sheetData>)"),
       3, 3},
      {"dimension larger than the cells",
       worksheet(R"(<dimension ref="A1:Z100"/><sheetData><row r="2"><c r="B2"><v>1</v></c></row>)"
                 R"(<row r="3"><c r="C3"><v>2</v></c></row></sheetData>)"),
       2, 2},
      {"no dimension, data from C3 with an empty row inside",
       worksheet(R"(<sheetData><row r="3"><c r="C3" t="inlineStr"><is><t>head</t></is></c><c r="E3"><v>5</v></c></row>)"
                 R"(<row r="5"><c r="D5"><v>0.1</v></c></row></sheetData>)"),
       3, 3},
      {"cells without a value widen nothing",
       worksheet(R"(<dimension ref="A1:I9"/><sheetData><row r="1"><c r="A1" s="0"/><c r="B1"><v>1</v></c><c r="H1" s="0"></c></row>)"
                 R"(<row r="2"><c r="B2" t="s"><v>1</v></c><c r="F2"><v></v></c><c r="G2" t="s"><v>9</v></c></row>)"
                 R"(<row r="3"><c r="C3" t="s"><v>2</v></c></row>)"
                 R"(<row r="9"><c r="I9" t="inlineStr"><is><rPh><t>x</t></rPh></is></c></row></sheetData>)"),
       3, 2},
      {"formulas without results, errors and booleans count",
       worksheet(R"(<sheetData><row r="2"><c r="B2"><v>3</v></c><c r="K2"><f>1/0</f></c></row>)"
                 R"(<row r="4"><c r="B4" t="e"><v></v></c><c r="C4" t="b"><v>0</v></c></row></sheetData>)"),
       3, 10},
      {"rows and cells without references",
       worksheet(R"(<sheetData><row><c><v>1</v></c><c t="inlineStr"><is><r><t>t</t></r><r><t>wo</t></r></is></c></row>)"
                 R"(<row><c/><c><v>4</v></c></row></sheetData>)"),
       2, 2},
      {"namespace prefixes",
       R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:dimension ref="A1"/>)"
       R"(<x:sheetData><x:row r="2"><x:c r="C2"><x:v>7</x:v></x:c></x:row><x:row r="5"><x:c r="E5" t="s"><x:v>0</x:v></x:c>)"
       R"(</x:row></x:sheetData></x:worksheet>)",
       4, 3},
      {"a comment that looks like cells",
       worksheet(R"(<sheetData><row r="1"><c r="A1"><v>1</v></c></row><!-- <row r="50"><c r="Z50"><v>1</v></c></row> -->)"
                 R"(<row r="2"><c r="B2"><v>2</v></c></row></sheetData>)"),
       2, 2},
      {"a closing bracket inside an attribute value",
       worksheet(R"(<sheetData><row r="1" x="a>b"><c r="A1"><v>1</v></c></row><row r="3"><c r="D3" t="s"><v>0</v></c></row></sheetData>)"),
       3, 4},
      {"a shared-string index written as a character reference",
       worksheet(R"(<sheetData><row r="1"><c r="A1"><v>1</v></c><c r="E1" t="s"><v>&#49;</v></c></row></sheetData>)"), 1, 1},
      {"an empty CDATA text",
       worksheet(R"(<sheetData><row r="1"><c r="A1"><v>1</v></c><c r="F1" t="str"><v><![CDATA[]]></v></c></row></sheetData>)"),
       1, 1},
      {"rows out of order",
       worksheet(R"(<sheetData><row r="4"><c r="B4"><v>4</v></c></row><row r="2"><c r="C2"><v>2</v></c></row></sheetData>)"), 3, 2},
      {"an empty sheet with a dimension", worksheet(R"(<dimension ref="A1:C9"/><sheetData/>)"), 0, 0},
      {"many rows across inflated chunks", worksheet(R"(<dimension ref="B2:C3001"/>)" + many), 3001, 5},
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = (dir / ("case" + std::to_string(++n) + ".xlsx")).string();
    write_package(path, c.xml);
    auto whole = sheet_rows(path, false);
    EXPECT_EQ(whole.first, c.height);
    EXPECT_EQ(whole.second.empty() ? 0 : whole.second.front().size(), c.width);
    EXPECT_EQ(sheet_rows(path, true), whole);
    EXPECT_EQ(sheet_rows_once(path).rows, whole.second);
    for (std::size_t stop : {1, 2}) {
      auto taken = std::min(stop, whole.second.size());
      EXPECT_EQ(sheet_rows_once(path, stop).rows,
                std::vector(whole.second.begin(), whole.second.begin() + taken));
      auto head = sheet_rows(path, true, stop);
      EXPECT_EQ(head.first, whole.first);
      EXPECT_EQ(head.second, std::vector(whole.second.begin(), whole.second.begin() + taken));
    }
    for (std::size_t max : {0, 1, 2, 1000000}) {
      auto text = read_sheet_text(path, std::nullopt, max);
      ASSERT_TRUE(text) << text.error().line;
      auto j = Json::parse(*text);
      auto taken = std::min(max, whole.second.size());
      EXPECT_EQ(j["total_rows"], whole.first);
      EXPECT_EQ(j["row_count"], taken);
      EXPECT_EQ(j["col_count"], taken ? c.width : 0);
      EXPECT_EQ(j["truncated"], whole.first > max);
      if (taken) {
        EXPECT_EQ(j["rows"][taken - 1], Json(whole.second[taken - 1]));
      }
    }
  }
}

// Head reads of files from real writers, and of sheets whose dimension is missing, one cell or wrong
// (committed fixtures, made by fixtures/head/make_head.sh). The sheets are small, so a head read counts their
// range even where it could take the stated one, and answers what a full read does.
TEST(SheetStreamReader, HeadReadsOfWritersFiles) {
  const auto dir = varnok::testing::source_dir() / "tests/sheets/fixtures/head";
  struct Case {
    std::string file;
    std::uint64_t total;
    std::size_t width;
  };
  const std::vector<Case> cases = {
      {"openpyxl.xlsx", 300, 4},
      {"libreoffice.xlsx", 300, 4},
      // Shared strings read only as far as the head needs them, then whole once the range is counted.
      {"libreoffice_no_dimension.xlsx", 300, 4},
      {"right_dimension.xlsx", 10, 3},
      {"no_dimension.xlsx", 10, 3},
      {"one_cell_dimension.xlsx", 10, 3},
      {"rows_beyond_dimension.xlsx", 10, 3},
      {"narrow_in_head.xlsx", 10, 3},
      {"wide_below_head.xlsx", 10, 4},
      {"dimension_above_cells.xlsx", 10, 3},
      {"dimension_wider_than_cells.xlsx", 10, 3},
  };
  auto read = [](const fs::path& path, std::optional<std::size_t> max) {
    auto text = read_sheet_text(path.string(), std::nullopt, max);
    EXPECT_TRUE(text) << text.error().line;
    return text ? Json::parse(*text) : Json();
  };
  // Both writers hold the same sheet.
  const auto rows = read(dir / "openpyxl.xlsx", std::nullopt)["rows"];
  EXPECT_EQ(read(dir / "libreoffice.xlsx", std::nullopt)["rows"], rows);
  EXPECT_EQ(read(dir / "libreoffice_no_dimension.xlsx", std::nullopt)["rows"], rows);
  for (const auto& c : cases) {
    auto full = read(dir / c.file, std::nullopt);
    EXPECT_EQ(full["total_rows"], c.total) << c.file;
    EXPECT_EQ(full["col_count"], c.width) << c.file;
    for (std::size_t max : {0, 1, 2, 5, 7, 101, 400}) {
      SCOPED_TRACE(c.file + " max " + std::to_string(max));
      auto head = read(dir / c.file, max);
      std::size_t taken = std::min<std::uint64_t>(max, c.total);
      EXPECT_EQ(head["total_rows"], c.total);
      EXPECT_EQ(head["truncated"], c.total > max);
      EXPECT_EQ(head["col_count"], taken ? c.width : 0);
      EXPECT_EQ(head["rows"], Json(std::vector(full["rows"].begin(), full["rows"].begin() + taken)));
    }
  }
  auto sst = read(dir / "libreoffice.xlsx", 2);
  EXPECT_EQ(sst["rows"], Json::parse(R"([["id","region","amount","note"],["1","South","1.25","order 1"]])"));
}

// Large sheets (a part that inflates past 16 MiB) whose head agrees with their dimension take its height and
// width, whatever lies below the head; where the head does not agree, the range is counted. Each sheet has
// `rows` rows of a1, b1, c1 ... from A1, its dimension `ref`, and `extra` a cell below the head.
TEST(SheetStreamReader, HeadReadsOfLargeSheetsTakeAnAgreeingDimension) {
  struct Case {
    std::string name, ref, extra;
    std::size_t max;
    std::uint64_t total;
    std::size_t width;
    std::uint32_t first = 1;  // the first row with cells
  };
  const std::uint32_t rows = 130000;
  const std::string last = std::to_string(rows);
  const std::vector<Case> cases = {
      {"right", "A1:C" + last, "", 5, rows, 3},
      // Rows below the stated ones, and formatted rows without values within them, are not looked for.
      {"short", "A1:C100", "", 5, 100, 3},
      {"tall", "A1:C" + std::to_string(rows + 5000), "", 101, rows + 5000, 3},
      {"wide below the head", "A1:C" + last, "D" + last, 2, rows, 3},
      // The head, or the cell after it, outside the stated range: counted.
      {"short within the head", "A1:C100", "", 100, rows, 3},
      {"narrow", "A1:B" + last, "", 1, rows, 3},
      {"wide below the head, counted", "A1:B" + last, "D" + last, 1, rows, 4},
      {"above the cells", "A1:C" + last, "", 1, rows - 1, 3, 2},
  };
  TempDir dir;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < cases.size(); ++i)
    paths.push_back((dir / ("large" + std::to_string(i) + ".xlsx")).string());
  Json specs = Json::array();
  for (std::size_t i = 0; i < cases.size(); ++i)
    specs.push_back({paths[i], cases[i].ref, cases[i].extra, cases[i].first});
  auto spec_file = (dir / "specs.json").string();
  write_file(spec_file, specs.dump());
  python(R"(
import json, sys, zipfile
M = "http://schemas.openxmlformats.org/"
R = M + "officeDocument/2006/relationships"
rows = int(sys.argv[2])
for path, ref, extra, first in json.load(open(sys.argv[1])):
    body = "".join(f'<row r="{r}"><c r="A{r}" t="inlineStr"><is><t>a{r}</t></is></c><c r="B{r}" t="inlineStr"><is><t>b{r}</t></is></c><c r="C{r}" t="inlineStr"><is><t>c{r}</t></is></c>'
                   + (f'<c r="{extra}"><v>1</v></c>' if extra and extra[1:] == str(r) else "") + "</row>" for r in range(first, rows + 1))
    sheet = f'<worksheet xmlns="{M}spreadsheetml/2006/main"><dimension ref="{ref}"/><sheetData>{body}</sheetData></worksheet>'
    parts = {
        "[Content_Types].xml": f'<Types xmlns="{M}package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>',
        "_rels/.rels": f'<Relationships xmlns="{M}package/2006/relationships"><Relationship Id="rId1" Type="{R}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": f'<workbook xmlns="{M}spreadsheetml/2006/main" xmlns:r="{R}"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": f'<Relationships xmlns="{M}package/2006/relationships"><Relationship Id="rId1" Type="{R}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": sheet,
    }
    assert len(sheet) > 16 << 20
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text)
)",
         {spec_file, std::to_string(rows)});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    auto text = read_sheet_text(paths[i], std::nullopt, c.max);
    ASSERT_TRUE(text) << text.error().line;
    auto j = Json::parse(*text);
    EXPECT_EQ(j["total_rows"], c.total);
    EXPECT_EQ(j["col_count"], c.width);
    ASSERT_EQ(j["row_count"], c.max);
    for (std::size_t k = 0; k < c.max; ++k) {
      auto r = std::to_string(c.first + k);
      std::vector<std::string> want = {"a" + r, "b" + r, "c" + r};
      want.resize(c.width);
      ASSERT_EQ(j["rows"][k], Json(want)) << k;
    }
  }
}

// A sheet of a header (id, region, amount) and `rows` data rows, from column `first_col` of row `first_row`,
// with the dimension `ref` (none when empty), `extra` cells at the end of the row they name, and `tail` rows
// after the last one.
std::string table_sheet(const std::string& ref, std::uint32_t first_row, char first_col, std::uint32_t rows,
                        const std::map<std::uint32_t, std::string>& extra = {},
                        const std::string& tail = "") {
  const std::vector<std::string> regions = {"North", "South", "East", "West", "Central"};
  auto at = [&](int k, std::uint32_t r) { return std::string(1, char(first_col + k)) + std::to_string(r); };
  auto text = [&](int k, std::uint32_t r, const std::string& t) {
    return "<c r=\"" + at(k, r) + "\" t=\"inlineStr\"><is><t>" + t + "</t></is></c>";
  };
  auto number = [&](int k, std::uint32_t r, const std::string& v) {
    return "<c r=\"" + at(k, r) + "\"><v>" + v + "</v></c>";
  };
  std::string xml = ref.empty() ? "" : "<dimension ref=\"" + ref + "\"/>";
  xml += "<sheetData>";
  for (std::uint32_t i = 0; i <= rows; ++i) {
    auto r = first_row + i;
    xml += "<row r=\"" + std::to_string(r) + "\">";
    if (i == 0)
      xml += text(0, r, "id") + text(1, r, "region") + text(2, r, "amount");
    else
      xml += number(0, r, std::to_string(i)) + text(1, r, regions[i % 5]) +
             number(2, r, std::to_string(i * 37 % 1000) + ".25");
    if (auto e = extra.find(r); e != extra.end()) xml += e->second;
    xml += "</row>";
  }
  return worksheet(xml + tail + "</sheetData>");
}

struct OnePassCase {
  std::string name, ref;
  std::uint32_t first_row = 1;
  char first_col = 'A';
  std::map<std::uint32_t, std::string> extra = {};
  std::string tail = {};
  std::uint32_t rows = 3000;  // data rows written
  int restarts = 0;           // of a read to the end
  std::uint64_t height =
      3001;                // the first height given: the stated one where the rows are handed out in one pass
  std::size_t handed = 0;  // at least this many rows handed out before the restart
  std::uint64_t data_rows = 3000;  // in the used range
};

// 3000 data rows from A1 (A1:C3001), unless a case says otherwise.
std::vector<OnePassCase> one_pass_cases() {
  const std::string late_d = R"(<c r="D3000"><v>1</v></c>)";
  return {
      {.name = "right", .ref = "A1:C3001"},
      // Rows go to the last cell's, whatever rows the range states.
      {.name = "too tall", .ref = "A1:C9000", .height = 9000},
      {.name = "too short", .ref = "A1:C100", .height = 100},
      // Found within the first row, before any row is out: nothing to start over.
      {.name = "too narrow", .ref = "A1:B3001"},
      {.name = "too wide, with formatted cells without values",
       .ref = "A1:E3001",
       .extra = {{7, R"(<c r="E7" s="1"/>)"}}},
      {.name = "left of the cells", .ref = "A1:D3001", .first_col = 'B'},
      {.name = "above the first cell", .ref = "A1:C3003", .first_row = 3},
      {.name = "no dimension", .ref = ""},
      {.name = "one cell", .ref = "A1"},
      // A first row wider than the rows below is no wrong range.
      {.name = "a header wider than the rows",
       .ref = "A1:D3001",
       .extra = {{1, R"(<c r="D1"><v>9</v></c>)"}}},
      {.name = "one row narrower than the range", .ref = "A1:E1", .rows = 0, .height = 1, .data_rows = 0},
      {.name = "a late cell right of the range",
       .ref = "A1:C3001",
       .extra = {{3000, late_d}},
       .restarts = 1,
       .handed = 2998},
      {.name = "a late cell below the range, after empty rows",
       .ref = "A1:C3001",
       .tail = R"(<row r="3005"><c r="A3005"><v>1</v></c></row>)",
       .data_rows = 3004},
      {.name = "a late row out of order",
       .ref = "A1:C3001",
       .tail = R"(<row r="5"><c r="A5"><v>0</v></c></row>)",
       .restarts = 1,
       .handed = 3000},
  };
}

// A read in one pass over the stated range hands out what the two-pass read does, starting over where the
// cells do not bear the range out, also for a caller that stops early.
TEST(SheetStreamReader, OnePassReadsMatchTwoPasses) {
  TempDir dir;
  int n = 0;
  for (const auto& c : one_pass_cases()) {
    SCOPED_TRACE(c.name);
    auto path = (dir / ("once" + std::to_string(++n) + ".xlsx")).string();
    write_package(path, table_sheet(c.ref, c.first_row, c.first_col, c.rows, c.extra, c.tail));
    auto two = sheet_rows(path, true);
    ASSERT_EQ(two.second.size(), c.data_rows + 1);
    auto once = sheet_rows_once(path);
    EXPECT_EQ(once.rows, two.second);
    EXPECT_EQ(once.restarts, c.restarts);
    // A restart gives the height again, as counted.
    if (c.restarts) {
      EXPECT_EQ(once.heights, (std::vector<std::uint64_t>{c.height, two.first}));
    } else {
      EXPECT_EQ(once.heights, std::vector<std::uint64_t>{c.height});
    }
    EXPECT_GE(once.rows_before_restart, c.handed);
    auto head = sheet_rows_once(path, 10);
    EXPECT_EQ(head.rows, std::vector(two.second.begin(),
                                     two.second.begin() + std::min<std::size_t>(10, two.second.size())));
  }
}

Json without_path(Json j) {
  j.erase("path");
  return j;
}

// sheet_query and sheet_profile answer the same whether a sheet states its dimension (read in one pass) or
// not (counted first): over generated sheets whose dimension is right or wrong, and the writers' files.
TEST(SheetStreamReader, QueryAndProfileAnswersAgreeWithoutTheDimension) {
  const Json query =
      Json::parse(R"({"group_by":["region"],"aggregate":[{"op":"sum","column":"amount"},{"op":"count"}]})");
  TempDir dir;
  struct Pair {
    std::string name, stated, bare;
    std::optional<std::uint64_t> data_rows;
  };
  std::vector<Pair> pairs;
  int n = 0;
  for (const auto& c : one_pass_cases()) {
    auto stem = (dir / ("gen" + std::to_string(++n))).string();
    write_package(stem + ".xlsx", table_sheet(c.ref, c.first_row, c.first_col, c.rows, c.extra, c.tail));
    write_package(stem + "_bare.xlsx", table_sheet("", c.first_row, c.first_col, c.rows, c.extra, c.tail));
    pairs.push_back({c.name, stem + ".xlsx", stem + "_bare.xlsx", c.data_rows});
  }
  const auto fixtures = varnok::testing::source_dir() / "tests/sheets/fixtures/head";
  for (const auto& e : fs::directory_iterator(fixtures)) {
    if (e.path().extension() != ".xlsx") continue;
    auto bare = (dir / ("bare_" + e.path().filename().string())).string();
    python(R"(
import re, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as src, zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as out:
    for info in src.infolist():
        data = src.read(info)
        if info.filename.startswith("xl/worksheets/"):
            data = re.sub(rb"<dimension[^>]*/>", b"", data)
        out.writestr(info, data)
)",
           {e.path().string(), bare});
    pairs.push_back({e.path().filename().string(), e.path().string(), bare, std::nullopt});
  }
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.name);
    // The fixtures' columns go by letter: b holds the groups, c the numbers.
    Json q =
        p.data_rows
            ? query
            : Json::parse(R"({"group_by":["b"],"aggregate":[{"op":"sum","column":"c"},{"op":"count"}]})");
    auto stated = ok_json("sheet_query", {{"path", p.stated}, {"query", q}});
    EXPECT_EQ(without_path(stated), without_path(ok_json("sheet_query", {{"path", p.bare}, {"query", q}})));
    ASSERT_TRUE(stated.contains("groups"));
    EXPECT_EQ(stated["groups"].empty(), p.data_rows == 0u);
    if (p.data_rows) {
      EXPECT_EQ(stated["total_rows"], *p.data_rows);
    }
    auto profile = ok_json("sheet_profile", {{"path", p.stated}});
    EXPECT_EQ(without_path(profile), without_path(ok_json("sheet_profile", {{"path", p.bare}})));
  }
}

// A restart after most of the rows are out leaves no trace of them: the counts are those of one reading.
TEST(SheetStreamReader, QueryAndProfileForgetRowsHandedOutBeforeARestart) {
  TempDir dir;
  auto path = (dir / "late.xlsx").string();
  write_package(path, table_sheet("A1:C3001", 1, 'A', 3000, {{3000, R"(<c r="D3000"><v>1</v></c>)"}}));
  auto once = sheet_rows_once(path);
  ASSERT_EQ(once.restarts, 1);
  ASSERT_GE(once.rows_before_restart, 2998u);
  auto q = ok_json("sheet_query",
                   {{"path", path},
                    {"query", Json::parse(R"({"aggregate":[{"op":"count"},{"op":"sum","column":"id"}]})")}});
  EXPECT_EQ(q["total_rows"], 3000);
  EXPECT_EQ(q["matched_rows"], 3000);
  EXPECT_EQ(q["aggregates"]["count"], 3000);
  EXPECT_EQ(q["aggregates"]["sum_id"], 3000.0 * 3001 / 2);
  auto p = ok_json("sheet_profile", {{"path", path}});
  EXPECT_EQ(p["row_count"], 3000) << p.dump().substr(0, 400);
  EXPECT_EQ(p["columns"].size(), 4u);
}

// A sheet part that breaks off after its first rows fails even when only those rows are asked for.
TEST(SheetStreamReader, HeadReadOfABrokenSheetFails) {
  TempDir dir;
  auto path = (dir / "broken.xlsx").string();
  write_package(path, R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                      R"(<sheetData><row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c>)");
  auto whole = open_workbook(path);
  ASSERT_TRUE(whole);
  EXPECT_FALSE((*whole)->read_sheet("Data"));
  auto text = read_sheet_text(path, std::nullopt, 1);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().line.starts_with("Failed to read sheet 'Data': XML error")) << text.error().line;
}

TEST(SheetCsvScanner, RecordsAcrossBlocksMatchPythonsReader) {
  TempDir dir;
  auto path = (dir / "big.csv").string();
  // About 3 MiB of records with quoted commas, doubled quotes, line breaks inside quotes, CR LF endings and
  // non-ASCII text, so that every kind of field meets a block boundary somewhere.
  python(R"(
import csv, random, sys
random.seed(7)
pieces = ["plain", "with, comma", 'say "hi"', "line\nbreak", "árvíztűrő", "", " spaced ", "x" * 300, "\r\n"]
with open(sys.argv[1], "w", newline="", encoding="utf-8") as f:
    f.write("\ufeff")
    w = csv.writer(f, lineterminator=random.choice(["\n", "\r\n"]))
    for i in range(40000):
        w.writerow([str(i)] + [random.choice(pieces) for _ in range(random.randint(1, 6))])
)",
         {path});
  auto want = python_json(R"(
import csv
with open(sys.argv[1], newline="", encoding="utf-8-sig") as f:
    print(json.dumps([r for r in csv.reader(f)]))
)",
                          {path});
  auto got = ok_json("sheet_read", {{"path", path}});
  EXPECT_EQ(got["total_rows"], want.size());
  EXPECT_EQ(got["rows"], want);
}

}  // namespace
