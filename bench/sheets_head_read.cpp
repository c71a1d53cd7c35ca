// The head of a large XLSX sheet: `sheet_read` with maxRows 1 and 101 on 100,000- and 1,000,000-row sheets
// (five columns: number, text, number, date text, text), next to a read of every row of the 100,000-row one.
// The reads count the used range but parse only the rows they return, so a head read costs well below a
// full read. The files stay in $VARNOK_BENCH_DIR (default /tmp/varnok-bench-sheets).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands/sheets/internal.hpp"

namespace fs = std::filesystem;

namespace {

fs::path bench_dir() {
  const char* d = std::getenv("VARNOK_BENCH_DIR");
  fs::path p = d && *d ? d : "/tmp/varnok-bench-sheets";
  fs::create_directories(p);
  return p;
}

// Written by Python's zipfile (deflated, like a spreadsheet program's files), once per size.
std::string sheet_of(long rows) {
  auto path = (bench_dir() / ("head_" + std::to_string(rows) + ".xlsx")).string();
  if (fs::exists(path)) return path;
  const std::string script = R"PY(
import sys, zipfile
rows, out = int(sys.argv[1]), sys.argv[2]
M = "http://schemas.openxmlformats.org/"
R = M + "officeDocument/2006/relationships"
regions = ["North", "South", "East", "West", "Central"]
parts = [f'<row r="1"><c r="A1" t="inlineStr"><is><t>id</t></is></c><c r="B1" t="inlineStr"><is><t>region</t></is></c><c r="C1" t="inlineStr"><is><t>amount</t></is></c><c r="D1" t="inlineStr"><is><t>date</t></is></c><c r="E1" t="inlineStr"><is><t>note</t></is></c></row>']
for i in range(2, rows + 1):
    parts.append(f'<row r="{i}"><c r="A{i}"><v>{i}</v></c><c r="B{i}" t="inlineStr"><is><t>{regions[i % 5]}</t></is></c><c r="C{i}"><v>{(i * 37) % 1000}.{i % 100:02d}</v></c><c r="D{i}" t="inlineStr"><is><t>2024-{1 + i % 12:02d}-{1 + i % 28:02d}</t></is></c><c r="E{i}" t="inlineStr"><is><t>note {i % 5000}</t></is></c></row>')
sheet = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="' + M + 'spreadsheetml/2006/main">'
         + f'<dimension ref="A1:E{rows}"/><sheetData>' + "".join(parts) + '</sheetData></worksheet>')
files = {
  "[Content_Types].xml": '<Types xmlns="' + M + 'package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>',
  "_rels/.rels": '<Relationships xmlns="' + M + 'package/2006/relationships"><Relationship Id="rId1" Type="' + R + '/officeDocument" Target="xl/workbook.xml"/></Relationships>',
  "xl/workbook.xml": '<workbook xmlns="' + M + 'spreadsheetml/2006/main" xmlns:r="' + R + '"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>',
  "xl/_rels/workbook.xml.rels": '<Relationships xmlns="' + M + 'package/2006/relationships"><Relationship Id="rId1" Type="' + R + '/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
  "xl/worksheets/sheet1.xml": sheet,
}
with zipfile.ZipFile(out + ".tmp", "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in files.items():
        z.writestr(name, text)
import os
os.replace(out + ".tmp", out)
)PY";
  auto script_path = (bench_dir() / "make_head.py").string();
  FILE* f = std::fopen(script_path.c_str(), "w");
  std::fputs(script.c_str(), f);
  std::fclose(f);
  const std::string cmd = "python3 '" + script_path + "' " + std::to_string(rows) + " '" + path + "'";
  if (std::system(cmd.c_str()) != 0) std::abort();
  return path;
}

void BM_XlsxHeadRead(benchmark::State& state) {
  const long rows = state.range(0);
  const auto path = sheet_of(rows);
  std::optional<std::size_t> limit;
  if (state.range(1) >= 0) limit = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) {
    auto r = varnok::sheets::read_sheet_text(path, std::nullopt, limit);
    if (!r) {
      state.SkipWithError(r.error().line.c_str());
      return;
    }
    benchmark::DoNotOptimize(r->size());
  }
  state.counters["rows"] = static_cast<double>(rows);
}

}  // namespace

// Arguments: sheet rows, maxRows (-1: every row).
BENCHMARK(BM_XlsxHeadRead)->Args({100'000, 1})->Args({100'000, 101})->Args({100'000, -1})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XlsxHeadRead)->Args({1'000'000, 1})->Args({1'000'000, 101})->Unit(benchmark::kMillisecond)->Iterations(2);
