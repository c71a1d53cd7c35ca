// Reading .xls workbooks through the sandboxed reader, the whole sheet through sheet_read's body: a small file
// (the reading tests' typed fixture, its first sheet) and a large one (65,000 rows of six columns, made once by
// LibreOffice from a CSV and kept in $VARNOK_BENCH_DIR, default /tmp/varnok-bench-sheets). The counter
// "helper_peak_kb" is the helper's own peak memory on the file, from a run of it alone (Debian's "time").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/sheets/internal.hpp"
#include "commands/sheets/xls_child.hpp"

namespace fs = std::filesystem;
using namespace varnok::sheets;

namespace {

constexpr int kRows = 65'000;

fs::path bench_dir() {
  const char* d = std::getenv("VARNOK_BENCH_DIR");
  fs::path p = d && *d ? d : "/tmp/varnok-bench-sheets";
  fs::create_directories(p);
  return p;
}

std::string small_path() {
  return (fs::path(__FILE__).parent_path().parent_path() / "tests/sheets/fixtures/xls/typed.xls").string();
}

const std::string& large_path() {
  static const std::string path = [] {
    const auto dir = bench_dir();
    const auto xls = dir / "rows_65k.xls";
    if (fs::exists(xls)) return xls.string();
    const auto csv = dir / "rows_65k.csv";
    {
      std::ofstream out(csv, std::ios::binary);
      out << "id,name,amount,date,flag,note\n";
      for (int i = 0; i < kRows; ++i) {
        const unsigned x = static_cast<unsigned>(i) * 2654435761u;
        out << i << ",name " << x % 977 << ',' << (x >> 8) % 100000 / 10.0 - 5000 << ",2024-" << 1 + x % 12 << '-'
            << 1 + (x >> 4) % 28 << ',' << ((x >> 3) & 1 ? "TRUE" : "FALSE") << ",note " << x % 5000 << '\n';
      }
    }
    const std::string command = "soffice -env:UserInstallation=file://" + (dir / "lo-profile").string() +
                                " --headless --convert-to xls --outdir " + dir.string() + " " + csv.string() +
                                " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !fs::exists(xls)) {
      std::fprintf(stderr, "LibreOffice could not make %s\n", xls.c_str());
      std::exit(1);
    }
    return xls.string();
  }();
  return path;
}

// The helper's peak resident memory reading sheet 0 of `path`, in KiB, as /usr/bin/time measures it: a
// process forked from this one would count this one's memory too.
long helper_peak_kb(const std::string& path) {
  const std::string command = "/usr/bin/time -f %M '" + xls_helper_path() + "' 0 < '" + path + "' 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  long kb = -1;
  if (std::fscanf(pipe, "%ld", &kb) != 1) kb = -1;
  return pclose(pipe) == 0 ? kb : -1;
}

void read_whole(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    auto r = read_sheet_text(path, std::nullopt, std::nullopt);
    if (!r) {
      state.SkipWithError(r.error().line.c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.counters["helper_peak_kb"] = static_cast<double>(helper_peak_kb(path));
  state.counters["file_kb"] = static_cast<double>(fs::file_size(path)) / 1024;
}

void BM_XlsReadSmall(benchmark::State& state) { read_whole(state, small_path()); }
void BM_XlsReadLarge(benchmark::State& state) { read_whole(state, large_path()); }

}  // namespace

BENCHMARK(BM_XlsReadSmall)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_XlsReadLarge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
