#pragma once
#include <filesystem>
#include <system_error>

namespace varnok::fs {

// Creates a folder and every missing parent; an existing folder is success, an existing file the
// system's already-exists error.
std::error_code create_dir_all(const std::filesystem::path& path);

}  // namespace varnok::fs
