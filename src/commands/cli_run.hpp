#pragma once
// Running one outside program with an argument vector and a time limit (no shell in between).
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/args.hpp"

namespace varnok::os {

struct CliRunArgs {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> working_dir;
  static constexpr auto params() {
    return std::tuple{field("program", &CliRunArgs::program), field("args", &CliRunArgs::args),
                      field("timeoutMs", &CliRunArgs::timeout_ms),
                      field("workingDir", &CliRunArgs::working_dir)};
  }
};

// {exit_code, stderr, stdout, success, timed_out}; a program that cannot be started is an error line.
Result<Answer> cli_run(const CliRunArgs&);

}  // namespace varnok::os
