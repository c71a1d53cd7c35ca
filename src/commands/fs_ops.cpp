#include "commands/fs_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <random>
#include <vector>

#include "commands/fs/dirs.hpp"
#include "commands/fs/no_follow.hpp"
#include "core/regular_file.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace varnok::fs {
namespace {

namespace sfs = std::filesystem;

// As the kernel's own limit on links in one lookup.
constexpr int kMaxLinkHops = 40;
// One path the system can open holds at most PATH_MAX bytes; a call resolves a bounded number of them.
constexpr std::size_t kMaxPathBytes = PATH_MAX;
constexpr std::size_t kMaxResolvePaths = 1024;
// Past this many an answer of error entries would itself take tens of MB.
constexpr std::size_t kMaxResolveAnswers = 64 * kMaxResolvePaths;

// "dest/" names the folder dest.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

struct CopyError {
  std::string detail;
};

bool is_dir_followed(const sfs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where a copy or move of a file lands: links at the destination are followed to the file they lead to (the
// place a path check judged); one that leads nowhere is refused, so no file is created through a link.
std::optional<std::string> destination_of(const sfs::path& requested, sfs::path& to) {
  if (auto ec = resolve_write_target(requested, to)) {
    if (ec.category() == std::system_category()) return io_error_detail(ec);
    return std::string("the destination is a link to a missing file; nothing is created through a link");
  }
  return std::nullopt;
}

std::optional<std::string> write_all(int fd, const char* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return os_error_detail(errno);
    }
    done += static_cast<std::size_t>(w);
  }
  return std::nullopt;
}

// How a file of a tree copy is written: into a folder made for the copy, straight into a new file (the
// folder's rename is what makes it appear); into an existing folder, through a temporary as a single copy
// is, the folder swept once for all its files.
enum class CopyInto { single, existing_folder, new_folder };

// Copies one file's contents (links followed) into a temporary file beside the destination and renames it
// over the destination once it is on disk: a kill or a full disk leaves the old file or the whole new one.
// The source's permissions are kept.

std::optional<std::string> copy_file_contents(const sfs::path& from, const sfs::path& requested_to,
                                              CopyInto into = CopyInto::single) {
  // Opened without blocking, so a FIFO in a copied tree is refused instead of waiting for a writer.
  RegularFile source;
  if (auto ec = open_regular_file(from.native(), UINT64_MAX, source)) {
    if (ec == FileLimitError::not_regular_file || ec == std::errc::is_a_directory)
      return std::string("the source path is neither a regular file nor a symlink to a regular file");
    return io_error_detail(ec);
  }
  struct stat src{};
  if (::fstat(source.fd(), &src) != 0) return os_error_detail(errno);
  sfs::path to;
  if (auto e = destination_of(requested_to, to)) return e;
  struct stat dst{};
  if (::stat(to.c_str(), &dst) == 0) {
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return std::string("source and destination are the same file");
    if (S_ISDIR(dst.st_mode)) return os_error_detail(EISDIR);
  }
  TempBeside temp;
  if (into == CopyInto::new_folder) {
    temp.fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (temp.fd < 0) return os_error_detail(errno);
  } else if (auto ec = create_temp_beside(to, temp, into == CopyInto::single)) {
    return io_error_detail(ec);
  }
  std::optional<std::string> failure;
  std::vector<char> buf(1 << 16);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(source.fd(), buf.data(), buf.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = os_error_detail(errno);
      break;
    }
    if (n == 0) break;
    at += n;
    if ((failure = write_all(temp.fd, buf.data(), static_cast<std::size_t>(n)))) break;
  }
  if (!failure && ::fchmod(temp.fd, src.st_mode & 07777) != 0) failure = os_error_detail(errno);
  // Flushed before it replaces a file, so not even a power cut leaves an empty one under the old name.
  if (!failure && into != CopyInto::new_folder && ::fsync(temp.fd) != 0) failure = os_error_detail(errno);
  // Renamed while its lock is held, so a sweep never takes it for a leftover.
  if (!failure && !temp.path.empty() && ::rename(temp.path.c_str(), to.c_str()) != 0) failure = os_error_detail(errno);
  if (failure) ::unlink(temp.path.empty() ? to.c_str() : temp.path.c_str());
  ::close(temp.fd);
  return failure;
}

// A link is copied as a link with the same target, never as the bytes it leads to: what it points at was
// not the thing asked for, and may lie outside the tree or be a key. Onto an existing entry it is made under
// a temporary name and renamed over it, so the entry is replaced whole and nothing is written through it.
std::optional<std::string> copy_link(const sfs::path& from, const sfs::path& to, CopyInto into) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
  if (n < 0) return os_error_detail(errno);
  if (static_cast<std::size_t>(n) >= target.size()) return os_error_detail(ENAMETOOLONG);
  target.resize(static_cast<std::size_t>(n));
  if (into == CopyInto::new_folder) {
    if (::symlink(target.c_str(), to.c_str()) != 0) return os_error_detail(errno);
    return std::nullopt;
  }
  struct stat there{};
  if (::lstat(to.c_str(), &there) == 0 && S_ISDIR(there.st_mode)) return os_error_detail(EISDIR);
  const sfs::path dir = to.has_parent_path() ? to.parent_path() : sfs::path(".");
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string suffix;
    for (int i = 0; i < 6; ++i) suffix.push_back(kChars[random() % (sizeof kChars - 1)]);
    const sfs::path temp = dir / ("." + to.filename().string() + ".tmp-" + suffix);
    if (::symlink(target.c_str(), temp.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return os_error_detail(errno);
    }
    if (::rename(temp.c_str(), to.c_str()) != 0) {
      const int e = errno;
      ::unlink(temp.c_str());
      return os_error_detail(e);
    }
    return std::nullopt;
  }
  return os_error_detail(EEXIST);
}

std::optional<std::string> copy_dir_recursive(const sfs::path& from, const sfs::path& to, bool fresh = false) {
  if (auto ec = create_dir_all(to)) return io_error_detail(ec);
  if (!fresh) sweep_stale_temps(to);
  DIR* dir = ::opendir(from.c_str());
  if (dir == nullptr) return os_error_detail(errno);
  std::optional<std::string> failure;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) failure = os_error_detail(errno);
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const sfs::path source = from / name;
    const sfs::path target = to / name;
    struct stat own{};
    if (::lstat(source.c_str(), &own) != 0) {
      failure = os_error_detail(errno);
      break;
    }
    const CopyInto into = fresh ? CopyInto::new_folder : CopyInto::existing_folder;
    // Merging into an existing folder: a link standing there would carry the copy to wherever it leads.
    struct stat there{};
    if (!fresh && !S_ISLNK(own.st_mode) && ::lstat(target.c_str(), &there) == 0 && S_ISLNK(there.st_mode)) {
      failure = "the destination holds a link at " + name + ", and a folder copy writes through no link";
      break;
    }
    if (S_ISDIR(own.st_mode)) failure = copy_dir_recursive(source, target, fresh);
    else if (S_ISLNK(own.st_mode)) failure = copy_link(source, target, into);
    else failure = copy_file_contents(source, target, into);
    if (failure) break;
  }
  ::closedir(dir);
  return failure;
}

// A destination that is the source folder or lies below it: the tree copy would keep meeting what it makes.
bool inside_folder(const sfs::path& folder, const sfs::path& candidate) {
  std::error_code ec;
  const sfs::path base = sfs::canonical(folder, ec);
  if (ec) return false;
  const sfs::path target = sfs::weakly_canonical(candidate, ec);
  if (ec) return false;
  auto b = base.begin(), t = target.begin();
  for (; b != base.end(); ++b, ++t) {
    if (t == target.end() || *b != *t) return false;
  }
  return true;
}


// A folder copied where nothing stands yet is built under a temporary name beside it and renamed into place
// at the end, so a kill never leaves a half tree under the final name. Onto an existing folder the contents
// merge, each file replaced whole.
std::optional<std::string> copy_tree(const sfs::path& from, const sfs::path& given_to) {
  sfs::path to = given_to;  // "dest/" names the folder dest
  while (!to.has_filename() && to.has_relative_path()) to = to.parent_path();
  struct stat st{};
  if (::lstat(to.c_str(), &st) == 0 || errno != ENOENT) return copy_dir_recursive(from, to);
  if (to.has_parent_path())
    if (auto ec = create_dir_all(to.parent_path())) return io_error_detail(ec);
  const sfs::path dir = to.has_parent_path() ? to.parent_path() : sfs::path(".");
  const std::string name = to.filename().string();
  sweep_stale_temps(dir, name);
  std::string temp = (dir / ("." + name + ".tmp-XXXXXX")).string();
  if (::mkdtemp(temp.data()) == nullptr) return os_error_detail(errno);
  const int lock = ::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  auto failure = copy_dir_recursive(from, temp, true);
  if (!failure && ::rename(temp.c_str(), to.c_str()) != 0) failure = os_error_detail(errno);
  if (failure) {
    std::error_code ec;
    sfs::remove_all(temp, ec);
  }
  if (lock >= 0) ::close(lock);
  return failure;
}

// Follows every link of an absolute path, one that leads nowhere too, so the answer names the place a write
// would reach. What does not exist is taken as written; a ".." that climbs back out of it meets real folders
// (and their links) again, as a write that first creates the missing folders would.
sfs::path resolve_links(const sfs::path& absolute) {
  std::vector<std::string> todo;  // components still to walk, the next one last
  auto push = [&](const sfs::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p.relative_path()) parts.push_back(part.string());
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  push(absolute);
  sfs::path done = "/";
  std::size_t missing = 0;  // trailing components of `done` that do not exist
  int hops = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      done = done.parent_path();
      if (missing > 0) --missing;
      continue;
    }
    sfs::path next = done / part;
    struct stat st{};
    if (missing > 0) {
      ++missing;
    } else if (::lstat(next.c_str(), &st) != 0) {
      missing = 1;
    } else if (S_ISLNK(st.st_mode) && hops < kMaxLinkHops) {
      ++hops;
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
      if (n > 0 && static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        if (target[0] == '/') done = "/";
        push(target);  // a relative target is read from the link's own folder, which `done` already is
        continue;
      }
    }
    done = std::move(next);
  }
  return done;
}
}  // namespace

Result<Answer> fs_mkdir(const FsMkdirArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  PinnedTarget made;
  const PinMode mode = args.recursive.value_or(true) ? PinMode::folder_all : PinMode::folder_one;
  if (auto failure = pin_write_target(expand_tilde_path(args.path), mode, made))
    return fail("mkdir failed: " + failure->detail);
  return Answer("Created " + args.path);
}

Result<Answer> fs_copy(const FsCopyArgs& args) {
  if (path_has_nul(args.from) || path_has_nul(args.to)) return fail(kNulInPathError);
  const sfs::path from(expand_tilde_path(args.from));
  const std::string to = without_trailing_slashes(expand_tilde_path(args.to));
  struct stat own{};
  const bool from_link = ::lstat(from.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  const bool folder = is_dir_followed(from);
  // The destination's folders are made and opened without following a link below the home or current folder.
  if (folder && inside_folder(from, to)) return fail("copy failed: cannot copy a folder into itself: " + args.to);
  PinnedTarget target;
  const PinMode mode = from_link && !folder ? PinMode::entry : PinMode::file;
  if (auto failure = pin_write_target(to, mode, target)) return fail("copy failed: " + failure->detail);
  if (folder) {
    if (auto e = copy_tree(from, target.path())) return fail("copy failed: " + *e);
  } else if (from_link) {
    if (auto e = copy_link(from, target.path(), CopyInto::single)) return fail("copy failed: " + *e);
  } else {
    if (auto e = copy_file_contents(from, target.path())) return fail("copy failed: " + *e);
  }
  return Answer("Copied " + args.from + " -> " + args.to);
}

Result<Answer> fs_move(const FsMoveArgs& args) {
  if (path_has_nul(args.from) || path_has_nul(args.to)) return fail(kNulInPathError);
  const sfs::path from(expand_tilde_path(args.from));
  PinnedTarget pinned;
  if (auto failure = pin_write_target(without_trailing_slashes(expand_tilde_path(args.to)), PinMode::file, pinned))
    return fail("move failed: " + failure->detail);
  // Onto a link the move lands where the link leads, as a copy does; never through a link to nothing.
  sfs::path to;
  if (auto e = destination_of(pinned.path(), to)) return fail("move failed: " + *e);
  if (::rename(from.c_str(), to.c_str()) == 0) return Answer("Moved " + args.from + " -> " + args.to);
  // Across file systems: the copy replaces the destination whole (a folder appears at once when none stood
  // there), and only then does the source go. A link moves as a link.
  struct stat own{};
  const bool from_link = ::lstat(from.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  if (!from_link && is_dir_followed(from)) {
    if (inside_folder(from, to)) return fail("move failed: cannot move a folder into itself: " + args.to);
    if (auto e = copy_tree(from, to)) return fail("move failed: " + *e);
    std::error_code ec;
    sfs::remove_all(from, ec);
    if (ec) return fail("move cleanup failed: " + io_error_detail(ec));
  } else {
    if (auto e = from_link ? copy_link(from, to, CopyInto::single) : copy_file_contents(from, to))
      return fail("move failed: " + *e);
    if (::unlink(from.c_str()) != 0) return fail("move cleanup failed: " + os_error_detail(errno));
  }
  return Answer("Moved " + args.from + " -> " + args.to);
}

Result<Answer> fs_delete(const FsDeleteArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  const sfs::path path(expand_tilde_path(args.path));
  struct stat own{};
  const bool is_link = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  if (!is_dir_followed(path)) {
    if (::unlink(path.c_str()) != 0) return fail("delete failed: " + os_error_detail(errno));
  } else if (args.recursive.value_or(false)) {
    // A link to a folder goes by itself; the walk never follows links, so nothing outside is touched.
    if (is_link) {
      if (::unlink(path.c_str()) != 0) return fail("delete failed: " + os_error_detail(errno));
    } else {
      std::error_code ec;
      sfs::remove_all(path, ec);
      if (ec) return fail("delete failed: " + io_error_detail(ec));
    }
  } else if (::rmdir(path.c_str()) != 0) {
    return fail("delete failed (use recursive for non-empty dir): " + os_error_detail(errno));
  }
  return Answer("Deleted " + args.path);
}

Result<Answer> fs_exists(const FsExistsArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  struct stat st{};
  return Answer(::stat(expand_tilde_path(args.path).c_str(), &st) == 0);
}

Result<Answer> fs_resolve_paths(const FsResolvePathsArgs& args) {
  // Each path stands alone: one that cannot be resolved answers {"error": line} in its place, so a caller
  // can ask about that one instead of losing the whole check. Only a call far past the count is refused.
  if (args.paths.size() > kMaxResolveAnswers)
    return fail("invalid_path: one call resolves at most " + std::to_string(kMaxResolvePaths) + " paths");
  auto refused = [](const std::string& p) -> std::optional<std::string> {
    if (path_has_nul(p)) return std::string(kNulInPathError);
    if (p.size() > kMaxPathBytes) return "invalid_path: a path holds at most " + std::to_string(kMaxPathBytes) + " bytes";
    return std::nullopt;
  };
  auto error_entry = [](std::string line) { return Answer{{"error", std::move(line)}}; };
  std::optional<std::string> base_error;
  sfs::path base;
  if (args.working_dir && !args.working_dir->empty()) {
    if (auto e = refused(*args.working_dir)) base_error = "the working folder cannot be used: " + *e;
    else base = expand_tilde_path(*args.working_dir);
  }
  if (!base_error && base.empty()) {
    std::error_code ec;
    base = sfs::current_path(ec);
    if (ec) base_error = "invalid_path: the current folder cannot be read: " + io_error_detail(ec);
  }
  if (!base_error && base.is_relative()) {
    std::error_code ec;
    base = sfs::absolute(base, ec);
    if (ec) base_error = "invalid_path: the working folder cannot be made absolute: " + io_error_detail(ec);
  }
  const std::string too_many = "invalid_path: one call resolves at most " + std::to_string(kMaxResolvePaths) + " paths";
  Answer out = Answer::array();
  for (std::size_t i = 0; i < args.paths.size(); ++i) {
    const std::string& raw = args.paths[i];
    if (i >= kMaxResolvePaths) {
      out.push_back(error_entry(too_many));
      continue;
    }
    if (auto e = refused(raw)) {
      out.push_back(error_entry(*e));
      continue;
    }
    sfs::path path(expand_tilde_path(raw));
    if (path.is_relative()) {
      if (base_error) {
        out.push_back(error_entry(*base_error));
        continue;
      }
      path = base / path;
    }
    // Every link is followed, also one to a place that does not exist yet: a write through it would land there.
    out.push_back(resolve_links(path).string());
  }
  return out;
}

Result<Answer> fs_metadata(const FsMetadataArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  struct stat st{};
  if (::stat(expand_tilde_path(args.path).c_str(), &st) != 0) return fail("metadata failed: " + os_error_detail(errno));
  const bool dir = S_ISDIR(st.st_mode);
  Json record = {{"is_dir", dir},
                 {"is_file", !dir},
                 {"modified_unix", static_cast<std::uint64_t>(st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec)},
                 {"path", args.path},
                 {"readonly", (st.st_mode & 0222) == 0},
                 {"size", static_cast<std::uint64_t>(st.st_size)}};
  return Answer(encode(record));
}

}  // namespace varnok::fs
