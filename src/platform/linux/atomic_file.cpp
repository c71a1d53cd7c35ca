#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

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

}  // namespace

std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  auto err = [](int e) { return std::error_code(e, std::system_category()); };
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return err(errno);
  auto abandon = [&](int e) {
    close(fd);
    unlink(tmpl.c_str());
    return err(e);
  };
  struct stat st{};
  mode_t mode = 0666 & ~current_umask();
  if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (fchmod(fd, mode) != 0) return abandon(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) return abandon(errno);
  if (close(fd) != 0) {
    int e = errno;
    unlink(tmpl.c_str());
    return err(e);
  }
  if (rename(tmpl.c_str(), path.c_str()) != 0) {
    int e = errno;
    unlink(tmpl.c_str());
    return err(e);
  }
  return {};
}

}  // namespace varnok
