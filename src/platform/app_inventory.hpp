#pragma once
// The installed applications: launcher entries, programs on the search path and application folders.
#include <optional>
#include <string>
#include <vector>

namespace varnok {

// One application as found. `kind` is "shortcut" (a launcher entry file) or "exe" (an executable);
// `source` names where it was found, with the inventory's source names: "start_menu_shortcut" for
// launcher entries, "common_install_path" for application folders, "uninstall_registry" for programs
// of installed packages on the search path.
struct InstalledAppEntry {
  std::string name;
  std::string kind;
  std::string target;
  std::string source;
  std::vector<std::string> aliases;
};

std::vector<InstalledAppEntry> scan_installed_apps();

// The launcher entry whose name is `name` (letter case ignored), or whose file name is `name` plus the
// entry suffix; the user's entries come before the system's.
std::optional<std::string> find_launcher_entry(const std::string& name);

// The command line of a launcher entry as an argument list, field codes removed; none when the file
// is not an application entry with a command.
std::optional<std::vector<std::string>> launcher_entry_command(const std::string& path);

// Splits an entry's command value into arguments by the entry format's quoting rules, field codes removed.
std::optional<std::vector<std::string>> parse_exec_line(const std::string& value);

}  // namespace varnok
