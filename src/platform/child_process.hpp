#pragma once
// Starting child programs with explicit argument vectors (never through a shell unless the caller passes one).
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnok {

struct ChildOptions {
  std::vector<std::string> argv;                     // argv[0] is looked up on PATH when it has no slash
  std::optional<std::string> cwd;                    // working folder; the caller's when absent
  std::string stdin_data;                            // written to the child's stdin, then closed
  std::map<std::string, std::optional<std::string>> env;  // overrides: a value sets, nullopt removes
  bool clear_env = false;                            // start from an empty environment plus `env`
  std::optional<std::chrono::milliseconds> timeout;  // the whole process group is killed when it passes
  std::size_t max_output_bytes = 0;                  // 0: no cap; otherwise extra bytes are read and dropped
  bool new_process_group = true;                     // so a timeout or kill reaches grandchildren too
};

struct ChildResult {
  bool started = false;
  int spawn_errno = 0;          // why it could not start, when !started
  std::optional<int> exit_code; // absent when ended by a signal
  int term_signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;
  bool success() const { return started && exit_code && *exit_code == 0; }
};

// Runs to the end (or the timeout), draining both pipes at once so neither can block the child.
ChildResult run_child(const ChildOptions& options);

// The full path of a program found on PATH (or the name itself when it holds a slash and exists).
std::optional<std::string> find_program(const std::string& name);

}  // namespace varnok
