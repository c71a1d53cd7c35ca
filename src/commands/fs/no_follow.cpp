/*
 * Walks a path one component at a time, opening each folder relative to the descriptor of the one
 * before, so a folder once opened cannot be swapped under the walk. pin gets its starting
 * descriptor from open_anchor, advances it with step, and passes the last one through PinAccess to
 * the PinnedTarget, which owns and closes it from then on. Until that handover pin itself must
 * close the descriptor on each way out, and a failure leaves the caller's target as it was.
 */
#include "commands/fs/no_follow.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace varnok::fs {

// Befriended by PinnedTarget so that pin, local to this file, can fill the private fields. It
// closes the descriptor already held, so a target can be reused.
struct PinAccess {
  static void set(PinnedTarget& t, int fd, std::string path, std::string name) {
    if (t.fd_ >= 0) ::close(t.fd_);
    t.fd_ = fd;
    t.path_ = std::move(path);
    t.name_ = std::move(name);
  }
};

// The source is left with -1, so only one of the two destructors closes the descriptor.
PinnedTarget::PinnedTarget(PinnedTarget&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)), name_(std::move(o.name_)) {}

PinnedTarget& PinnedTarget::operator=(PinnedTarget&& o) noexcept {
  if (this != &o) PinAccess::set(*this, std::exchange(o.fd_, -1), std::move(o.path_), std::move(o.name_));
  return *this;
}

PinnedTarget::~PinnedTarget() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// O_DIRECTORY is needed beside O_NOFOLLOW: with O_PATH alone, opening a link would succeed and
// return a descriptor for the link itself.
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Empty parts vanish but "." and ".." stay: "/a//b/../" gives a, b, "..". The leading slash is
// lost, so callers test the path itself to tell absolute from relative.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) out.push_back(path.substr(at, end - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return out;
}

PinFailure os_failure(int e, bool creating = false) { return {os_error_detail(e), creating}; }

PinFailure link_failure(const std::string& shown) {
  return {shown + " is a link, and a write follows no link below the home or current folder", false};
}

std::string join_shown(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (base.back() == '/') return base + name;
  return base + "/" + name;
}

// Opens `name` in `dir` as a folder without following a link; with `create` a missing one is made first.
std::optional<PinFailure> step(int dir, const std::string& name, const std::string& shown, bool create, bool last,
                               int& out) {
  // The second attempt opens what mkdirat has just made. EEXIST from mkdirat is no failure, since
  // another process may have made the folder first; the next open decides what it is.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::openat(dir, name.c_str(), kDirFlags | O_NOFOLLOW);
    if (fd >= 0) {
      out = fd;
      return std::nullopt;
    }
    // Saved because fstatat can overwrite errno; it is the error reported when the entry is a real
    // folder that would not open, for example for lack of permission.
    const int open_error = errno;
    struct stat own{};
    if (::fstatat(dir, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(own.st_mode)) return link_failure(shown);
      // As mkdir answers for the last folder to make: it exists, as a file.
      if (!S_ISDIR(own.st_mode)) return os_failure(create && last ? EEXIST : ENOTDIR, create);
      return os_failure(open_error);
    }
    if (errno != ENOENT || !create) return os_failure(errno);
    if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return os_failure(errno, true);
  }
  return os_failure(ENOENT, create);
}

bool proc_fd_usable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// The /proc path means something only in this process and while fd stays open, so it must not
// outlive the PinnedTarget.
std::string pinned_path(int fd, const std::string& name, const std::string& checked) {
  if (!proc_fd_usable()) return checked;
  std::string p = "/proc/self/fd/" + std::to_string(fd);
  return name.empty() ? p : p + "/" + name;
}

// The folder a walk starts from, and how many leading components of the path it stands for.
std::optional<PinFailure> open_anchor(const std::string& path, const std::vector<std::string>& parts,
                                      std::size_t folders, int& fd, std::size_t& skip, std::string& shown) {
  skip = 0;
  if (path.empty() || path[0] != '/') {
    fd = ::open(".", kDirFlags);
    shown = "";
    return fd < 0 ? std::optional(os_failure(errno)) : std::nullopt;
  }
  if (auto home = home_folder(); home && !home->empty() && (*home)[0] == '/') {
    const std::vector<std::string> home_parts = components(std::filesystem::path(*home).lexically_normal().string());
    // Compared by whole components, so /home/u2 is not below /home/u. For the file
    // /home/u/a/b.txt, folders is 3 and the home has 2 parts: skip becomes 2 and only "a" is left
    // to walk.
    bool below = folders >= home_parts.size();
    for (std::size_t i = 0; below && i < home_parts.size(); ++i) below = parts[i] == home_parts[i];
    // "." and ".." in the home part would make the prefix mean something else; such a path walks from the root.
    if (below && !home_parts.empty()) {
      fd = ::open(home->c_str(), kDirFlags);
      if (fd < 0) return os_failure(errno);
      skip = home_parts.size();
      shown = *home;
      return std::nullopt;
    }
  }
  fd = ::open("/", kDirFlags);
  shown = "/";
  return fd < 0 ? std::optional(os_failure(errno)) : std::nullopt;
}

std::optional<PinFailure> pin(const std::string& expanded, PinMode mode, PinnedTarget& out, int depth) {
  if (expanded.empty()) return os_failure(ENOENT);
  const std::vector<std::string> parts = components(expanded);
  const bool file_mode = mode == PinMode::file || mode == PinMode::file_existing_dirs || mode == PinMode::entry;
  std::string last;
  std::size_t folders = parts.size();
  if (file_mode) {
    // The empty check comes first because back() needs an element; a path of slashes alone has
    // none.
    if (parts.empty() || expanded.back() == '/' || parts.back() == "." || parts.back() == "..")
      return os_failure(EISDIR);
    last = parts.back();
    --folders;
  }
  int fd = -1;
  std::size_t skip = 0;
  std::string shown;
  if (auto f = open_anchor(expanded, parts, folders, fd, skip, shown)) return f;
  if (mode == PinMode::folder_one && skip >= folders) {  // the anchor itself stands there already
    ::close(fd);
    return os_failure(EEXIST, true);
  }
  for (std::size_t i = skip; i < folders; ++i) {
    const std::string& name = parts[i];
    if (name == ".") continue;
    shown = join_shown(shown, name);
    const bool is_last = i + 1 == folders;
    const bool create = mode == PinMode::file || mode == PinMode::entry || mode == PinMode::folder_all;
    int next = -1;
    // The new folder is then opened by step like the others, with create false, so a link put in
    // its place meanwhile is still refused.
    if (mode == PinMode::folder_one && is_last && name != "..") {
      if (::mkdirat(fd, name.c_str(), 0777) != 0) {
        const int e = errno;
        ::close(fd);
        return os_failure(e, true);
      }
    }
    auto failure = step(fd, name, shown, create, is_last, next);
    ::close(fd);
    if (failure) return failure;
    fd = next;
  }
  if (!file_mode) {
    PinAccess::set(out, fd, pinned_path(fd, "", expanded), "");
    return std::nullopt;
  }
  struct stat own{};
  // realpath returns a path free of links, so the nested call meets another one only if the tree
  // changed in between; depth bounds such repeats.
  if (mode != PinMode::entry && ::fstatat(fd, last.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(own.st_mode) && depth < 8) {
    // The last component's link is followed to the existing file it names, itself opened as above; a link to
    // nothing is left for the caller, which refuses it.
    char resolved[PATH_MAX];
    // Goes through the open folder when /proc is usable, so the link read is the one in the pinned
    // folder even if a folder above was renamed.
    const std::string through = pinned_path(fd, last, expanded);
    if (::realpath(through.c_str(), resolved) != nullptr) {
      ::close(fd);
      // realpath succeeds only for an existing target, so its folders must exist and none are
      // created.
      return pin(resolved, PinMode::file_existing_dirs, out, depth + 1);
    }
  }
  PinAccess::set(out, fd, pinned_path(fd, last, expanded), last);
  return std::nullopt;
}

}  // namespace

std::optional<PinFailure> pin_write_target(const std::string& expanded, PinMode mode, PinnedTarget& out) {
  return pin(expanded, mode, out, 0);
}

}  // namespace varnok::fs
