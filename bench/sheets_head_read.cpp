// The head of a large XLSX sheet: `sheet_read` with maxRows 1 and 101 on 100,000- and 1,000,000-row sheets
// (five columns: number, text, number, date text, text), next to a read of every row of the 100,000-row one.
// The texts are inline, or shared (as spreadsheet programs and LibreOffice write them, one new text per row,
// so the shared-string table grows with the sheet). A head read parses the rows it returns and takes the
// total from the sheet's dimension, so it costs its head, not the sheet; a sheet that states no dimension
// has its rows counted by a light scan of the whole part. The files stay in $VARNOK_BENCH_DIR
// (default /tmp/varnok-bench-sheets).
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
enum Kind { kInline, kShared, kNoDimension };

std::string sheet_of(long rows, long kind) {
  static const char* const names[] = {"inline", "shared", "nodim"};
  const std::string name = names[kind];
  auto path = (bench_dir() / ("head_" + name + "_" + std::to_string(rows) + ".xlsx")).string();
  if (fs::exists(path)) return path;
  const std::string script = R"PY(
import sys, zipfile
rows, out, shared, dimension = int(sys.argv[1]), sys.argv[2], sys.argv[3] == "shared", sys.argv[3] != "nodim"
M = "http://schemas.openxmlformats.org/"
R = M + "officeDocument/2006/relationships"
regions = ["North", "South", "East", "West", "Central"]
strings, index = [], {}
def text(ref, t):
    if not shared:
        return f'<c r="{ref}" t="inlineStr"><is><t>{t}</t></is></c>'
    if t not in index:
        index[t] = len(strings)
        strings.append(t)
    return f'<c r="{ref}" t="s"><v>{index[t]}</v></c>'
parts = ['<row r="1">' + "".join(text(f"{c}1", h) for c, h in zip("ABCDE", ["id", "region", "amount", "date", "note"])) + '</row>']
for i in range(2, rows + 1):
    note = f"note {i}" if shared else f"note {i % 5000}"
    parts.append(f'<row r="{i}"><c r="A{i}"><v>{i}</v></c>{text(f"B{i}", regions[i % 5])}<c r="C{i}"><v>{(i * 37) % 1000}.{i % 100:02d}</v></c>{text(f"D{i}", f"2024-{1 + i % 12:02d}-{1 + i % 28:02d}")}{text(f"E{i}", note)}</row>')
sheet = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="' + M + 'spreadsheetml/2006/main">'
         + (f'<dimension ref="A1:E{rows}"/>' if dimension else "") + '<sheetData>' + "".join(parts) + '</sheetData></worksheet>')
files = {
  "[Content_Types].xml": '<Types xmlns="' + M + 'package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>',
  "_rels/.rels": '<Relationships xmlns="' + M + 'package/2006/relationships"><Relationship Id="rId1" Type="' + R + '/officeDocument" Target="xl/workbook.xml"/></Relationships>',
  "xl/workbook.xml": '<workbook xmlns="' + M + 'spreadsheetml/2006/main" xmlns:r="' + R + '"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>',
  "xl/_rels/workbook.xml.rels": '<Relationships xmlns="' + M + 'package/2006/relationships"><Relationship Id="rId1" Type="' + R + '/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="' + R + '/sharedStrings" Target="sharedStrings.xml"/></Relationships>',
  "xl/worksheets/sheet1.xml": sheet,
}
if shared:
    files["xl/sharedStrings.xml"] = (f'<sst xmlns="{M}spreadsheetml/2006/main" count="{len(strings)}" uniqueCount="{len(strings)}">'
                                     + "".join(f"<si><t>{t}</t></si>" for t in strings) + "</sst>")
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
  const std::string cmd = "python3 '" + script_path + "' " + std::to_string(rows) + " '" + path + "' " + name;
  if (std::system(cmd.c_str()) != 0) std::abort();
  return path;
}

void BM_XlsxHeadRead(benchmark::State& state) {
  const long rows = state.range(0);
  const auto path = sheet_of(rows, state.range(2));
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

// Arguments: sheet rows, maxRows (-1: every row), kind (0 inline texts, 1 shared texts, 2 inline texts and no
// dimension).
BENCHMARK(BM_XlsxHeadRead)
    ->Args({100'000, 1, kInline})
    ->Args({100'000, 101, kInline})
    ->Args({100'000, -1, kInline})
    ->Args({100'000, 1, kShared})
    ->Args({100'000, 101, kShared})
    ->Args({100'000, 101, kNoDimension})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_XlsxHeadRead)
    ->Args({1'000'000, 1, kInline})
    ->Args({1'000'000, 101, kInline})
    ->Args({1'000'000, 1, kShared})
    ->Args({1'000'000, 101, kShared})
    ->Args({1'000'000, 101, kNoDimension})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
