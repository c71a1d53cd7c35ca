#pragma once
// UTF-8 helpers shared by the artifact code: validation, lossy conversion, white space, case and words.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace varnok::artifacts {

bool is_valid_utf8(std::string_view text);
// Invalid byte sequences become U+FFFD.
std::string lossy_utf8(std::string_view text);
// A path as text, with anything that is not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);
// Words separated by runs of Unicode white space.
std::vector<std::string> split_words(std::string_view text);
std::string join_words(std::string_view text);
bool is_blank(std::string_view text);

std::string ascii_lower(std::string_view text);
// Unicode simple lower-casing of a whole text; bytes that are not UTF-8 are kept as they are.
std::string unicode_lower(std::string_view text);

// The extension after the last dot of the file name (a leading dot does not count), without the dot;
// empty when there is none or it is not valid UTF-8.
std::string file_extension(const std::filesystem::path& path);

// Reads a whole file; the error code says why it could not.
std::error_code read_whole_file(const std::filesystem::path& path, std::string& out);

}  // namespace varnok::artifacts
