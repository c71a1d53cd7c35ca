/*
 * Finds the user's home and data folders from environment variables, with the password database
 * and fixed defaults as fallbacks.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace varnok {

std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // The entry's strings live in buf, so the folder is copied out before returning.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir)
    return std::string(found->pw_dir);
  return std::nullopt;
}

// With home /home/u, "~/x" becomes "/home/u/x"; "~bob/x" is returned unchanged.
std::string expand_tilde(const std::string& path) {
  if (path != "~" && !path.starts_with("~/")) return path;
  auto home = home_folder();
  if (!home) return path;
  return *home + path.substr(1);
}

std::filesystem::path roaming_app_data_dir() {
  // A relative value is ignored.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x == '/') return x;
  return std::filesystem::path(home_folder().value_or(".")) / ".local" / "share";
}

std::filesystem::path local_app_data_dir() {
  if (const char* x = std::getenv("LOCALAPPDATA"); x != nullptr && *x != '\0') return x;
  return roaming_app_data_dir();
}

}  // namespace varnok
