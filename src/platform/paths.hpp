#pragma once
// Known folders. The product's folder names are kept; their parents are the Linux equivalents.
#include <filesystem>
#include <optional>
#include <string>

namespace varnok {

// The user's profile folder ($HOME, else the password database); absent when neither says.
std::optional<std::string> home_folder();

// "~" and "~/…" start at the home folder; every other path is returned unchanged.
std::string expand_tilde(const std::string& path);
inline std::string expand_tilde_path(const std::string& path) { return expand_tilde(path); }

// Roaming application data: $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path roaming_app_data_dir();
// Local application data: $LOCALAPPDATA when set (the browser and launch cache read it), else as roaming.
std::filesystem::path local_app_data_dir();

}  // namespace varnok
