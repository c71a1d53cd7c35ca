// The .xls reader against xlrd, cell by cell, on workbooks LibreOffice saved (tests/sheets/fixtures/xls/
// make_xls.py) and on BIFF2, BIFF4 and BIFF5 files built record by record (make_legacy.py), as LibreOffice
// reads those versions but no longer writes them; one of them keeps its stream in the container's mini stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "commands/sheets/workbook.hpp"
#include "support/sheets.hpp"

using namespace sheets_support;

namespace xls_fixtures {

fs::path fixture(const std::string& name) { return varnok::testing::source_dir() / "tests/sheets/fixtures/xls" / name; }

// Every cell that holds a value, as xlrd reads it, dates in the 1900 system.
const char* const kXlrdCells = R"(
import json, sys, xlrd
book = xlrd.open_workbook(sys.argv[1])
offset = 1462 if book.datemode == 1 else 0
out = []
for sheet in book.sheets():
    cells = []
    for r in range(sheet.nrows):
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            kind, value = cell.ctype, cell.value
            if kind == xlrd.XL_CELL_TEXT: cells.append([r + 1, c + 1, ["text", value]])
            elif kind == xlrd.XL_CELL_NUMBER: cells.append([r + 1, c + 1, ["number", float(value)]])
            elif kind == xlrd.XL_CELL_DATE: cells.append([r + 1, c + 1, ["date", float(value + offset)]])
            elif kind == xlrd.XL_CELL_BOOLEAN: cells.append([r + 1, c + 1, ["bool", bool(value)]])
            elif kind == xlrd.XL_CELL_ERROR: cells.append([r + 1, c + 1, ["error", xlrd.error_text_from_code[value]]])
    out.append({"name": sheet.name, "cells": cells})
print(json.dumps(out))
)";

using Grid = std::vector<std::vector<Json>>;

// xlrd's cells as the rectangle of their used range.
Grid expected_grid(const Json& cells) {
  if (cells.empty()) return {};
  std::uint32_t top = UINT32_MAX, left = UINT32_MAX, bottom = 0, right = 0;
  for (const auto& c : cells) {
    top = std::min(top, c[0].get<std::uint32_t>()), bottom = std::max(bottom, c[0].get<std::uint32_t>());
    left = std::min(left, c[1].get<std::uint32_t>()), right = std::max(right, c[1].get<std::uint32_t>());
  }
  Grid grid(bottom - top + 1, std::vector<Json>(right - left + 1));
  for (const auto& c : cells) grid[c[0].get<std::uint32_t>() - top][c[1].get<std::uint32_t>() - left] = c[2];
  return grid;
}

Grid our_grid(const varnok::sheets::SheetData& data) {
  using K = varnok::sheets::WbCell::Kind;
  Grid grid;
  data.for_each_row([&](std::span<const varnok::sheets::WbCell> cells) {
    auto& row = grid.emplace_back();
    for (const auto& c : cells) {
      switch (c.kind) {
        case K::Empty: row.emplace_back(); break;
        case K::Text: row.push_back({"text", c.text}); break;
        case K::Int:
        case K::Float: row.push_back({"number", c.number}); break;
        case K::DateTime: row.push_back({"date", c.number}); break;
        case K::Bool: row.push_back({"bool", c.number != 0}); break;
        case K::Error: row.push_back({"error", c.text}); break;
        default: row.push_back({"other", c.text}); break;
      }
    }
    return true;
  });
  return grid;
}

}  // namespace xls_fixtures

TEST(XlsReader, CellsAgreeWithXlrd) {
  using namespace xls_fixtures;
  struct Row {
    std::string file;
    std::vector<std::string> names;  // ours, in order
    std::vector<std::string> charts;  // chart sheets: listed, without cells; xlrd leaves them out
    bool named_by_xlrd = true;        // BIFF2-4 streams name no sheet: xlrd says "Sheet 1", LibreOffice "Sheet1"
  };
  const std::vector<Row> rows = {
      {"typed.xls", {"Values", "Chart data", "Long", "Empty"}, {}},
      {"dates1904.xls", {"Dates"}, {}},
      {"biff5.xls", {"Számlák ő", "Diagram"}, {"Diagram"}},
      {"biff5_small.xls", {"Számlák ő", "Diagram"}, {"Diagram"}},
      {"biff4.xls", {"Sheet1"}, {}, false},
      {"biff2.xls", {"Sheet1"}, {}, false},
  };
  for (const auto& row : rows) {
    const auto path = fixture(row.file).string();
    const Json want = Json::parse(python(kXlrdCells, {path}));
    auto book = varnok::sheets::open_workbook(path);
    ASSERT_TRUE(book) << row.file << ": " << book.error().line;
    ASSERT_EQ((*book)->sheet_names(), row.names) << row.file;
    std::size_t next = 0;
    for (const auto& name : row.names) {
      auto data = (*book)->read_sheet(name);
      ASSERT_TRUE(data) << row.file << " " << name << ": " << data.error().line;
      if (std::find(row.charts.begin(), row.charts.end(), name) != row.charts.end()) {
        EXPECT_TRUE(data->empty()) << row.file << " " << name;
        continue;
      }
      ASSERT_LT(next, want.size()) << row.file;
      const Json& sheet = want[next++];
      if (row.named_by_xlrd) {
        EXPECT_EQ(sheet["name"], name) << row.file;
      }
      EXPECT_EQ(our_grid(*data), expected_grid(sheet["cells"])) << row.file << " " << name;
    }
    EXPECT_EQ(next, want.size()) << row.file;
  }
}

// What a user sees of the typed cells: booleans, error codes, a date-time whose format shows only the date.
TEST(XlsReader, SheetReadShowsTypedCells) {
  const auto path = xls_fixtures::fixture("typed.xls").string();
  const Json rows = ok_json("sheet_read", {{"path", path}})["rows"];
  std::map<std::string, std::string> by_label;
  for (const auto& r : rows) by_label[r[0].get<std::string>()] = r[1].get<std::string>();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"true constant", "true"},   {"formula false", "false"}, {"div0", "#DIV/0!"},
      {"na", "#N/A"},              {"name", "#NAME?"},          {"ref constant", "#REF!"},
      {"null constant", "#NULL!"}, {"num constant", "#NUM!"},   {"value", "#VALUE!"},
      {"formula text", "abcd42"},  {"formula number", "84.5"},
      {"1900-02-28", "60"},        {"1900-03-01", "61"},
  };
  for (const auto& [label, text] : expected) EXPECT_EQ(by_label[label], text) << label;
  // The value the fixture's script stored, its time of day kept.
  EXPECT_EQ(std::stod(by_label["date-time shown as date"]), 45306.573263888889);
}

TEST(XlsReader, PasswordProtectedWorkbookSaysSo) {
  const auto path = xls_fixtures::fixture("password.xls").string();
  EXPECT_EQ(err_of("sheet_read", {{"path", path}}),
            "Failed to open spreadsheet " + path + ": Xls error: the workbook is protected by a password");
}
