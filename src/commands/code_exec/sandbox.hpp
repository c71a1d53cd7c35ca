#pragma once
// Isolation under every code run: the platform sandbox where it can start, resource limits always.
#include <string>
#include <vector>

#include "platform/sandbox.hpp"

namespace varnok::code {

struct CodeSandbox {
  std::string python;       // interpreter as the run names it
  std::string script;       // script path (inside run_dir)
  std::string run_dir;      // the only writable place
  bool allow_network = false;
};

// "bubblewrap" when runs are sandboxed, "limits" when only resource limits apply on this machine.
std::string isolation_in_use();

// The sandbox of one run: the interpreter, its environment's folders, the run folder.
SandboxSpec code_sandbox_spec(const CodeSandbox& run);

// The argument vector used where the sandbox cannot start: the interpreter under resource limits only.
std::vector<std::string> limits_only_argv(const CodeSandbox& run);

}  // namespace varnok::code
