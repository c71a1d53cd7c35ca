#pragma once
// Names, folders and file descriptions of code runs.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "core/result.hpp"

namespace varnok::code {

std::string sanitize_file_name(const std::string& text);
std::filesystem::path code_runs_root(const std::optional<std::string>& workspace_root);
std::set<std::string> list_run_files(const std::filesystem::path& dir);

std::string output_kind_for_name(const std::string& name);
std::string mime_type_for_name(const std::string& name);

struct TextExcerpt {
  std::string text;
  bool truncated = false;
};
// The first max_chars characters of a UTF-8 file, read as a bounded stream; none when the bytes read are not
// UTF-8 or the file cannot be read.
std::optional<TextExcerpt> read_text_excerpt(const std::filesystem::path& path, std::size_t max_chars);

// Lossy UTF-8: each invalid sequence becomes U+FFFD.
std::string utf8_lossy(const std::string& bytes);
std::string base64_encode(const std::string& bytes);

}  // namespace varnok::code
