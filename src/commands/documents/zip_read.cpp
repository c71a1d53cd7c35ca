// Reading ZIP archives held in memory (libzip).
#include <zip.h>

#include <algorithm>
#include <memory>

#include "commands/documents/extract.hpp"
#include "core/regular_file.hpp"
#include "core/utf8.hpp"
#include "platform/os_error.hpp"

namespace varnok::fs {
namespace {

// zip_discard closes the archive without writing changes and releases the source it owns.
struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// Copied because libzip keeps the string inside the error object, and zip_error_fini frees it;
// callers build their line before that call.
std::string error_text(zip_error_t* e) {
  std::string s = zip_error_strerror(e);
  return s;
}

// The source refers to the caller's bytes without copying or freeing them, so they must outlive
// the returned Archive.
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
    // zip_open_from_source takes over the source only when it succeeds; after a failure it is
    // still ours to free.
    zip_source_free(src);
    std::string text = "zip_open_failed: " + error_text(&err);
    zip_error_fini(&err);
    return fail(text);
  }
  zip_error_fini(&err);
  return Archive(za);
}

// An entry handle must be closed before its archive. Handles here are created after the Archive,
// so they are destroyed first.
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string size_text(std::uint64_t bytes) {
  // 3 * kMiB reads "3 MiB"; one byte more is written out as a plain byte count.
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The length of the longest prefix that does not end inside a UTF-8 sequence.
std::size_t complete_utf8_prefix(std::string_view s) {
  const std::size_t n = s.size();
  // A sequence has at most four bytes, so an unfinished one has its lead within the last three.
  // For 61 E2 82, E2 is found at back = 2 and needs 3, so the prefix is 1 byte long.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back for the lead
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? n - back : n;
  }
  // Reached for an empty string, or when the last bytes are all continuation bytes, as after a
  // complete four-byte sequence. Malformed text also passes here and is left to the caller's
  // validity check.
  return n;
}

// Reads an entry whole; the error line is the reader's description (prefixing is the caller's).
Result<std::string> read_index(zip_t* za, zip_uint64_t index, bool& open_failed) {
  // Becomes true only when the entry cannot be opened; read errors and the size limit leave it
  // false.
  open_failed = false;
  zip_stat_t st;
  zip_stat_init(&st);
  std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(za, index, 0));
  if (!f) {
    open_failed = true;
    return fail(zip_strerror(za));
  }
  const std::uint64_t cap = ZipLimits{}.entry_max;
  const std::string too_large = "zip_entry_too_large:" + std::string(zip_get_name(za, index, 0) ? zip_get_name(za, index, 0) : "") +
                                ": inflates past " + size_text(cap);
  std::string data;
  if (zip_stat_index(za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
    // Checked before the reserve, so a declared size cannot ask for more memory than the cap.
    if (st.size > cap) return fail(too_large);
    data.reserve(st.size);
  }
  char buf[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
    if (n < 0) return fail(zip_file_strerror(f.get()));
    if (n == 0) break;
    // The declared size may be absent or wrong, so the real total is checked before each append
    // and data never grows past the cap.
    if (data.size() + static_cast<std::uint64_t>(n) > cap) return fail(too_large);
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace

// The error line holds only the detail; callers put their own code and path in front.
Result<std::string> read_whole_file(const std::string& path, std::uint64_t max_bytes) {
  std::string data;
  if (auto ec = read_regular_file(path, max_bytes, data)) return fail(file_limit_detail(ec, max_bytes));
  return data;
}

Result<std::vector<std::string>> list_zip_entries_in(std::string_view zip_bytes) {
  auto za = open_archive(zip_bytes);
  if (!za) return std::unexpected(za.error());
  std::vector<std::string> names;
  const zip_int64_t n = zip_get_num_entries(za->get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(za->get(), static_cast<zip_uint64_t>(i), 0);
    // A nameless entry still gets an empty string, so positions in the list match archive indexes.
    names.emplace_back(name ? name : "");
  }
  return names;
}

Result<std::vector<std::string>> list_zip_entries(const std::string& zip_path) {
  auto bytes = read_whole_file(zip_path, kPackageFileMaxBytes);
  if (!bytes) return fail("zip_read_failed:" + zip_path + ": " + bytes.error().line);
  return list_zip_entries_in(*bytes);
}

Result<std::string> read_zip_entry_in(std::string_view zip_bytes, const std::string& entry) {
  auto za = open_archive(zip_bytes);
  if (!za) return std::unexpected(za.error());
  // The lookup is case-sensitive, as ZIP_FL_NOCASE is not given.
  const zip_int64_t index = zip_name_locate(za->get(), entry.c_str(), ZIP_FL_ENC_GUESS);
  if (index < 0) return fail("zip_entry_missing:" + entry);
  bool open_failed = false;
  return read_index(za->get(), static_cast<zip_uint64_t>(index), open_failed);
}

Result<std::string> read_zip_entry(const std::string& zip_path, const std::string& entry) {
  auto bytes = read_whole_file(zip_path, kPackageFileMaxBytes);
  if (!bytes) return fail("zip_read_failed:" + zip_path + ": " + bytes.error().line);
  return read_zip_entry_in(*bytes, entry);
}

Result<std::vector<std::pair<std::string, std::string>>> zip_entry_plain_texts(
    std::string_view zip_bytes, const std::function<bool(std::string_view)>& take, std::string_view read_fail_code,
    XmlEntities entities, const ZipLimits& limits) {
  // Passes chunks straight to the walker; the entity mode matters only when finish asks for the
  // text.
  struct Plain : PartTextReader {
    explicit Plain(XmlEntities e) : entities(e) {}
    void feed(std::string_view utf8) override { walker.feed(utf8); }
    std::string finish() override { return walker.finish(entities); }
    XmlEntities entities;
    XmlTextWalker walker;
  };
  // The factory makes a new Plain for each taken entry, so no walker state carries over from one
  // part to the next.
  return zip_entry_texts(
      zip_bytes, take, read_fail_code, [entities](std::string_view) { return std::make_unique<Plain>(entities); },
      limits);
}

// Streams each entry accepted by take through its own reader and returns name and text pairs in
// archive order. The first failure ends the call with an error, and texts gathered so far are
// dropped.
Result<std::vector<std::pair<std::string, std::string>>> zip_entry_texts(
    std::string_view zip_bytes, const std::function<bool(std::string_view)>& take, std::string_view read_fail_code,
    const std::function<std::unique_ptr<PartTextReader>(std::string_view)>& reader_for, const ZipLimits& limits) {
  auto za = open_archive(zip_bytes);
  if (!za) return std::unexpected(za.error());
  std::vector<std::pair<std::string, std::string>> texts;
  std::uint64_t package_total = 0;
  const std::string package_limit = "zip_package_too_large: the text parts inflate past " + size_text(limits.package_max);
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
    const std::string entry_limit = "zip_entry_too_large:" + name + ": inflates past " + size_text(limits.entry_max);
    // The sizes an archive declares are checked first; the bytes actually inflated are counted as well.
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za->get(), index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      if (st.size > limits.entry_max) return fail(entry_limit);
      // Subtracting from the limit avoids overflow in package_total + st.size, and the min keeps
      // the difference from wrapping below zero. With a limit of 100 and 70 used, a declared 31 is
      // refused.
      if (st.size > limits.package_max - std::min(package_total, limits.package_max)) return fail(package_limit);
      // Parts up to ratio_floor skip this test, and the max avoids dividing by a compressed size
      // of 0. The division drops the remainder: with ratio_max 100, 10099 bytes from 100 pass and
      // 10100 fail.
      if ((st.valid & ZIP_STAT_COMP_SIZE) && st.size > limits.ratio_floor &&
          st.size / std::max<zip_uint64_t>(st.comp_size, 1) > limits.ratio_max)
        return fail("zip_entry_ratio_too_high:" + name + ": compressed more than " + std::to_string(limits.ratio_max) +
                    " to 1");
    }
    std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(za->get(), index, 0));
    if (!f) return fail(zip_strerror(za->get()));
    const std::unique_ptr<PartTextReader> reader = reader_for(name);
    std::string carry;  // an incomplete UTF-8 sequence at the end of a chunk
    std::uint64_t inflated = 0;
    char buf[65536];
    for (;;) {
      const zip_int64_t got = zip_fread(f.get(), buf, sizeof buf);
      if (got < 0) return fail(std::string(read_fail_code) + ":" + name + ": " + zip_file_strerror(f.get()));
      if (got == 0) break;
      inflated += static_cast<std::uint64_t>(got);
      // Both limits are tested before the chunk reaches the reader. package_total covers only
      // finished entries, so the current one is added to it here.
      if (inflated > limits.entry_max) return fail(entry_limit);
      if (package_total + inflated > limits.package_max) return fail(package_limit);
      carry.append(buf, static_cast<std::size_t>(got));
      // A character split between reads waits in carry: if a chunk ends in E2 82, those two bytes
      // are held until AC arrives, so the validity check sees whole sequences.
      const std::size_t whole = complete_utf8_prefix(carry);
      const std::string_view ready(carry.data(), whole);
      if (!is_valid_utf8(ready)) return fail(std::string(read_fail_code) + ":" + name + ": " + kNotUtf8Detail);
      reader->feed(ready);
      // ready points into carry, so this must follow feed, and the view given to feed holds only
      // during that call. At most three bytes remain.
      carry.erase(0, whole);
    }
    // Bytes left at the end mean the entry stopped in the middle of a character.
    if (!carry.empty()) return fail(std::string(read_fail_code) + ":" + name + ": " + kNotUtf8Detail);
    package_total += inflated;
    texts.emplace_back(name, reader->finish());
  }
  return texts;
}

}  // namespace varnok::fs
