/*
 * Prepares a Python script run in two forms: a sandbox specification, and a plain prlimit command
 * line that applies limits without a sandbox. Both take their caps from kLimits and both start
 * Python with -I, its isolated mode, so a change to how one form starts Python belongs in the
 * other too.
 */
#include "commands/code_exec/sandbox.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

namespace varnok::code {
namespace {

namespace fsys = std::filesystem;

// Address space, processes and file size; generous enough for numpy, pandas and matplotlib.
const std::vector<std::string> kLimits = {"--as=4294967296", "--nproc=256", "--fsize=1073741824", "--core=0"};

// The folder a virtual environment was made from ("home = …/bin" in pyvenv.cfg): it has to stay visible.
std::optional<fsys::path> venv_base_prefix(const fsys::path& python) {
  const fsys::path cfg = python.parent_path().parent_path() / "pyvenv.cfg";
  std::ifstream in(cfg);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("home")) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string v = line.substr(eq + 1);
    // A value of blanks only makes find_first_not_of return npos, so erase empties the string and
    // the search goes on.
    v.erase(0, v.find_first_not_of(" \t"));
    while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.pop_back();
    if (!v.empty()) return fsys::path(v).parent_path();
  }
  return std::nullopt;
}

}  // namespace

std::string isolation_in_use() { return sandbox_available() ? "bubblewrap" : "limits"; }

SandboxSpec code_sandbox_spec(const CodeSandbox& run) {
  SandboxSpec spec;
  spec.argv = {run.python, "-I", run.script};
  spec.writable_dir = run.run_dir;
  spec.allow_network = run.allow_network;
  spec.limits = kLimits;
  std::error_code ec;
  const fsys::path python = fsys::absolute(run.python, ec);
  std::set<std::string> visible = {python.parent_path().parent_path().string()};
  if (auto base = venv_base_prefix(python)) visible.insert(base->string());
  // A home of /bin gives the prefix /, which is skipped because it would expose the whole file
  // system.
  for (const auto& dir : visible)
    if (dir != "/" && fsys::is_directory(dir, ec)) spec.read_only.push_back(dir);
  return spec;
}

std::vector<std::string> limits_only_argv(const CodeSandbox& run) {
  std::vector<std::string> argv = {"prlimit"};
  argv.insert(argv.end(), kLimits.begin(), kLimits.end());
  // The -- ends prlimit's own options, so -I reaches Python.
  argv.insert(argv.end(), {"--", run.python, "-I", run.script});
  return argv;
}

}  // namespace varnok::code
