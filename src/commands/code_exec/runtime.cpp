/*
 * Finds the machine's Python 3, builds the managed virtual environment from it, installs missing
 * packages with pip and reports the state as JSON. Programs are started through run(), which puts
 * a time limit on each. ensure_runtime holds one process-wide lock from creating the data folder
 * to its return, so concurrent calls build and install one after the other. runtime_status_json
 * takes no lock, so it may see an environment that is still being built.
 */
#include "commands/code_exec/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <regex>

#include "commands/code_exec/run_files.hpp"
#include "commands/code_exec/sandbox.hpp"
#include "platform/child_process.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace varnok::code {

// Text made up of nothing but white space gives "", which callers treat like a missing value.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxRequirementLength = 256;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string decode(const std::string& bytes) { return utf8_lossy(bytes); }

// Cuts at the first version or extras sign: "Pandas[excel]>=2.0" gives "pandas". Without such a
// sign find_first_of returns npos and the whole text is kept.
std::string base_name(const std::string& requested) {
  const auto cut = requested.find_first_of("=><!~[");
  return lower(trim(requested.substr(0, cut)));
}

// pip never waits for an answer and never hangs a worker for good.
std::vector<std::string> pip_args(const std::string& python, std::vector<std::string> rest) {
  // Going through "-m pip" makes sure that the pip of this very interpreter runs, so packages land
  // in its environment.
  std::vector<std::string> argv = {python, "-m", "pip"};
  argv.insert(argv.end(), rest.begin(), rest.end());
  argv.push_back("--disable-pip-version-check");
  argv.push_back("--no-input");
  return argv;
}

ChildResult run(std::vector<std::string> argv, std::chrono::milliseconds limit = 15min) {
  ChildOptions o;
  o.argv = std::move(argv);
  o.timeout = limit;
  return run_child(o);
}

// Two set-ups at once would build the same environment over each other.
std::mutex& setup_lock() {
  // A local static is initialised once, on first use, even when several threads arrive together.
  static std::mutex m;
  return m;
}

}  // namespace

// Falls back from the roaming data folder to the home folder, and then to the current folder,
// where the path is relative and depends on where the program was started.
std::filesystem::path app_data_root() {
  auto roaming = roaming_app_data_dir();
  if (!roaming.empty()) return roaming / "voveda-zezav";
  if (auto home = home_folder()) return std::filesystem::path(*home) / "voveda-zezav";
  return std::filesystem::path(".") / "voveda-zezav";
}

std::filesystem::path managed_venv_dir() { return app_data_root() / "pyenv"; }
std::filesystem::path managed_python() { return managed_venv_dir() / "bin" / "python"; }

// Takes the first candidate that starts and names Python 3. A "python" that answers "Python 2.7"
// is passed over and "python3" is tried next.
std::optional<SystemPython> find_system_python() {
  const std::vector<std::vector<std::string>> candidates = {{"py", "-3"}, {"python"}, {"python3"}};
  for (const auto& words : candidates) {
    std::vector<std::string> argv = words;
    argv.push_back("--version");
    ChildResult r = run(argv, 30s);
    if (!r.started) continue;
    // Both streams are joined, so it does not matter on which one the version is printed.
    const std::string text = trim(decode(r.out) + decode(r.err));
    if (text.find("Python 3") != std::string::npos) return SystemPython{words, text};
  }
  return std::nullopt;
}

// Names come back in lower case to match base_name. On failure the set is empty, so ensure_runtime
// then hands every requested package to pip.
std::set<std::string> pip_list_installed(const std::string& python) {
  std::set<std::string> names;
  ChildResult r = run(pip_args(python, {"list", "--format", "json"}), 2min);
  if (!r.started) return names;
  // The last argument turns exceptions off: bad JSON gives a discarded value, which is not an
  // array.
  Json list = Json::parse(decode(r.out), nullptr, false);
  if (!list.is_array()) return names;
  for (const auto& item : list)
    if (item.is_object() && item.contains("name") && item["name"].is_string())
      names.insert(lower(item["name"].get<std::string>()));
  return names;
}

// Starts the interpreter instead of trusting that the file exists, since an environment whose base
// Python was removed can still have its files. "-I" keeps environment variables and the user's own
// packages out of the test.
bool venv_usable(const std::filesystem::path& python) {
  std::error_code ec;
  if (!std::filesystem::exists(python, ec)) return false;
  ChildResult r = run({python.string(), "-I", "-c", "import sys"}, 60s);
  return r.success();
}

// Accepts a name with optional extras and version limits, such as "numpy>=1.20,<2". The first
// character other than white space must be a letter or digit, so a pip option like "-r" does not
// match, nor does a URL or a path, as ":" and "/" are not in the pattern.
bool is_plain_requirement(const std::string& text) {
  // The matcher recurses per character; real requirements are far shorter than this.
  if (text.size() > kMaxRequirementLength) return false;
  static const std::regex requirement(
      R"(^\s*[A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?(?:\[\s*[A-Za-z0-9._-]+(?:\s*,\s*[A-Za-z0-9._-]+)*\s*\])?)"
      R"((?:\s*(?:===|==|>=|<=|!=|~=|>|<)\s*[A-Za-z0-9.*+!_-]+(?:\s*,\s*(?:===|==|>=|<=|!=|~=|>|<)\s*)"
      R"([A-Za-z0-9.*+!_-]+)*)?\s*$)");
  return std::regex_match(text, requirement);
}

Result<std::string> ensure_runtime(const std::optional<std::vector<std::string>>& packages) {
  auto system = find_system_python();
  if (!system)
    return fail(std::string("python_not_found: install Python 3 from ") + kPythonDownloadPage + " and retry.");
  // Taken before venv_usable is asked, so a second caller that waited here finds the finished
  // environment and does not build it again.
  std::lock_guard lock(setup_lock());
  const auto venv = managed_venv_dir();
  std::error_code ec;
  std::filesystem::create_directories(venv.parent_path(), ec);
  if (ec) return fail("create_data_dir_failed: " + io_error_detail(ec));
  const auto python = managed_python();
  Json log = Json::array();
  if (!venv_usable(python)) {
    std::vector<std::string> argv = system->command;
    // "--clear" empties what a broken or half-built environment left in the folder.
    argv.insert(argv.end(), {"-m", "venv", "--clear", venv.string()});
    ChildResult made = run(argv, 10min);
    if (!made.started) return fail("venv_spawn_failed: " + os_error_detail(made.spawn_errno));
    if (!made.success()) return fail("venv_create_failed: " + decode(made.err));
    log.push_back("Created virtualenv at " + venv.string());
    // The result is ignored on purpose: when the upgrade fails, for instance offline, set-up goes
    // on with the pip that came with the environment.
    run(pip_args(python.string(), {"install", "--upgrade", "pip", "--timeout", "15", "--retries", "1"}), 3min);
  }
  Json installed_now = Json::array();
  if (packages && !packages->empty()) {
    const auto installed = pip_list_installed(python.string());
    std::vector<std::string> selected;
    // Compared by name alone: with any numpy installed, "numpy>=2" is not handed to pip.
    for (const auto& p : *packages)
      if (!installed.contains(base_name(p))) selected.push_back(p);
    if (!selected.empty()) {
      std::vector<std::string> rest = {"install"};
      rest.insert(rest.end(), selected.begin(), selected.end());
      ChildResult r = run(pip_args(python.string(), rest), 15min);
      // Joined for the messages only; pip gets each package as an argument of its own.
      std::string joined;
      for (const auto& s : selected) joined += (joined.empty() ? "" : ", ") + s;
      if (!r.started) return fail("pip_spawn_failed: " + os_error_detail(r.spawn_errno));
      if (!r.success()) {
        std::string err = decode(r.err);
        // A pip stopped by the time limit may have printed nothing useful, so the reason is added.
        if (r.timed_out) err += "\npip did not finish within its time limit";
        return fail("pip_install_failed for [" + joined + "]: " + err);
      }
      log.push_back("Installed: " + joined);
      for (const auto& s : selected) installed_now.push_back(s);
    }
  }
  // "installed_now" repeats the requests as they were written, version limits included, and is
  // empty when nothing was missing.
  Json result = {{"installed_now", installed_now}, {"log", log}, {"ok", true}, {"venv_python", python.string()}};
  return result.dump();
}

std::string runtime_status_json() {
  auto system = find_system_python();
  const auto python = managed_python();
  const bool ready = venv_usable(python);
  Json packages = Json::array();
  // Without a usable interpreter there is no pip to ask, so the list stays empty.
  if (ready) {
    for (const auto& name : pip_list_installed(python.string())) packages.push_back(name);  // set: byte order
  }
  Json status = {
      {"has_python", system.has_value()},
      {"install_hint", system ? Json(nullptr)
                              : Json(std::string("Python 3 was not found. Install it from ") + kPythonDownloadPage +
                                     " (or `winget install Python.Python.3` / `brew install python` / your distro's "
                                     "package manager), then retry.")},
      {"installed_packages", packages},
      {"isolation", isolation_in_use()},
      {"system_version", system ? Json(system->version) : Json(nullptr)},
      {"venv_dir", managed_venv_dir().string()},
      {"venv_python", python.string()},
      {"venv_ready", ready},
  };
  return status.dump();
}

}  // namespace varnok::code
