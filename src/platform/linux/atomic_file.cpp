#include "platform/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace varnok {
namespace {

// Read without changing it: umask() itself would briefly alter the mask for every thread.
mode_t current_umask() {
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned m = 0;
      if (std::sscanf(line, "Umask: %o", &m) == 1) {
        std::fclose(f);
        return static_cast<mode_t>(m);
      }
    }
    std::fclose(f);
  }
  return 022;
}

class WriteTargetCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "write_target"; }
  std::string message(int) const override { return "the path is a link to a missing file"; }
};

const std::error_category& write_target_category() {
  static const WriteTargetCategory category;
  return category;
}

std::error_code sys_err(int e) { return {e, std::system_category()}; }

bool locks_unsupported(int e) { return e == ENOLCK || e == EINVAL || e == EOPNOTSUPP; }

constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kTempSuffix = 6;  // the XXXXXX of mkostemp

// Takes the temporary's lock, or nothing when a live write holds it. Only then is it gone for good: a write
// checks after taking its own lock that its file still has a name.
void remove_if_stale(const std::filesystem::path& path, std::size_t& removed) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  const bool dir = S_ISDIR(st.st_mode);
  if (!dir && !S_ISREG(st.st_mode)) return;
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (dir ? O_DIRECTORY : 0));
  if (fd < 0) return;
  struct stat own {};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &own) == 0 && own.st_ino == st.st_ino &&
      own.st_dev == st.st_dev) {
    std::error_code ec;
    if (dir ? std::filesystem::remove_all(path, ec) > 0 : ::unlink(path.c_str()) == 0) ++removed;
  }
  ::close(fd);
}

}  // namespace

bool is_temp_name(std::string_view name, std::string_view target_name) {
  if (name.size() < 1 + kTempMark.size() + kTempSuffix + 1 || name[0] != '.') return false;
  const std::size_t mark = name.size() - kTempSuffix - kTempMark.size();
  if (name.substr(mark, kTempMark.size()) != kTempMark) return false;
  const std::string_view target = name.substr(1, mark - 1);
  if (target.empty()) return false;
  return target_name.empty() || target == target_name;
}

std::size_t sweep_stale_temps(const std::filesystem::path& folder, std::string_view target_name) {
  std::size_t removed = 0;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir))
    if (is_temp_name(entry->d_name, target_name)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  for (const std::string& name : names) remove_if_stale(folder / name, removed);
  return removed;
}

std::error_code resolve_write_target(const std::filesystem::path& path, std::filesystem::path& out) {
  out = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    if (errno == ENOENT) return {1, write_target_category()};
    return sys_err(errno);
  }
  out = resolved;
  return {};
}

std::error_code create_temp_beside(const std::filesystem::path& target, TempBeside& out, bool sweep) {
  const std::filesystem::path dir =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::string name = target.filename().string();
  if (sweep) sweep_stale_temps(dir, name);
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string tmpl = (dir / ("." + name + std::string(kTempMark) + "XXXXXX")).string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return sys_err(errno);
    struct stat st {};
    // A file system without locks: the write goes on unlocked, and sweeps there never take a temporary.
    if ((::flock(fd, LOCK_EX) != 0 && !locks_unsupported(errno)) || ::fstat(fd, &st) != 0) {
      const int e = errno;
      ::close(fd);
      ::unlink(tmpl.c_str());
      return sys_err(e);
    }
    if (st.st_nlink == 0) {  // a sweep took it in the moment before the lock: make another
      ::close(fd);
      continue;
    }
    out.fd = fd;
    out.path = std::move(tmpl);
    return {};
  }
  return sys_err(EAGAIN);
}

std::error_code write_file_atomic(const std::filesystem::path& requested, std::string_view bytes) {
  std::filesystem::path path;
  if (auto ec = resolve_write_target(requested, path)) return ec;
  TempBeside temp;
  if (auto ec = create_temp_beside(path, temp)) return ec;
  const int fd = temp.fd;
  auto abandon = [&](int e) {
    ::unlink(temp.path.c_str());
    ::close(fd);
    return sys_err(e);
  };
  struct stat st {};
  mode_t mode = 0666 & ~current_umask();
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (::fchmod(fd, mode) != 0) return abandon(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  // Renamed while still locked, so a sweep never finds it unlocked under its temporary name.
  if (::rename(temp.path.c_str(), path.c_str()) != 0) return abandon(errno);
  ::close(fd);  // the bytes are on disk already (fsync above)
  return {};
}

}  // namespace varnok
