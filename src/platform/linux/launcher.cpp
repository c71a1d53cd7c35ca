/*
 * Starts programs that run independently of this process, and opens files and links with the
 * desktop's handler. launch_by_shell chooses between running its argument and giving it to
 * xdg-open; both choices end in launch_detached, which resolves the path and calls spawn_detached.
 * Failures come back as error text, and an empty optional means that the program was started, not
 * that it succeeded.
 */
#include "platform/launcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/child_process.hpp"
#include "platform/os_error.hpp"

namespace varnok {
namespace {

// A scheme such as "https:" or "mailto:" before any slash.
bool looks_like_uri(const std::string& s) {
  // At least two characters must precede the colon, so "C:\x" is not taken for a URI. A slash
  // before the colon fails the character test below.
  auto colon = s.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = s[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The grandchild runs the program in a session of its own and is adopted by init, so nothing needs to
// reap it; the exec error travels back over a close-on-exec pipe.
int spawn_detached(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> argv_s{path};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // Built before the fork; the pointers refer to argv_s, which must not change afterwards.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC)) return errno;
  pid_t mid = fork();
  if (mid < 0) {
    int e = errno;
    close(fds[0]);
    close(fds[1]);
    return e;
  }
  if (mid == 0) {
    close(fds[0]);
    setsid();
    pid_t pid = fork();
    if (pid < 0) {
      int e = errno;
      (void)!write(fds[1], &e, sizeof e);
      _exit(1);
    }
    if (pid > 0) _exit(0);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      if (devnull > 2) close(devnull);
    }
    execv(path.c_str(), argv.data());
    int e = errno;
    (void)!write(fds[1], &e, sizeof e);
    _exit(127);
  }
  // The parent's write end must be closed, or the read below would never reach end of file.
  close(fds[1]);
  int status = 0;
  while (waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  while ((n = read(fds[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(fds[0]);
  // A successful exec closes the pipe, so the read returns 0 bytes. A complete int is the errno of
  // a failed second fork or exec.
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

}  // namespace

std::optional<std::string> launch_detached(const std::string& program, const std::vector<std::string>& args) {
  std::string path;
  if (program.find('/') != std::string::npos) {
    path = program;
  } else if (auto found = find_program(program)) {
    path = *found;
  } else {
    return os_error_detail(ENOENT);
  }
  if (int err = spawn_detached(path, args); err != 0) return os_error_detail(err);
  return std::nullopt;
}

std::optional<std::string> launch_by_shell(const std::string& program, const std::vector<std::string>& args) {
  struct stat st{};
  bool exists = stat(program.c_str(), &st) == 0;
  bool runnable = exists && S_ISREG(st.st_mode) && access(program.c_str(), X_OK) == 0;
  if ((looks_like_uri(program) && !exists) || (exists && !runnable)) return launch_detached("xdg-open", {program});
  return launch_detached(program, args);
}

}  // namespace varnok
