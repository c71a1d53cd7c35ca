#pragma once
// The machine's Python 3, the managed virtual environment and its packages.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace varnok::code {

struct SystemPython {
  std::vector<std::string> command;
  std::string version;
};

std::filesystem::path app_data_root();
std::filesystem::path managed_venv_dir();
// The Linux venv layout keeps the interpreter in bin/.
std::filesystem::path managed_python();

std::optional<SystemPython> find_system_python();
std::set<std::string> pip_list_installed(const std::string& python);

// The interpreter exists and starts: a folder left half-made by an interrupted set-up does not count.
bool venv_usable(const std::filesystem::path& python);

// A plain requirement: a name, optional extras, optional version conditions. No URLs, paths or VCS links.
bool is_plain_requirement(const std::string& text);

Result<std::string> ensure_runtime(const std::optional<std::vector<std::string>>& packages);
std::string runtime_status_json();

// Without the ASCII white space at either end.
std::string trim(const std::string& s);

inline constexpr const char* kPythonDownloadPage = "https://www.python.org/downloads/";

}  // namespace varnok::code
