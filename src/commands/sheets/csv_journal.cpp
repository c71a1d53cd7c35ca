#include "commands/sheets/csv_journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"

namespace varnok::sheets {
namespace {

constexpr const char* kJournalHead = "varnok-append 1";

struct JournalRecord {
  std::uint64_t dev = 0, ino = 0, old_size = 0, new_size = 0;
};

// A record cut short by a kill reads as none: the append had not begun, as it begins only after the record
// is on disk.
std::optional<JournalRecord> read_journal(const std::string& journal, bool& present) {
  present = false;
  const int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    present = errno != ENOENT;
    return std::nullopt;
  }
  present = true;
  char buf[256];
  ssize_t n;
  do n = ::pread(fd, buf, sizeof buf - 1, 0);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  JournalRecord r;
  char head[32] = {0};
  int used = 0;
  if (std::sscanf(buf, "%31[^\n]\n%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 "\n%n", head, &r.dev, &r.ino,
                  &r.old_size, &r.new_size, &used) != 5 ||
      used != n || std::string_view(head) != kJournalHead || r.old_size >= r.new_size)
    return std::nullopt;
  return r;
}

// The tail a dead append left: the file is the one the journal names and ends inside that append's bytes.
bool torn_by(const JournalRecord& r, const struct stat& st) {
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return r.dev == st.st_dev && r.ino == st.st_ino && size > r.old_size && size <= r.new_size;
}

void fsync_folder_of(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Under a lock that no append holds: cuts a dead append off through `write_fd` (or a descriptor of its own
// when it is -1) and drops the journal. Answers the length to read when the tail had to stay (no right to
// cut it).
std::optional<std::uint64_t> settle_dead_append(const std::string& path, int file_fd, int write_fd) {
  const std::string journal = append_journal_path(path);
  bool present = false;
  const auto record = read_journal(journal, present);
  if (!present) return std::nullopt;
  struct stat st {};
  if (record && ::fstat(file_fd, &st) == 0 && torn_by(*record, st)) {
    int fd = write_fd;
    if (fd < 0) {
      fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
      struct stat own {};
      if (fd >= 0 && (::fstat(fd, &own) != 0 || own.st_ino != st.st_ino || own.st_dev != st.st_dev)) {
        ::close(fd);
        fd = -1;
      }
    }
    const bool cut =
        fd >= 0 && ::ftruncate(fd, static_cast<off_t>(record->old_size)) == 0 && ::fsync(fd) == 0;
    if (fd >= 0 && fd != write_fd) ::close(fd);
    if (!cut) return record->old_size;
  }
  ::unlink(journal.c_str());
  return std::nullopt;
}

Result<void> write_all_at_end(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_detail(errno));
    }
    done += static_cast<std::size_t>(w);
  }
  return {};
}

// Copies the first `size` bytes of `in` to `out` (in the kernel where it can, a shared extent where the file
// system has them).
Result<void> copy_prefix(int in, int out, std::uint64_t size) {
  loff_t from = 0;
  bool kernel = true;
  while (static_cast<std::uint64_t>(from) < size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - static_cast<std::uint64_t>(from), 1u << 30));
    if (kernel) {
      const ssize_t n = ::copy_file_range(in, &from, out, nullptr, want, 0);
      if (n > 0) continue;
      if (n == 0) return fail("the file changed while it was read");
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
        return fail(os_error_detail(errno));
      kernel = false;
    }
    std::vector<char> buf(1 << 20);
    const ssize_t n = ::pread(in, buf.data(), std::min(buf.size(), want), from);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_detail(errno));
    if (n == 0) return fail("the file changed while it was read");
    if (auto w = write_all_at_end(out, std::string_view(buf.data(), static_cast<std::size_t>(n))); !w) return w;
    from += n;
  }
  return {};
}

}  // namespace

std::string append_journal_path(const std::string& path) {
  const std::filesystem::path p(path);
  return (p.parent_path() / ("." + p.filename().string() + ".append")).string();
}

CsvWriteLock::~CsvWriteLock() { release(); }

void CsvWriteLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<CsvWriteLock> CsvWriteLock::take(const std::string& path) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    CsvWriteLock lock;
    lock.path_ = path;
    lock.fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    const bool writable = lock.fd_ >= 0;
    if (!writable && (errno == EACCES || errno == EROFS || errno == EPERM))
      lock.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (lock.fd_ < 0) return fail(os_error_detail(errno));
    int rc;
    do rc = ::flock(lock.fd_, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    // A file system without locks: nothing to coordinate with, the journal still mends a dead append.
    if (rc != 0 && errno != ENOLCK && errno != EINVAL && errno != EOPNOTSUPP)
      return fail(os_error_detail(errno));
    // A rewrite renamed a new file into place while this one waited: lock that one instead.
    struct stat own {
    }, now{};
    if (::fstat(lock.fd_, &own) != 0) return fail(os_error_detail(errno));
    if (::stat(path.c_str(), &now) != 0 || now.st_ino != own.st_ino || now.st_dev != own.st_dev) continue;
    lock.writable_ = writable;
    const auto keep = settle_dead_append(path, lock.fd_, writable ? lock.fd_ : -1);
    if (::fstat(lock.fd_, &own) != 0) return fail(os_error_detail(errno));
    lock.settled_ = static_cast<std::uint64_t>(own.st_size);
    if (keep) lock.settled_ = std::min(lock.settled_, *keep);
    return lock;
  }
  return fail("the file keeps being replaced while it is written");
}

Result<void> CsvWriteLock::append(std::uint64_t expected_size, std::string_view bytes) {
  if (!writable_) return fail(os_error_detail(EACCES));
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(os_error_detail(errno));
  if (static_cast<std::uint64_t>(st.st_size) != expected_size)
    return fail("the file changed while it was read");
  if (bytes.empty()) return {};
  std::filesystem::path target;
  if (auto ec = resolve_write_target(path_, target)) return fail(io_error_detail(ec));
  // The locked descriptor only appends; the copy reads the same file through one of its own.
  const int in = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return fail(os_error_detail(errno));
  struct stat seen {};
  if (::fstat(in, &seen) != 0 || seen.st_ino != st.st_ino || seen.st_dev != st.st_dev) {
    ::close(in);
    return fail("the file changed while it was read");
  }
  TempBeside tmp;
  if (auto ec = create_temp_beside(target, tmp)) {
    ::close(in);
    return fail(io_error_detail(ec));
  }
  auto done = copy_prefix(in, tmp.fd, expected_size);
  ::close(in);
  if (done) done = write_all_at_end(tmp.fd, bytes);
  if (done) {
    // Owner first (kept where this process may, as a rewrite would): changing it clears set-id bits that the
    // mode then puts back.
    const bool owned = ::fchown(tmp.fd, st.st_uid, st.st_gid) == 0;
    (void)owned;
    if (::fchmod(tmp.fd, st.st_mode & 07777) != 0 || ::fsync(tmp.fd) != 0) done = fail(os_error_detail(errno));
  }
  if (done && ::rename(tmp.path.c_str(), target.c_str()) != 0) done = fail(os_error_detail(errno));
  if (!done) ::unlink(tmp.path.c_str());
  ::close(tmp.fd);
  if (done) fsync_folder_of(target.string());
  return done;
}

std::uint64_t csv_settled_size(const std::string& path, int fd, std::uint64_t size) {
  const std::string journal = append_journal_path(path);
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return size;  // a file system without locks: nothing to coordinate with
    // An append is under way: its journal names the length before it, once the journal is written.
    bool present = false;
    struct stat st {};
    if (const auto record = read_journal(journal, present);
        record && ::fstat(fd, &st) == 0 && record->dev == st.st_dev && record->ino == st.st_ino)
      return std::min(size, record->old_size);
    // Not written yet: that append has not begun, and it is short.
    int rc;
    do rc = ::flock(fd, LOCK_SH);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return size;
  }
  // No append runs while this lock is held, so a journal seen now is a dead one's.
  struct stat st {};
  if (::fstat(fd, &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
  struct stat jst {};
  if (::lstat(journal.c_str(), &jst) == 0) {
    if (auto keep = settle_dead_append(path, fd, -1)) size = std::min(size, *keep);
    if (::fstat(fd, &st) == 0) size = std::min(size, static_cast<std::uint64_t>(st.st_size));
  }
  ::flock(fd, LOCK_UN);
  return size;
}

}  // namespace varnok::sheets
