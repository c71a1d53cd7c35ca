#include "artifacts/leftovers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "artifacts/storage.hpp"

namespace varnok::artifacts {
namespace fsys = std::filesystem;
namespace {

bool is_real_folder(const fsys::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class MarkState { none, held, stale };

// A stale mark is locked by the caller until `fd` is closed, so two sweeps never remove the same folder
// under a build that has just begun.
MarkState probe_mark(const fsys::path& folder, int& fd) {
  fd = -1;
  const fsys::path mark = folder / kBuildMarkName;
  struct stat st {};
  if (::lstat(mark.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return MarkState::none;
  fd = ::open(mark.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return MarkState::held;  // unreadable: leave it alone
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    fd = -1;
    return MarkState::held;
  }
  return MarkState::stale;
}

// A build marks its folder the moment it is made; an empty folder without the mark, not new, is one whose
// build died in between. A live build has marked it long before a minute is out.
bool left_before_its_mark(const fsys::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || st.st_mtime + 60 > ::time(nullptr)) return false;
  std::error_code ec;
  return fsys::directory_iterator(folder, ec) == fsys::directory_iterator() && !ec;
}

std::vector<fsys::path> sub_folders(const fsys::path& folder, std::string_view prefix) {
  std::vector<fsys::path> out;
  std::error_code ec;
  for (fsys::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fsys::path& p = it->path();
    if (p.filename().native().starts_with(prefix) && is_real_folder(p)) out.push_back(p);
  }
  return out;
}

}  // namespace

std::optional<BuildMark> BuildMark::place(const fsys::path& folder, std::error_code& ec) {
  std::string temp = (folder / (std::string(kBuildMarkName) + "-XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    ec.assign(errno, std::generic_category());
    return std::nullopt;
  }
  const fsys::path mark = folder / kBuildMarkName;
  if (::flock(fd, LOCK_EX) != 0 || ::rename(temp.c_str(), mark.c_str()) != 0) {
    ec.assign(errno, std::generic_category());
    ::unlink(temp.c_str());
    ::close(fd);
    return std::nullopt;
  }
  ec.clear();
  return BuildMark(mark, fd);
}

BuildMark::BuildMark(BuildMark&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

BuildMark::~BuildMark() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
}

std::size_t sweep_unfinished_artifacts(const fsys::path& store_root) {
  std::size_t removed = 0;
  for (const fsys::path& task : sub_folders(store_root / "local", "task-")) {
    bool emptied = false;
    for (const fsys::path& folder : sub_folders(task, "artifact-")) {
      int fd = -1;
      const MarkState state = probe_mark(folder, fd);
      if (state == MarkState::none && left_before_its_mark(folder)) {
        if (::rmdir(folder.c_str()) == 0) {
          ++removed;
          emptied = true;
        }
        continue;
      }
      if (state != MarkState::stale) continue;
      std::error_code ec;
      struct stat st {};
      if (::lstat((folder / "artifact.json").c_str(), &st) == 0) {
        fsys::remove(folder / kBuildMarkName, ec);  // killed after the manifest: the artifact is whole
      } else if (fsys::remove_all(folder, ec); !ec) {
        ++removed;
        emptied = true;
      }
      ::close(fd);
    }
    // Only a folder this sweep emptied: a task folder is named by its creation time, so no new build uses it.
    if (emptied) ::rmdir(task.c_str());
  }
  return removed;
}

std::size_t sweep_office_profiles(const fsys::path& temp_folder) {
  std::size_t removed = 0;
  for (const fsys::path& folder : sub_folders(temp_folder, "varnok-soffice-")) {
    int fd = -1;
    if (probe_mark(folder, fd) != MarkState::stale) continue;
    std::error_code ec;
    if (fsys::remove_all(folder, ec); !ec) ++removed;
    ::close(fd);
  }
  return removed;
}

void sweep_leftovers_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (auto root = artifact_storage_root()) sweep_unfinished_artifacts(*root);
    std::error_code ec;
    fsys::path temp = fsys::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    sweep_office_profiles(temp);
  });
}

}  // namespace varnok::artifacts
