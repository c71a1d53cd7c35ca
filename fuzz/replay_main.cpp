// Runs one fuzz target once on each file named on the command line (or each file of a named folder), as the
// fuzzing engine does when it replays a corpus; a fault aborts through the sanitizers.
// usage: fuzz_replay TARGET INPUT...
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

struct ReplayTarget {
  std::string_view name;
  int (*run)(const std::uint8_t* data, std::size_t size);
};
#include "replay_targets.inc"  // the targets' renamed entry points and kTargets, written by fuzz/CMakeLists.txt

namespace {
void run_file(int (*run)(const std::uint8_t*, std::size_t), const std::filesystem::path& p, std::size_t& count) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", p.c_str());
    std::exit(2);
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  ++count;
}
}  // namespace

int main(int argc, char** argv) {
  const auto target = argc > 1 ? std::find_if(std::begin(kTargets), std::end(kTargets),
                                              [&](const ReplayTarget& t) { return t.name == argv[1]; })
                               : std::end(kTargets);
  if (target == std::end(kTargets)) {
    if (argc > 1) std::fprintf(stderr, "replay: no target %s\n", argv[1]);
    std::fprintf(stderr, "replay: usage: fuzz_replay TARGET INPUT...\n");
    return 2;
  }
  std::size_t count = 0;
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path arg = argv[i];
    if (std::filesystem::is_directory(arg)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(arg))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) run_file(target->run, f, count);
    } else {
      run_file(target->run, arg, count);
    }
  }
  std::printf("replayed %zu inputs\n", count);
  return 0;
}
