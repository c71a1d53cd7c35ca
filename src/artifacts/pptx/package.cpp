/*
 * Builds a ZIP archive in memory with libzip, and offers helpers that filter text for XML and
 * create a target's folder. An archive is made by create, filled through add and turned into bytes
 * by finish, in that order. The archive writes into a buffer source, and both handles are held by
 * the object, so the buffer is still there to be read once the archive is closed. Fixed dates and
 * modes keep the clock and the file system out of the entries.
 */
#include "artifacts/pptx/package.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/utf8.hpp"
#include "platform/os_error.hpp"

namespace varnok::artifacts::ooxml {
namespace {

// MS-DOS date of 1980-01-01: (year - 1980) << 9 | month << 5 | day; the time is 0.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// Octal 0100000 marks a regular file and 0644 its permissions; ZIP keeps Unix modes in the upper
// 16 bits of the external attributes, hence the shift in add.
constexpr zip_uint32_t kUnixFileMode = 0100644;

std::string error_text(zip_error_t* err) {
  // Copied first, because zip_error_fini may free the text the pointer refers to.
  std::string text = zip_error_strerror(err);
  zip_error_fini(err);
  return text;
}

}  // namespace

Result<MemoryZip> MemoryZip::create() {
  MemoryZip zip;
  zip_error_t err;
  zip_error_init(&err);
  zip.buffer_.reset(zip_source_buffer_create(nullptr, 0, 0, &err));
  if (!zip.buffer_) return fail(error_text(&err));
  zip.archive_.reset(zip_open_from_source(zip.buffer_.get(), ZIP_TRUNCATE, &err));
  if (!zip.archive_) return fail(error_text(&err));
  zip_error_fini(&err);
  zip_source_keep(zip.buffer_.get());  // the archive holds one reference; the buffer must outlive it
  return zip;
}

std::optional<EntryError> MemoryZip::add(const std::string& name, std::string_view bytes) {
  zip_t* za = archive_.get();
  // The archive owns a copy, so the caller's text can go as soon as the entry is added.
  void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
  // One byte is requested for empty input since malloc(0) may return null, which would look like
  // exhausted memory here.
  if (copy == nullptr) return EntryError{true, os_error_detail(ENOMEM)};
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  // The final 1 lets the source release the copy with free, so it has to come from malloc.
  zip_source_t* src = zip_source_buffer(za, copy, bytes.size(), 1);
  if (src == nullptr) {
    std::free(copy);
    return EntryError{false, zip_strerror(za)};
  }
  // On success the archive owns src; on failure it is still ours to free. A repeated name replaces
  // the earlier entry.
  const zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(src);
    return EntryError{false, zip_strerror(za)};
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_dostime(za, i, 0, kDosDate, 0) != 0 ||
      zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, kUnixFileMode << 16) != 0)
    return EntryError{false, zip_strerror(za)};
  return std::nullopt;
}

std::expected<std::string, std::string> MemoryZip::finish() {
  if (zip_close(archive_.get()) != 0) return std::unexpected(std::string(zip_strerror(archive_.get())));
  // Without the release, the deleter would discard a handle that zip_close has already freed. The
  // object is used up afterwards: archive_ is null, so neither add nor finish may follow.
  archive_.release();  // closed archives free themselves
  zip_source_t* src = buffer_.get();
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(src, &st) != 0 || zip_source_open(src) != 0)
    return std::unexpected(std::string(zip_error_strerror(zip_source_error(src))));
  std::string out(st.size, '\0');
  const zip_int64_t n = zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  // A short read counts as a failure, so a truncated package is not returned.
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size)
    return std::unexpected(std::string(zip_error_strerror(zip_source_error(src))));
  return out;
}

std::string xml_chars(std::string_view text) {
  // Plain ASCII without forbidden controls is returned as it is. A byte from 0x80 up is not
  // dropped here, it only forces the decoding path: "a", 0x01, "é" comes out as "aé".
  bool clean = true;
  for (unsigned char c : text)
    if ((c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) || c >= 0x80) {
      clean = false;
      break;
    }
  if (clean) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char32_t c : decode_utf8_lossy(text)) {
    const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    if (allowed) append_utf8(out, c);
  }
  return out;
}

std::optional<std::string> make_parent_folder(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  // A bare name such as "report.docx" has no parent, so there is nothing to create and that counts
  // as success.
  if (parent.empty()) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return io_error_detail(ec);
  return std::nullopt;
}

}  // namespace varnok::artifacts::ooxml
