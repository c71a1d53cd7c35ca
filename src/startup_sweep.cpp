#include "startup_sweep.hpp"

#include <sys/stat.h>

#include <thread>

#include "artifacts/leftovers.hpp"
#include "artifacts/storage.hpp"
#include "platform/atomic_file.hpp"

namespace varnok {
namespace {

constexpr int kSweepDepth = 6;  // the artifact store's output folders lie four down

std::size_t sweep_tree(const std::filesystem::path& folder, int depth) {
  std::size_t removed = sweep_stale_temps(folder);
  if (depth == 0) return removed;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      removed += sweep_tree(it->path(), depth - 1);
  }
  return removed;
}

}  // namespace

std::size_t sweep_stale_writes(const std::vector<std::filesystem::path>& folders) {
  std::size_t removed = 0;
  for (const auto& folder : folders) removed += sweep_tree(folder, kSweepDepth);
  return removed;
}

void start_startup_sweep(const std::filesystem::path& app_data) {
  try {
    std::thread([app_data] {
      artifacts::sweep_leftovers_once();
      std::vector<std::filesystem::path> folders = {app_data};
      if (auto root = artifacts::artifact_storage_root()) folders.push_back(*root);
      sweep_stale_writes(folders);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the next write of each file still removes its own leftovers.
  }
}

}  // namespace varnok
