#pragma once
#include <filesystem>
#include <string_view>
#include <system_error>

namespace varnok {

// Replaces (or creates) a file so that readers see the old content or the new, never a part: the bytes go
// to a temporary file in the same folder, are flushed, and the temporary is renamed over the target. An
// existing file's permissions are kept. On failure the target is untouched and the temporary removed.
std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace varnok
