#pragma once
// Isolation under every code run: a bubblewrap sandbox where it can start, resource limits always.
#include <string>
#include <vector>

namespace varnok::code {

struct SandboxSpec {
  std::string python;       // interpreter as the run names it
  std::string script;       // script path (inside run_dir)
  std::string run_dir;      // the only writable place
  bool allow_network = false;
};

// "bubblewrap" when runs are sandboxed, "limits" when only resource limits apply on this machine.
std::string isolation_in_use();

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

 private:
  std::string dir_;
};

// The full argument vector that starts the interpreter for one run.
std::vector<std::string> sandboxed_argv(const SandboxSpec& spec);

}  // namespace varnok::code
