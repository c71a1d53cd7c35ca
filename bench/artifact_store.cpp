// Lookup by id (the newest artifact) and the listing, over stores of 600 and 5,000 artifacts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include "artifacts/commands.hpp"
#include "artifacts/lookup.hpp"
#include "artifacts/storage.hpp"

namespace {
namespace fs = std::filesystem;
using namespace varnok;
using namespace varnok::artifacts;

// Owns its folder and deletes it on destruction. store_of holds each one through a unique_ptr in a
// static map, so the folders stay until the program exits.
struct BenchStore {
  fs::path dir;
  std::string newest_id;
  ~BenchStore() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// One store per size, made once and kept for the run.
const BenchStore& store_of(int count) {
  static std::map<int, std::unique_ptr<BenchStore>> stores;
  auto& slot = stores[count];
  // Reusing a store must also point XDG_DATA_HOME back at it, since a call for another size may
  // have moved the variable in between.
  if (slot) {
    ::setenv("XDG_DATA_HOME", slot->dir.c_str(), 1);
    return *slot;
  }
  slot = std::make_unique<BenchStore>();
  slot->dir = fs::temp_directory_path() / ("varnok-bench-store-" + std::to_string(count) + "-" +
                                           std::to_string(std::random_device{}()));
  ::setenv("XDG_DATA_HOME", slot->dir.c_str(), 1);
  // Advances by one per artifact, so no two share a time and the last one made is the newest: for
  // 600 artifacts it gets 1700000000599.
  std::uint64_t ms = 1700000000000;
  for (int i = 0; i < count; ++i, ++ms) {
    auto made = create_artifact_dir_with_clock("Bench artifact", [ms] { return ms; });
    // A store with fewer artifacts than asked for would give figures for the wrong size.
    if (!made) std::abort();
    const fs::path out = made->dir / "output" / "a.txt";
    std::ofstream(out) << "text " << i;
    Json manifest = write_artifact_manifest(made->id, "Bench artifact", "txt", std::nullopt, Json::array(),
                                            Json::array({artifact_file_entry(out, "a.txt", "text/plain", "output")}),
                                            Json::array(), Json::object());
    std::ofstream(made->dir / "artifact.json") << manifest.dump(2);
    slot->newest_id = made->id;
  }
  return *slot;
}

void BM_LookupNewestById(benchmark::State& state) {
  // Filling the store happens here, ahead of the timed loop.
  const auto& s = store_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto found = load_artifact_manifest(s.newest_id);
    if (!found) state.SkipWithError("newest artifact not found");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LookupNewestById)->Arg(600)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_ListStore(benchmark::State& state) {
  // Called for its effect: it fills the store if needed and selects it through XDG_DATA_HOME, as
  // artifact_list is given no path.
  store_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(artifact_list(ArtifactListArgs{}));
}
BENCHMARK(BM_ListStore)->Arg(600)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
