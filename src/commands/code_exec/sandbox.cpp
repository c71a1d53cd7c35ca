#include "commands/code_exec/sandbox.hpp"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <atomic>
#include <thread>
#include <unistd.h>

#include "platform/child_process.hpp"
#include "platform/paths.hpp"

namespace varnok::code {
namespace {

namespace fsys = std::filesystem;

// Address space, processes and file size; generous enough for numpy, pandas and matplotlib.
const std::vector<std::string> kLimits = {"--as=4294967296", "--nproc=256", "--fsize=1073741824", "--core=0"};

bool bubblewrap_works() {
  static std::once_flag once;
  static bool works = false;
  std::call_once(once, [] {
    if (!find_program("bwrap")) return;
    ChildOptions o;
    o.argv = {"bwrap", "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "--", "true"};
    o.timeout = std::chrono::seconds(20);
    works = run_child(o).success();
  });
  return works;
}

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
    v.erase(0, v.find_first_not_of(" \t"));
    while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.pop_back();
    if (!v.empty()) return fsys::path(v).parent_path();
  }
  return std::nullopt;
}

std::string own_cgroup_v2() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("0::")) return line.substr(3);
  return "";
}

}  // namespace

ProcessLimitGroup::ProcessLimitGroup(int max_processes) {
  static std::atomic<unsigned> counter{0};
  const std::string name = "varnok-run-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  std::vector<fsys::path> parents = {"/sys/fs/cgroup/pids"};
  if (auto own = own_cgroup_v2(); !own.empty()) parents.push_back(fsys::path("/sys/fs/cgroup") / own.substr(1));
  for (const auto& parent : parents) {
    std::error_code ec;
    const fsys::path dir = parent / name;
    if (!fsys::exists(parent / "cgroup.procs", ec) || !fsys::create_directory(dir, ec)) continue;
    std::ofstream max(dir / "pids.max");
    max << max_processes;
    max.close();
    if (!max) {
      fsys::remove(dir, ec);
      continue;
    }
    dir_ = dir.string();
    return;
  }
}

ProcessLimitGroup::~ProcessLimitGroup() {
  if (dir_.empty()) return;
  // The group can only go once it is empty; the run's processes are being reaped.
  for (int i = 0; i < 50; ++i) {
    if (rmdir(dir_.c_str()) == 0 || errno != EBUSY) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> ProcessLimitGroup::joining_argv(std::vector<std::string> argv) const {
  if (dir_.empty()) return argv;
  std::vector<std::string> wrapped = {"/bin/sh", "-c", "echo $$ > \"$0\" 2>/dev/null; exec \"$@\"",
                                      (fsys::path(dir_) / "cgroup.procs").string()};
  wrapped.insert(wrapped.end(), std::make_move_iterator(argv.begin()), std::make_move_iterator(argv.end()));
  return wrapped;
}

std::string isolation_in_use() { return bubblewrap_works() ? "bubblewrap" : "limits"; }

std::vector<std::string> sandboxed_argv(const SandboxSpec& spec) {
  std::vector<std::string> tail = {"prlimit"};
  tail.insert(tail.end(), kLimits.begin(), kLimits.end());
  tail.insert(tail.end(), {"--", spec.python, "-I", spec.script});
  if (!bubblewrap_works()) return tail;

  std::error_code ec;
  std::vector<std::string> argv = {"bwrap",          "--die-with-parent", "--new-session", "--unshare-user",
                                   "--unshare-pid",  "--unshare-ipc",     "--unshare-uts", "--unshare-cgroup-try"};
  if (!spec.allow_network) argv.push_back("--unshare-net");
  argv.insert(argv.end(), {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp"});
  // The home folder is hidden; the interpreter's own folders come back, read-only.
  if (auto home = home_folder(); home && *home != "/") argv.insert(argv.end(), {"--tmpfs", *home});
  const fsys::path python = fsys::absolute(spec.python, ec);
  std::set<std::string> visible = {python.parent_path().parent_path().string()};
  if (auto base = venv_base_prefix(python)) visible.insert(base->string());
  for (const auto& dir : visible)
    if (dir != "/" && fsys::is_directory(dir, ec)) argv.insert(argv.end(), {"--ro-bind", dir, dir});
  argv.insert(argv.end(), {"--bind", spec.run_dir, spec.run_dir, "--chdir", spec.run_dir, "--"});
  argv.insert(argv.end(), tail.begin(), tail.end());
  return argv;
}

}  // namespace varnok::code
