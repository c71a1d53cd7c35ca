// The streaming paths against the whole-file ones they replace: the new-workbook writer against the editing
// writer, the two-pass sheet readers against whole-sheet loading, and the block CSV scanner across its blocks.
#include <gtest/gtest.h>
#include <zip.h>

#include <pugixml.hpp>

#include "commands/sheets/edit.hpp"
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
  auto wb = EditWorkbook::create();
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
      {{{"path", path}, {"sheet", "SHEET1"}, {"rows", {{"x"}}}},
       "Failed to add sheet 'SHEET1': Duplicate sheet name: 'Sheet1' already exists"},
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
