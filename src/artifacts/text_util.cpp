/*
 * Small helpers for path text, word splitting and whole-file reads.
 */
#include "artifacts/text_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/utf8.hpp"

namespace varnok::artifacts {

// A path is raw bytes; when these are not UTF-8, the text differs from the path and no longer
// names the file.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy_per_byte(path.native()); }

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t bad = 0;
    const std::size_t n = next_utf8(text, i, cp, bad);
    if (n != 0 && is_unicode_space(cp)) {
      // The move leaves current unspecified; clear makes it usable again.
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      // Bytes that are not UTF-8 stay in the word unchanged. bad must then be at least 1, or the
      // loop would not move on.
      current.append(text.substr(i, n != 0 ? n : bad));
    }
    i += n != 0 ? n : bad;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string join_words(std::string_view text) {
  std::string out;
  for (const auto& w : split_words(text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// "a.tar.gz" gives "gz"; "a." and ".profile" give nothing. Case is kept.
std::string file_extension(const std::filesystem::path& path) {
  std::string ext = path.filename().extension().native();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (!is_valid_utf8(ext)) return {};
  return ext;
}

std::error_code read_whole_file(const std::filesystem::path& path, std::string& out, std::uint64_t max_bytes) {
  return read_regular_file(path.native(), max_bytes, out);
}

}  // namespace varnok::artifacts
