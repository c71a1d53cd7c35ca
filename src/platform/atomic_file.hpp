#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace varnok {

// Replaces (or creates) a file so that readers see the old content or the new, never a part: the bytes go
// to a temporary file in the same folder, are flushed, and the temporary is renamed over the target. An
// existing file's permissions are kept. On failure the target is untouched and the temporary removed.
// A target that is a link is written where the link leads (the place a path check judged); a link to
// nothing is refused, so no file is ever created through a link.
std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The file a write of `path` replaces: `path` itself, or for a link the existing file it leads to.
// "the path is a link to a missing file" when it leads nowhere.
std::error_code resolve_write_target(const std::filesystem::path& path, std::filesystem::path& out);

// A temporary file beside a target, named ".{name}.tmp-XXXXXX" and held under an exclusive lock for as long
// as `fd` is open, so a sweep can tell a live write's temporary from one a killed process left. Making one
// first removes the stale temporaries of the same target (`sweep` false: the caller sweeps the folder once
// for many files). The descriptor is close-on-exec.
struct TempBeside {
  int fd = -1;
  std::string path;
};
std::error_code create_temp_beside(const std::filesystem::path& target, TempBeside& out, bool sweep = true);

// Removes from `folder` the temporaries that no live write holds: those of the file named `target_name`,
// or of any file when it is empty. A folder a killed copy left (".{name}.tmp-XXXXXX/") goes with its
// contents. Answers the number removed.
std::size_t sweep_stale_temps(const std::filesystem::path& folder, std::string_view target_name = {});

// True for a name of the form ".{name}.tmp-XXXXXX" (of `target_name` when it is not empty).
bool is_temp_name(std::string_view name, std::string_view target_name = {});

}  // namespace varnok
