// Reading ZIP archives held in memory (libzip).
#include <zip.h>

#include <memory>

#include "commands/documents/extract.hpp"
#include "core/utf8.hpp"
#include "platform/os_error.hpp"

namespace varnok::fs {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

std::string error_text(zip_error_t* e) {
  std::string s = zip_error_strerror(e);
  return s;
}

Result<Archive> open_archive(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src == nullptr) {
    std::string text = "zip_open_failed: " + error_text(&err);
    zip_error_fini(&err);
    return fail(text);
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (za == nullptr) {
    zip_source_free(src);
    std::string text = "zip_open_failed: " + error_text(&err);
    zip_error_fini(&err);
    return fail(text);
  }
  zip_error_fini(&err);
  return Archive(za);
}

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Reads an entry whole; the error line is the reader's description (prefixing is the caller's).
Result<std::string> read_index(zip_t* za, zip_uint64_t index, bool& open_failed) {
  open_failed = false;
  zip_stat_t st;
  zip_stat_init(&st);
  std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(za, index, 0));
  if (!f) {
    open_failed = true;
    return fail(zip_strerror(za));
  }
  std::string data;
  if (zip_stat_index(za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size < (1ull << 31))
    data.reserve(st.size);
  char buf[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
    if (n < 0) return fail(zip_file_strerror(f.get()));
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace

Result<std::string> read_whole_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return fail(os_error_detail(errno));
  std::string data;
  char buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    data.append(buf, n);
    if (n < sizeof buf) {
      if (std::ferror(f)) {
        const int e = errno;
        std::fclose(f);
        return fail(os_error_detail(e));
      }
      break;
    }
  }
  std::fclose(f);
  return data;
}

Result<std::vector<std::string>> list_zip_entries_in(std::string_view zip_bytes) {
  auto za = open_archive(zip_bytes);
  if (!za) return std::unexpected(za.error());
  std::vector<std::string> names;
  const zip_int64_t n = zip_get_num_entries(za->get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(za->get(), static_cast<zip_uint64_t>(i), 0);
    names.emplace_back(name ? name : "");
  }
  return names;
}

Result<std::vector<std::string>> list_zip_entries(const std::string& zip_path) {
  auto bytes = read_whole_file(zip_path);
  if (!bytes) return fail("zip_read_failed:" + zip_path + ": " + bytes.error().line);
  return list_zip_entries_in(*bytes);
}

Result<std::string> read_zip_entry_in(std::string_view zip_bytes, const std::string& entry) {
  auto za = open_archive(zip_bytes);
  if (!za) return std::unexpected(za.error());
  const zip_int64_t index = zip_name_locate(za->get(), entry.c_str(), ZIP_FL_ENC_GUESS);
  if (index < 0) return fail("zip_entry_missing:" + entry);
  bool open_failed = false;
  return read_index(za->get(), static_cast<zip_uint64_t>(index), open_failed);
}

Result<std::string> read_zip_entry(const std::string& zip_path, const std::string& entry) {
  auto bytes = read_whole_file(zip_path);
  if (!bytes) return fail("zip_read_failed:" + zip_path + ": " + bytes.error().line);
  return read_zip_entry_in(*bytes, entry);
}

Result<std::vector<std::pair<std::string, std::string>>> zip_entry_texts(
    std::string_view zip_bytes, const std::function<bool(std::string_view)>& take, std::string_view read_fail_code) {
  auto za = open_archive(zip_bytes);
  if (!za) return std::unexpected(za.error());
  std::vector<std::pair<std::string, std::string>> texts;
  const zip_int64_t n = zip_get_num_entries(za->get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(za->get(), index, 0);
    const std::string name = raw ? raw : "";
    // Every entry is opened in turn, as a damaged entry anywhere makes the package unreadable.
    std::unique_ptr<zip_file_t, FileCloser> probe(zip_fopen_index(za->get(), index, 0));
    if (!probe) return fail(zip_strerror(za->get()));
    probe.reset();
    if (!take(name)) continue;
    bool open_failed = false;
    auto data = read_index(za->get(), index, open_failed);
    if (!data) {
      if (open_failed) return std::unexpected(data.error());
      return fail(std::string(read_fail_code) + ":" + name + ": " + data.error().line);
    }
    if (!is_valid_utf8(*data)) return fail(std::string(read_fail_code) + ":" + name + ": " + kNotUtf8Detail);
    texts.emplace_back(name, std::move(*data));
  }
  return texts;
}

}  // namespace varnok::fs
