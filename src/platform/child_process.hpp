#pragma once
// Starting child programs with explicit argument vectors (never through a shell unless the caller passes one).
#include <sys/types.h>

#include <chrono>
#include <functional>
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
  bool capture_output = true;                        // false: stdout and stderr go to /dev/null, so a helper
                                                     // that forks a daemon holding them cannot block us
  // Asked after each piece of standard output with all of it so far; true ends the child at once (a reader
  // that has what it needs from a stream that stays open).
  std::function<bool(const std::string& out)> stop_when;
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
  int stdin_errno = 0;          // why writing stdin_data stopped early (EPIPE when the child closed it)
  bool stopped = false;         // ended because stop_when said so
  bool success() const { return started && exit_code && *exit_code == 0; }
};

// Runs to the end (or the timeout), draining both pipes at once so neither can block the child.
ChildResult run_child(const ChildOptions& options);

// A child started without waiting. Its standard streams are the caller's own.
struct SpawnedChild {
  int pid = -1;
  int spawn_errno = 0;
  bool started() const { return pid > 0; }
};
SpawnedChild spawn_child(const ChildOptions& options);

struct ChildExit {
  std::optional<int> exit_code;  // absent when ended by a signal
  int term_signal = 0;
  // The code a shell would report: the exit code, or 128 + the signal.
  int code() const { return exit_code ? *exit_code : 128 + term_signal; }
};
struct ChildPoll {
  int error = 0;                  // errno when the child could not be asked
  std::optional<ChildExit> ended; // absent while it runs
};
// Asks without waiting. With `reap` false an ended child stays a zombie, so its id (and its process group's)
// cannot be reused while the caller still refers to it.
ChildPoll poll_child(int pid, bool reap);
// Waits for the end and reaps; error set when the child could not be waited for.
ChildPoll wait_child(int pid);

// write(2) to a pipe without letting a closed reader raise SIGPIPE in this process (EPIPE instead).
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t n);

// The full path of a program found on PATH (or the name itself when it holds a slash and exists).
std::optional<std::string> find_program(const std::string& name);

}  // namespace varnok
