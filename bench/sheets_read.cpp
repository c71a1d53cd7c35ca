// Reading, querying and profiling a 1,000,000-row CSV and a 200,000-row XLSX, plus writing that XLSX. The CSV
// (about 45 MB) lies below the size from which the commands read in parts, so the "InParts" figures lower that
// size to show the same work on every core this process may use.
// The files stay in $VARNOK_BENCH_DIR (default /tmp/varnok-bench-sheets) for bench/sheets_vs_pandas.py.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/sheets.hpp"
#include "commands/sheets/edit.hpp"
#include "commands/sheets/internal.hpp"

namespace fs = std::filesystem;
using namespace varnok::sheets;

namespace {

// Rows computed by make_row are written once to a CSV and an XLSX in bench_dir(), and later runs
// reuse the files. Building inputs_ready creates both before main, after which run() repeats a
// read, query or profile body and stops at its first error. The write benchmark instead calls
// write_xlsx directly on a file of its own. Reuse goes by file name alone, so a change to make_row
// or the row counts takes effect only once the old files are deleted.
constexpr int kCsvRows = 1'000'000;
constexpr int kXlsxRows = 200'000;
const char* const kRegions[] = {"North", "South", "East", "West", "Central", "Coast", "Hills", "Islands"};

// An unset or empty variable falls back to the default, and the directory exists on return, so
// callers can write there at once.
fs::path bench_dir() {
  const char* d = std::getenv("VARNOK_BENCH_DIR");
  fs::path p = d && *d ? d : "/tmp/varnok-bench-sheets";
  fs::create_directories(p);
  return p;
}

// Deterministic rows: id, region, product, amount, date, note.
struct Row {
  // All fields are text, ready for the CSV; write_xlsx converts amount back to a number and takes
  // the id from its own counter.
  std::string id, region, product, amount, date, note;
};
Row make_row(int i) {
  // Unsigned multiplication wraps modulo 2^32, so each i gives the same row on every run. For i =
  // 1, x is 2654435761, which yields region Islands, product P31, amount 889.61, date 2024-04-24
  // and note 761.
  unsigned x = static_cast<unsigned>(i) * 2654435761u;
  char amount[32], date[16];
  std::snprintf(amount, sizeof amount, "%u.%02u", (x >> 8) % 1000, x % 100);
  // Days stop at 28, so the date is valid in every month.
  std::snprintf(date, sizeof date, "2024-%02u-%02u", 1 + (x >> 4) % 12, 1 + (x >> 12) % 28);
  std::string product = "P", note = "note ";
  product += std::to_string((x >> 20) % 50);
  note += std::to_string(x % 5000);
  return {std::to_string(i), kRegions[(x >> 16) % 8], product, amount, date, note};
}

const std::string& csv_path() {
  static const std::string path = [] {
    auto p = (bench_dir() / "rows_1m.csv").string();
    if (!fs::exists(p)) {
      // Written under a temporary name and renamed when complete, so an interrupted run leaves no
      // partial file that the exists() test would accept.
      std::ofstream out(p + ".tmp", std::ios::binary);
      out << "id,region,product,amount,date,note\n";
      for (int i = 0; i < kCsvRows; ++i) {
        auto r = make_row(i);
        out << r.id << ',' << r.region << ',' << r.product << ',' << r.amount << ',' << r.date << ',' << r.note
            << '\n';
      }
      // Flushes the buffered tail before the rename puts the file under its final name.
      out.close();
      fs::rename(p + ".tmp", p);
    }
    return p;
  }();
  return path;
}

void write_xlsx(const std::string& path) {
  auto wb = EditWorkbook::create();
  auto* s = wb->sheet("Sheet1");
  const char* headers[] = {"id", "region", "product", "amount", "date", "note"};
  for (std::uint32_t c = 0; c < 6; ++c) s->set_text(c + 1, 1, headers[c]);
  for (int i = 0; i < kXlsxRows; ++i) {
    auto r = make_row(i);
    // Sheet rows count from 1 and the headers take row 1, so i = 0 lands in row 2 and the last
    // record in row 200,001.
    auto row = static_cast<std::uint32_t>(i + 2);
    s->set_number(1, row, i);
    s->set_text(2, row, r.region);
    s->set_text(3, row, r.product);
    s->set_number(4, row, std::strtod(r.amount.c_str(), nullptr));
    s->set_text(5, row, r.date);
    s->set_text(6, row, r.note);
  }
  // Aborts on failure, as the XLSX benchmarks have no input without this file.
  if (auto saved = wb->save(path); !saved) {
    std::fprintf(stderr, "save failed: %s\n", saved.error().line.c_str());
    std::abort();
  }
}

const std::string& xlsx_path() {
  static const std::string path = [] {
    auto p = (bench_dir() / "rows_200k.xlsx").string();
    if (!fs::exists(p)) write_xlsx(p);
    return p;
  }();
  return path;
}

QueryArgs filter_group_sum() {
  QueryArgs q;
  // Amounts run from 0.00 to 999.99, so about half the rows pass, and the sums fall into at most
  // eight region groups.
  q.filter = Filter{"all", {Condition{"amount", ">", 500}}};
  q.aggregate = std::vector<AggSpec>{AggSpec{"sum", std::string("amount"), std::nullopt}};
  q.group_by = std::vector<std::string>{"region"};
  return q;
}

// Made before any benchmark runs, so that no timing includes writing the inputs.
const bool inputs_ready = (csv_path(), xlsx_path(), true);

// The body must return a result that tests false on failure and then offers error().line; on
// success its size() is consumed to keep the call from being optimised away.
template <typename F>
void run(benchmark::State& state, F&& body) {
  benchmark::DoNotOptimize(inputs_ready);
  for (auto _ : state) {
    auto r = body();
    if (!r) {
      state.SkipWithError(r.error().line.c_str());
      return;
    }
    benchmark::DoNotOptimize(r->size());
  }
}

void BM_XlsxWrite200kRows(benchmark::State& state) {
  // Kept apart from the file xlsx_path() returns, so rewriting it on each iteration leaves the
  // read benchmarks' input alone.
  auto p = (bench_dir() / "write_200k.xlsx").string();
  for (auto _ : state) write_xlsx(p);
  // Data cells only, 6 x 200,000 = 1,200,000; the six header cells are not counted.
  state.counters["cells"] = 6.0 * kXlsxRows;
}
void BM_CsvRead(benchmark::State& state) {
  run(state, [] { return read_sheet_text(csv_path(), std::nullopt, 100); });
}
void BM_CsvQuery(benchmark::State& state) {
  run(state, [] { return query_sheet_text(csv_path(), std::nullopt, filter_group_sum()); });
}
void BM_CsvProfile(benchmark::State& state) {
  run(state, [] { return profile_sheet_text(csv_path(), std::nullopt, std::nullopt); });
}
// Passed by the InParts benchmarks alone; the plain query and profile runs leave this argument
// out.
const ScanOptions kEveryCore{0, 0};
void BM_CsvQueryInParts(benchmark::State& state) {
  run(state, [] { return query_sheet_text(csv_path(), std::nullopt, filter_group_sum(), kEveryCore); });
  state.counters["parts"] = usable_cores();
}
void BM_CsvProfileInParts(benchmark::State& state) {
  run(state, [] { return profile_sheet_text(csv_path(), std::nullopt, std::nullopt, kEveryCore); });
  state.counters["parts"] = usable_cores();
}
void BM_XlsxRead(benchmark::State& state) {
  run(state, [] { return read_sheet_text(xlsx_path(), std::nullopt, 100); });
}
void BM_XlsxQuery(benchmark::State& state) {
  run(state, [] { return query_sheet_text(xlsx_path(), std::nullopt, filter_group_sum()); });
}
void BM_XlsxProfile(benchmark::State& state) {
  run(state, [] { return profile_sheet_text(xlsx_path(), std::nullopt, std::nullopt); });
}

}  // namespace

BENCHMARK(BM_XlsxWrite200kRows)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CsvRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CsvQuery)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CsvProfile)->Unit(benchmark::kMillisecond)->Iterations(3);
// Wall time, because the library's CPU time covers only the main thread by default and would miss
// work done on other threads.
BENCHMARK(BM_CsvQueryInParts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CsvProfileInParts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_XlsxRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XlsxQuery)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XlsxProfile)->Unit(benchmark::kMillisecond)->Iterations(3);
