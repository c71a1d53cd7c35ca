#pragma once
// A sandbox for code and parsers we do not trust: a bubblewrap container built from an allow-list of folders,
// without capabilities, as an unprivileged user, under a seccomp filter and resource limits.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace varnok {

struct SandboxSpec {
  std::vector<std::string> argv;       // the program inside, by absolute path, and its arguments
  std::vector<std::string> read_only;  // folders or files shown read-only at their own paths
  std::string writable_dir;            // shown read-write at its own path and the working folder; may be empty
  bool allow_network = false;          // a network namespace of its own with outbound access only
  std::vector<std::string> limits;     // prlimit options, such as "--as=1073741824"
};

// True when bubblewrap starts on this machine.
bool sandbox_available();

// The identity sandboxed programs run as (nobody when we are root), so the writable folder must be theirs.
uid_t sandbox_uid();
gid_t sandbox_gid();

// One prepared start: the argument vector and the descriptors it refers to. Keep it until the run ended.
class SandboxLaunch {
 public:
  ~SandboxLaunch();
  SandboxLaunch() = default;
  SandboxLaunch(const SandboxLaunch&) = delete;
  SandboxLaunch& operator=(const SandboxLaunch&) = delete;

  std::vector<std::string> argv;
  std::vector<std::pair<int, int>> inherit;  // (descriptor here, its number in the child)

  // After the spawn: brings up the network helper when one is needed, then lets the sandbox go on.
  Result<void> started();

 private:
  friend Result<std::unique_ptr<SandboxLaunch>> prepare_sandbox(const SandboxSpec&);
  std::vector<int> owned_;
  int info_read_ = -1;   // bubblewrap reports the sandbox's process id here
  int block_write_ = -1; // the sandbox waits for a byte here until its network is up
  int slirp_exit_ = -1;  // closing it stops the network helper
  pid_t slirp_pid_ = -1;
};

Result<std::unique_ptr<SandboxLaunch>> prepare_sandbox(const SandboxSpec& spec);

struct SandboxIo {
  int in = -1, out = -1, err = -1;  // -1: the null device
  std::vector<std::string> env;     // the whole environment of the program
  std::string cwd = "/";            // where the launcher starts (the sandbox sets its own)
};

// Starts the launch as the leader of a new process group and lets it go on; the process id, or the error detail.
Result<pid_t> spawn_sandboxed(SandboxLaunch& launch, const SandboxIo& io);

struct SandboxedRun {
  bool timed_out = false;
  int exit_code = -1;     // -1 when it ended by a signal
  int term_signal = 0;
  std::string out, err;
  bool out_truncated = false;
};

// Runs a short-lived sandboxed helper to its end or the time limit, with `input` as its standard input.
Result<SandboxedRun> run_sandboxed(const SandboxSpec& spec, int input, std::chrono::milliseconds limit,
                                   std::size_t max_output, std::vector<std::string> env = {});

// A process-count limit that holds for root too (the rlimit does not): a pids cgroup of the run's own, where
// this machine lets us make one. Removed when the object goes.
class ProcessLimitGroup {
 public:
  explicit ProcessLimitGroup(int max_processes);
  ~ProcessLimitGroup();
  ProcessLimitGroup(const ProcessLimitGroup&) = delete;
  ProcessLimitGroup& operator=(const ProcessLimitGroup&) = delete;
  bool active() const { return !dir_.empty(); }
  // argv wrapped so the process joins the group before it runs anything: added from outside after the
  // spawn, it could already have forked children that stay outside the limit.
  std::vector<std::string> joining_argv(std::vector<std::string> argv) const;
  // Waits until every process of the group has gone, at most `limit`.
  void wait_empty(std::chrono::milliseconds limit) const;

 private:
  std::string dir_;
};

}  // namespace varnok
