#pragma once
// Opening the destination of a write without following a link nobody judged. The path check resolves a
// destination before the user approves it; a folder swapped for a link in the meantime must not carry the
// write elsewhere. So the folders of a destination are opened one by one with O_NOFOLLOW, from an anchor:
// the home folder when the path lies below it (links in the home folder's own path, and above it, are the
// system's and are followed), the current folder for a relative path, else the root. Below the anchor a
// link in a folder position refuses the write. A link as the last component is the one link a write still
// follows, as before: its target is resolved and opened the same way.
#include <optional>
#include <string>
#include <system_error>

namespace varnok::fs {

// The destination's folder, held open for as long as the value lives, and a path that reaches the file
// through that open folder ("/proc/self/fd/N/name"), so later renames of the folders on the way change
// nothing. Without /proc the path is the checked path itself.
class PinnedTarget {
 public:
  PinnedTarget() = default;
  PinnedTarget(PinnedTarget&& o) noexcept;
  PinnedTarget& operator=(PinnedTarget&& o) noexcept;
  PinnedTarget(const PinnedTarget&) = delete;
  PinnedTarget& operator=(const PinnedTarget&) = delete;
  ~PinnedTarget();

  const std::string& path() const { return path_; }
  int folder_fd() const { return fd_; }
  const std::string& name() const { return name_; }

 private:
  friend struct PinAccess;
  int fd_ = -1;
  std::string path_;
  std::string name_;
};

enum class PinMode {
  file,                // the folders above the file, missing ones created
  file_existing_dirs,  // the folders above the file, which must exist
  entry,               // as `file`, but a link as the last component is left as it is (it is replaced)
  folder_all,          // every component is a folder, missing ones created (mkdir -p)
  folder_one,          // the last component is created as a folder; the folders above must exist
};

struct PinFailure {
  std::string detail;     // one line: the system's error detail, or which component is a link
  bool creating = false;  // a missing folder could not be created
};

// Checks and opens the folders of `expanded` (a path with "~" already expanded). For the file modes `out`
// names the file in its pinned folder; for the folder modes it names the folder itself.
std::optional<PinFailure> pin_write_target(const std::string& expanded, PinMode mode, PinnedTarget& out);

}  // namespace varnok::fs
