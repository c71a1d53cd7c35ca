#include "commands/fs_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "commands/fs/dirs.hpp"
#include "core/regular_file.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace varnok::fs {
namespace {

namespace sfs = std::filesystem;

std::error_code sys_error(int e) { return std::error_code(e, std::system_category()); }

struct CopyError {
  std::string detail;
};

bool is_dir_followed(const sfs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies one file's contents (links followed), replacing the destination; keeps the source's permissions.
std::optional<std::string> copy_file_contents(const sfs::path& from, const sfs::path& to) {
  // Opened without blocking, so a FIFO in a copied tree is refused instead of waiting for a writer.
  RegularFile source;
  if (auto ec = open_regular_file(from.native(), UINT64_MAX, source)) {
    if (ec == FileLimitError::not_regular_file || ec == std::errc::is_a_directory)
      return std::string("the source path is neither a regular file nor a symlink to a regular file");
    return io_error_detail(ec);
  }
  const int in = ::dup(source.fd());
  if (in < 0) return os_error_detail(errno);
  struct stat src{};
  if (::fstat(in, &src) != 0) {
    const int e = errno;
    ::close(in);
    return os_error_detail(e);
  }
  // Opening the source itself for writing would truncate it before a byte is read.
  struct stat dst{};
  if (::stat(to.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
    ::close(in);
    return std::string("source and destination are the same file");
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, src.st_mode & 07777);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return os_error_detail(e);
  }
  std::optional<std::string> failure;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = os_error_detail(errno);
      break;
    }
    if (n == 0) break;
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        failure = os_error_detail(errno);
        break;
      }
      done += w;
    }
    if (failure) break;
  }
  if (!failure) ::fchmod(out, src.st_mode & 07777);
  if (::close(out) != 0 && !failure) failure = os_error_detail(errno);
  ::close(in);
  return failure;
}

std::optional<std::string> copy_dir_recursive(const sfs::path& from, const sfs::path& to) {
  if (auto ec = create_dir_all(to)) return io_error_detail(ec);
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
    failure = S_ISDIR(own.st_mode) ? copy_dir_recursive(source, target) : copy_file_contents(source, target);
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

}  // namespace

Result<Answer> fs_mkdir(const FsMkdirArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  const sfs::path path(expand_tilde_path(args.path));
  std::error_code ec;
  if (args.recursive.value_or(true)) {
    ec = create_dir_all(path);
  } else if (::mkdir(path.c_str(), 0777) != 0) {
    ec = sys_error(errno);
  }
  if (ec) return fail("mkdir failed: " + io_error_detail(ec));
  return Answer("Created " + args.path);
}

Result<Answer> fs_copy(const FsCopyArgs& args) {
  if (path_has_nul(args.from) || path_has_nul(args.to)) return fail(kNulInPathError);
  const sfs::path from(expand_tilde_path(args.from));
  const sfs::path to(expand_tilde_path(args.to));
  if (is_dir_followed(from)) {
    if (inside_folder(from, to)) return fail("copy failed: cannot copy a folder into itself: " + args.to);
    if (auto e = copy_dir_recursive(from, to)) return fail("copy failed: " + *e);
  } else {
    if (to.has_parent_path()) (void)create_dir_all(to.parent_path());
    if (auto e = copy_file_contents(from, to)) return fail("copy failed: " + *e);
  }
  return Answer("Copied " + args.from + " -> " + args.to);
}

Result<Answer> fs_move(const FsMoveArgs& args) {
  if (path_has_nul(args.from) || path_has_nul(args.to)) return fail(kNulInPathError);
  const sfs::path from(expand_tilde_path(args.from));
  const sfs::path to(expand_tilde_path(args.to));
  if (to.has_parent_path()) (void)create_dir_all(to.parent_path());
  if (::rename(from.c_str(), to.c_str()) == 0) return Answer("Moved " + args.from + " -> " + args.to);
  if (is_dir_followed(from)) {
    if (inside_folder(from, to)) return fail("move failed: cannot move a folder into itself: " + args.to);
    if (auto e = copy_dir_recursive(from, to)) return fail("move failed: " + *e);
    std::error_code ec;
    sfs::remove_all(from, ec);
    if (ec) return fail("move cleanup failed: " + io_error_detail(ec));
  } else {
    if (auto e = copy_file_contents(from, to)) return fail("move failed: " + *e);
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
  std::error_code ec;
  sfs::path base = args.working_dir && !args.working_dir->empty() ? sfs::path(expand_tilde_path(*args.working_dir))
                                                                   : sfs::current_path(ec);
  if (base.is_relative()) base = sfs::absolute(base, ec);
  Answer out = Answer::array();
  for (const std::string& raw : args.paths) {
    if (path_has_nul(raw)) return fail(kNulInPathError);
    sfs::path path(expand_tilde_path(raw));
    if (path.is_relative()) path = base / path;
    // Links in the part that exists are followed; the rest, which a write would create, is taken as written.
    sfs::path real = sfs::weakly_canonical(path, ec);
    if (ec) real = path;
    std::string text = real.lexically_normal().string();
    // POSIX leaves a leading "//" to the system; Linux treats it as "/".
    while (text.size() > 1 && text[0] == '/' && text[1] == '/') text.erase(0, 1);
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    out.push_back(std::move(text));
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
