#pragma once
// Folders a killed render leaves behind: a half-made artifact folder (no "artifact.json") and LibreOffice's
// private profile with its temporary files. While a folder is being built it holds a mark file locked by
// the building process; the kernel drops the lock when that process ends, however it ends, so a mark that
// can be locked belongs to a dead build. Folders without a mark are never touched.
#include <filesystem>
#include <optional>
#include <system_error>

namespace varnok::artifacts {

inline constexpr const char* kBuildMarkName = ".building";

class BuildMark {
 public:
  // Puts the mark into `folder`, already locked: it is made under a temporary name and renamed into place,
  // so a sweep never sees it unlocked.
  static std::optional<BuildMark> place(const std::filesystem::path& folder, std::error_code& ec);
  // The build is over (finished or failed): the mark goes and the folder stays as it is.
  ~BuildMark();
  BuildMark(BuildMark&& other) noexcept;
  BuildMark& operator=(BuildMark&&) = delete;
  BuildMark(const BuildMark&) = delete;

 private:
  BuildMark(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

// Under the store root: every "local/task-*/artifact-*" folder whose mark is not held by a live process is
// removed when it has no "artifact.json" (a task folder left empty goes too); a complete one only loses the
// stale mark. Answers the number of folders removed.
std::size_t sweep_unfinished_artifacts(const std::filesystem::path& store_root);

// In the temporary folder: every "varnok-soffice-*" profile folder whose mark is not held is removed.
std::size_t sweep_office_profiles(const std::filesystem::path& temp_folder);

// Both sweeps, once per process, before the first render or conversion builds anything.
void sweep_leftovers_once();

}  // namespace varnok::artifacts
