// Cost of one small call through the dispatcher's own work: name match, argument decoding, answer encoding.
#include <benchmark/benchmark.h>

#include "command_table.hpp"
#include "core/json_read.hpp"

namespace {

// Three loops split the cost of a call: lookup with decoding and running, lookup alone, and JSON
// parsing alone. The first parses its arguments once before timing starts, so its figure leaves
// out what BM_ParseArguments measures.
void BM_MatchDecodeEncode(benchmark::State& state) {
  const auto parsed = varnok::parse_call_json(R"({"processId":"p-1734250000000-1"})");
  const varnok::Payload payload{*parsed, false};
  for (auto _ : state) {
    const varnok::CommandEntry* entry = varnok::find_command("process_status");
    varnok::Outcome outcome = entry->run(payload, entry->name);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_MatchDecodeEncode);

void BM_MatchOnly(benchmark::State& state) {
  const std::string names[] = {"fs_copy", "artifact_get_preview_bytes", "sheet_query", "no_such_command"};
  std::size_t i = 0;
  // The mask walks the four names in turn (4 & 3 is 0 again), so it has to change with the array's
  // length.
  for (auto _ : state) benchmark::DoNotOptimize(varnok::find_command(names[i++ & 3]));
}
BENCHMARK(BM_MatchOnly);

void BM_ParseArguments(benchmark::State& state) {
  const std::string text = R"({"path":"~/Documents/report.xlsx","sheet":null,"maxRows":200})";
  for (auto _ : state) benchmark::DoNotOptimize(varnok::parse_call_json(text));
}
BENCHMARK(BM_ParseArguments);

}  // namespace
