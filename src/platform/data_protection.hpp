#pragma once
// Per-user data protection: bytes that only the same OS user on this machine can read back.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace varnok {

// The key lives in key_dir; it is made (mode 0600) on first use.
Result<std::string> protect_data(const std::filesystem::path& key_dir, std::string_view plain);
Result<std::string> unprotect_data(const std::filesystem::path& key_dir, std::string_view sealed);

}  // namespace varnok
