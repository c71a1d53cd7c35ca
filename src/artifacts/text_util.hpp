#pragma once
// Text and file helpers of the artifact code: paths as text, words, extensions and whole-file reads.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/regular_file.hpp"

namespace varnok::artifacts {

// A path as text; each byte that is not part of valid UTF-8 becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Words separated by runs of Unicode white space.
std::vector<std::string> split_words(std::string_view text);
std::string join_words(std::string_view text);

// The extension after the last dot of the file name (a leading dot does not count), without the dot;
// empty when there is none or it is not valid UTF-8.
std::string file_extension(const std::filesystem::path& path);

// The largest file an artifact command reads whole, unless it names a smaller limit of its own.
inline constexpr std::uint64_t kArtifactReadMaxBytes = 256 * kMiB;

// Reads a whole regular file of at most max_bytes; the error code says why it could not (a folder gives
// EISDIR, a device or FIFO "not a regular file", a larger file "file too large").
std::error_code read_whole_file(const std::filesystem::path& path, std::string& out,
                                std::uint64_t max_bytes = kArtifactReadMaxBytes);

}  // namespace varnok::artifacts
