/*
 * Opens a path, inspects the open descriptor rather than the path, and reads the contents under a
 * byte limit. read_regular_file chains the steps: open_regular_file hands over an owning
 * RegularFile, then read_all_bounded drains its descriptor into the caller's string. Failed system
 * calls come back as errno values in the system category, while the two refusals decided here have
 * a category of their own, which file_limit_detail relies on to name the limit.
 */
#include "core/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace varnok {
namespace {

class FileLimitCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "file_limit"; }
  std::string message(int code) const override {
    switch (static_cast<FileLimitError>(code)) {
      case FileLimitError::not_regular_file: return "not a regular file";
      case FileLimitError::too_large: return "file too large";
    }
    return "file limit error";
  }
};

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

const std::error_category& file_limit_category() {
  static const FileLimitCategory category;
  return category;
}

std::error_code make_error_code(FileLimitError e) { return {static_cast<int>(e), file_limit_category()}; }

// The descriptor held so far is closed first, and the source is left at -1 so that its destructor
// closes nothing. Without the self-assignment check the object would close its own descriptor and
// lose it.
RegularFile& RegularFile::operator=(RegularFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    size_ = o.size_;
    o.fd_ = -1;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code open_regular_file(const std::string& path, std::uint64_t max_bytes, RegularFile& out) {
  if (path_has_nul(path)) return std::make_error_code(std::errc::invalid_argument);
  int fd;
  while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return last_error();
  // Owned from here on, so every early return below closes the descriptor; the error code is built
  // from errno before that close can change it.
  RegularFile file(fd, 0);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return {EISDIR, std::system_category()};
  if (!S_ISREG(st.st_mode)) return FileLimitError::not_regular_file;
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return FileLimitError::too_large;
  // The flag only had to keep the open from waiting; failing to clear it is not treated as an
  // error.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file.set_size(static_cast<std::uint64_t>(st.st_size));
  out = std::move(file);
  return {};
}

std::error_code read_all_bounded(int fd, std::uint64_t limit, std::string& out) {
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) return {};
    // Tested before the append and counting what `out` held on entry: with a limit of 10 and 8
    // bytes held, a chunk of 3 is refused and `out` stays at 8.
    if (out.size() + static_cast<std::uint64_t>(got) > limit) return FileLimitError::too_large;
    out.append(buf, static_cast<std::size_t>(got));
  }
}

std::error_code read_regular_file(const std::string& path, std::uint64_t max_bytes, std::string& out) {
  out.clear();
  RegularFile file;
  if (auto ec = open_regular_file(path, max_bytes, file)) return ec;
  // Only a size hint: the file may have changed since fstat, so the read below still enforces the
  // limit.
  out.reserve(static_cast<std::size_t>(file.size()));
  if (auto ec = read_all_bounded(file.fd(), max_bytes, out)) {
    out.clear();
    return ec;
  }
  return {};
}

std::string file_limit_detail(const std::error_code& ec, std::uint64_t max_bytes) {
  if (ec != FileLimitError::too_large) return io_error_detail(ec);
  // 67108864 is shown as "64 MiB"; 1500 is no whole number of MiB and is shown as "1500 bytes".
  if (max_bytes % kMiB == 0) return "file too large (limit " + std::to_string(max_bytes / kMiB) + " MiB)";
  return "file too large (limit " + std::to_string(max_bytes) + " bytes)";
}

bool path_has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace varnok
