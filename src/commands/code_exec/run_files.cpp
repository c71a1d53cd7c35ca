#include "commands/code_exec/run_files.hpp"

#include <fstream>

#include "commands/code_exec/runtime.hpp"
#include "core/utf8.hpp"

namespace varnok::code {
namespace fsys = std::filesystem;
namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

std::string extension_of(const std::string& name) {
  const auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? name : name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Length of the UTF-8 sequence starting at s[i], or 0 when it is invalid; -1 when it runs past the end.
int utf8_sequence(const std::string& s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0) return 0;
  if (len == 1) return 1;
  if (b == 0xC0 || b == 0xC1 || b > 0xF4) return 0;
  for (int k = 1; k < len; ++k) {
    if (i + static_cast<std::size_t>(k) >= s.size()) return -1;
    const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((c >> 6) != 0x2) return 0;
    if (k == 1) {
      if (b == 0xE0 && c < 0xA0) return 0;
      if (b == 0xED && c > 0x9F) return 0;
      if (b == 0xF0 && c < 0x90) return 0;
      if (b == 0xF4 && c > 0x8F) return 0;
    }
  }
  return len;
}

}  // namespace

std::string sanitize_file_name(const std::string& text) {
  const auto cut = text.find_last_of("/\\");
  const std::string last = cut == std::string::npos ? text : text.substr(cut + 1);
  std::string kept;
  for (char c : last) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                    c == '-' || c == '.' || c == '_';
    if (ok) kept += c;
  }
  return trim(kept);
}

fsys::path code_runs_root(const std::optional<std::string>& workspace_root) {
  if (workspace_root) {
    const std::string t = trim(*workspace_root);
    if (!t.empty()) return fsys::path(t) / ".varnok-code-runs";
  }
  return app_data_root() / "code-runs";
}

std::set<std::string> list_run_files(const fsys::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (fsys::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    const std::string name = it->path().filename().string();
    if (utf8_lossy(name) == name) names.insert(name);
  }
  return names;
}

std::string output_kind_for_name(const std::string& name) {
  const std::string e = extension_of(name);
  if (e == "png" || e == "jpg" || e == "jpeg" || e == "gif" || e == "webp" || e == "svg" || e == "bmp") return "image";
  if (e == "csv" || e == "tsv") return "csv";
  if (e == "json") return "json";
  if (e == "xlsx" || e == "xls") return "xlsx";
  if (e == "html" || e == "htm") return "html";
  if (e == "txt" || e == "log" || e == "md") return "text";
  return "file";
}

std::string mime_type_for_name(const std::string& name) {
  const std::string e = extension_of(name);
  if (e == "png") return "image/png";
  if (e == "jpg" || e == "jpeg") return "image/jpeg";
  if (e == "gif") return "image/gif";
  if (e == "webp") return "image/webp";
  if (e == "svg") return "image/svg+xml";
  if (e == "csv") return "text/csv";
  if (e == "json") return "application/json";
  if (e == "html" || e == "htm") return "text/html";
  return "application/octet-stream";
}

std::string utf8_lossy(const std::string& bytes) { return varnok::utf8_lossy(bytes); }

std::optional<TextExcerpt> read_text_excerpt(const fsys::path& path, std::size_t max_chars) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One character more than the excerpt tells whether there is more; 4 bytes is the longest character.
  std::string buf((max_chars + 1) * 4, '\0');
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  if (in.bad()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(in.gcount()));
  TextExcerpt ex;
  std::size_t i = 0, chars = 0;
  while (i < buf.size()) {
    if (chars == max_chars) {
      ex.truncated = true;
      break;
    }
    int len = utf8_sequence(buf, i);
    if (len <= 0) return std::nullopt;
    ex.text.append(buf, i, static_cast<std::size_t>(len));
    i += static_cast<std::size_t>(len);
    ++chars;
  }
  return ex;
}

std::string base64_encode(const std::string& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace varnok::code
