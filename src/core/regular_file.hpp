#pragma once
// Opening files that a command reads: only regular files, never more than the command's limit. A device, a
// FIFO or a socket named as a source would otherwise block the open or stream without end.
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace varnok {

enum class FileLimitError {
  not_regular_file = 1,  // "not a regular file"
  too_large = 2,         // "file too large"
};
const std::error_category& file_limit_category();
std::error_code make_error_code(FileLimitError e);

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// An open read-only descriptor of a regular file (closed with the value).
class RegularFile {
 public:
  RegularFile() = default;
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  RegularFile(RegularFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
  RegularFile& operator=(RegularFile&& o) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  void set_size(std::uint64_t size) { size_ = size; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Opens without blocking (a FIFO never stalls the open) and checks the open descriptor: a folder fails with
// EISDIR, any other non-regular file with not_regular_file, a file above max_bytes with too_large. Links are
// followed, as every reader does.
std::error_code open_regular_file(const std::string& path, std::uint64_t max_bytes, RegularFile& out);

// The whole file, at most max_bytes of it: a file that grows past the limit while it is read is refused too.
std::error_code read_regular_file(const std::string& path, std::uint64_t max_bytes, std::string& out);

// Reads up to `limit` bytes from the descriptor at its current offset; too_large when more follow.
std::error_code read_all_bounded(int fd, std::uint64_t limit, std::string& out);

// The error detail with the limit named for too_large ("file too large (limit 64 MiB)").
std::string file_limit_detail(const std::error_code& ec, std::uint64_t max_bytes);

// A path holding a NUL would be cut short at the system call (a.txt\0.png names a.txt); commands refuse it.
bool path_has_nul(std::string_view path);
inline constexpr const char* kNulInPathError = "invalid_path: the path holds a NUL character";

}  // namespace varnok

template <>
struct std::is_error_code_enum<varnok::FileLimitError> : std::true_type {};
