/*
 * Checks one program call, hands it to run_child as an argument vector and turns the outcome into
 * a JSON object. Only a refused call or a failed start is an error; a non-zero exit or a timeout
 * still comes back as an answer.
 */
#include "commands/cli_run.hpp"

#include <algorithm>
#include <chrono>

#include "core/utf8.hpp"
#include "platform/child_process.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace varnok::os {

namespace {

constexpr std::uint64_t kDefaultTimeoutMs = 60'000;
constexpr std::uint64_t kMaxTimeoutMs = 3'600'000;
constexpr std::size_t kMaxOutputBytes = 16 * 1024 * 1024;

}  // namespace

Result<Answer> cli_run(const CliRunArgs& a) {
  if (a.program.empty()) return fail("cli_run: program is empty");
  // C argument strings end at their first NUL, so a value holding one would reach the program cut
  // short.
  if (a.program.find('\0') != std::string::npos) return fail("cli_run: program holds NUL");
  for (const auto& arg : a.args)
    if (arg.find('\0') != std::string::npos) return fail("cli_run: an argument holds NUL");
  ChildOptions o;
  o.argv.reserve(a.args.size() + 1);
  o.argv.push_back(a.program);
  o.argv.insert(o.argv.end(), a.args.begin(), a.args.end());
  o.cwd = a.working_dir ? a.working_dir : home_folder();
  // An absent limit becomes 60000 ms; a given 0 is raised to 1 and 7200000 is lowered to 3600000.
  o.timeout = std::chrono::milliseconds(
      std::clamp<std::uint64_t>(a.timeout_ms.value_or(kDefaultTimeoutMs), 1, kMaxTimeoutMs));
  o.max_output_bytes = kMaxOutputBytes;
  ChildResult r = run_child(o);
  if (!r.started) return fail("cli_run: cannot start " + a.program + ": " + os_error_detail(r.spawn_errno));
  const int code = ChildExit{r.exit_code, r.term_signal}.code();
  Answer out = Answer::object();
  out["stdout"] = utf8_lossy(r.out);
  out["stderr"] = utf8_lossy(r.err);
  out["exit_code"] = code;
  out["timed_out"] = r.timed_out;
  out["success"] = code == 0 && !r.timed_out;
  return out;
}

}  // namespace varnok::os
