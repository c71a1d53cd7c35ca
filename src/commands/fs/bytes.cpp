// Raw byte reads and writes and Base64 image reads.
#include <sys/stat.h>

#include <filesystem>

#include "commands/documents/extract.hpp"
#include "commands/documents/text.hpp"
#include "commands/fs/dirs.hpp"
#include "commands/fs/no_follow.hpp"
#include "commands/fs_ops.hpp"
#include "core/regular_file.hpp"
#include "core/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace varnok::fs {
namespace {

// 4 MiB, used when the caller gives no max_bytes.
constexpr std::uint64_t kDefaultImageCap = 0x400000;
// Each byte becomes a JSON number in the answer, which costs many times the file's size in memory.
constexpr std::uint64_t kReadBytesMax = 32 * kMiB;

const char* image_mime(std::string ext) {
  // Lowers ASCII letters in the by-value copy, so "PNG" matches "png" and the caller's string
  // stays as it was.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "bmp") return "image/bmp";
  return nullptr;
}

}  // namespace

Result<Answer> file_read_bytes(const FileReadBytesArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  auto data = read_whole_file(expand_tilde_path(args.path), kReadBytesMax);
  // Errors name the path as the caller wrote it, not the expanded one that was read.
  if (!data) return fail("file_read_bytes_failed:" + args.path + ": " + data.error().line);
  Answer bytes = Answer::array();
  bytes.get_ref<Answer::array_t&>().reserve(data->size());
  // Reading as unsigned char keeps high bytes positive: 0xFF becomes 255, not -1.
  for (unsigned char c : *data) bytes.push_back(static_cast<unsigned>(c));
  return bytes;
}

Result<Answer> file_write_bytes(const FileWriteBytesArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  PinnedTarget target;
  // target is filled by this call, so target.path() is used only after it reports no failure.
  if (auto failure = pin_write_target(expand_tilde_path(args.path), PinMode::file, target)) {
    // A failure flagged as creating gets its own code and carries no path prefix.
    if (failure->creating) return fail("mkdir_failed: " + failure->detail);
    return fail("file_write_bytes_failed:" + args.path + ": " + failure->detail);
  }
  // A view over the argument's bytes, not a copy; args outlives the write.
  const std::string_view bytes(reinterpret_cast<const char*>(args.bytes.data()), args.bytes.size());
  if (auto ec = write_file_atomic(target.path(), bytes))
    return fail("file_write_bytes_failed:" + args.path + ": " + io_error_detail(ec));
  return Answer("Wrote binary file " + args.path);
}

Result<Answer> file_read_base64(const FileReadBase64Args& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  const std::string path = expand_tilde_path(args.path);
  Extension ext = file_extension(path);
  // Keeps invalid UTF-8 out of the error line. The emptied text matches no image type, so the call
  // ends with "unsupported_image_ext:" and nothing after the colon.
  if (!is_valid_utf8(ext.text)) ext.text.clear();
  // The type comes from the name alone and is settled before the file is touched; the content is
  // not compared with it.
  const char* mime = image_mime(ext.text);
  if (mime == nullptr) return fail("unsupported_image_ext:" + ext.text);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0)
    return fail("file_read_base64_stat_failed:" + args.path + ": " + os_error_detail(errno));
  const std::uint64_t cap = args.max_bytes.value_or(kDefaultImageCap);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A file of exactly cap bytes passes. A larger one is refused before it is read, with both
  // numbers in the line, such as "5000000>4194304".
  if (size > cap)
    return fail("image_too_large:" + args.path + ":" + std::to_string(size) + ">" + std::to_string(cap));
  // The cap is passed again because the file can grow between the stat and the read.
  auto data = read_whole_file(path, cap);
  if (!data) return fail("file_read_base64_failed:" + args.path + ": " + data.error().line);
  return Answer(std::string("data:") + mime + ";base64," + base64_encode(*data));
}

}  // namespace varnok::fs
