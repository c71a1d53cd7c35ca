/*
 * Declares the argument records and entry points for starting, querying and killing processes.
 * Each record pairs outside names with members through params(). A background start answers with
 * the id that the status and kill calls take.
 */
#pragma once
// Background processes.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/args.hpp"

namespace varnok::os {

struct ProcessKillArgs {
  std::string process_id;
  static constexpr auto params() { return std::tuple{field("processId", &ProcessKillArgs::process_id)}; }
};

struct ProcessStartArgs {
  std::string command;
  // Without a value the child starts in the home folder.
  std::optional<std::string> working_dir;
  // Without a value this counts as true; false makes process_start wait for the child's end.
  std::optional<bool> background;
  static constexpr auto params() { return std::tuple{field("command", &ProcessStartArgs::command), field("workingDir", &ProcessStartArgs::working_dir), field("background", &ProcessStartArgs::background)}; }
};

struct ProcessStatusArgs {
  std::string process_id;
  static constexpr auto params() { return std::tuple{field("processId", &ProcessStatusArgs::process_id)}; }
};

Result<Answer> process_kill(const ProcessKillArgs&);
Result<Answer> process_start(const ProcessStartArgs&);
Result<Answer> process_status(const ProcessStatusArgs&);

}  // namespace varnok::os
