#pragma once
// Handing files to the desktop: the default application (xdg-open) and the file manager's reveal.
#include <filesystem>
#include <optional>
#include <string>

namespace varnok::artifacts {

// Starts `xdg-open PATH` (argument vector, no shell) and reaps it on a thread of its own, without waiting
// for the application. A failure that shows within a moment (no opener, no handler) comes back as its text.
std::optional<std::string> open_with_default_app(const std::filesystem::path& path);

// Asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems) to show the file selected; when
// that is not available, opens the file's folder with the default application. The text of a failure to
// start either.
std::optional<std::string> reveal_in_file_manager(const std::filesystem::path& path);

// Files that would run rather than be shown: executables, scripts and desktop launchers.
bool is_launchable_file(const std::filesystem::path& path);

// "file://" URI with every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace varnok::artifacts
