/*
 * Tries mkdir first and climbs to the parent only on ENOENT, so the recursion goes no higher than
 * the nearest ancestor that exists.
 */
#include "commands/fs/dirs.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace varnok::fs {

std::error_code create_dir_all(const std::filesystem::path& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int e = errno;
  if (e == ENOENT && path.has_parent_path() && path.parent_path() != path) {
    if (auto ec = create_dir_all(path.parent_path())) return ec;
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    e = errno;
  }
  // stat may overwrite errno, so the mkdir error to report stays in e.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::error_code(e, std::system_category());
}

}  // namespace varnok::fs
