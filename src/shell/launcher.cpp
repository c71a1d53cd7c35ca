/*
 * Hands addresses and folders to the desktop through xdg-open. The three SystemLauncher methods
 * end in start_xdg_open, which returns an error text when the start itself fails and nothing once
 * the child runs. What happens after that is known only to a detached thread, which can pass it to
 * the callback of open_watched.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/os_error.hpp"
#include "shell/host.hpp"

extern char** environ;

namespace varnok::shell {
namespace {

// Starts xdg-open without waiting for the program it hands the target to; the child is reaped aside, and
// an exit other than 0 (no handler, or one that would not start) goes to failed when given.
std::optional<std::string> start_xdg_open(const std::string& target, std::function<void(std::string)> failed = {}) {
  auto program = find_program("xdg-open");
  if (!program) return "Failed to open " + target + ": xdg-open was not found";
  // The target is an argument of its own with no shell in between, so spaces or quotes in it need
  // no escaping.
  std::vector<char*> argv = {const_cast<char*>(program->c_str()), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so rc is read here and not errno.
  if (rc != 0) return "Failed to open " + target + ": " + os_error_detail(rc);
  std::thread([pid, failed = std::move(failed)] {
    int status = 0;
    // The wait comes before the test of failed, because a child nobody waits for would stay a
    // zombie. The callback runs on this thread, not the caller's.
    if (waitpid(pid, &status, 0) != pid || !failed) return;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
      failed("the browser opener (xdg-open) failed with exit code " + std::to_string(WEXITSTATUS(status)));
    else if (WIFSIGNALED(status))
      failed("the browser opener (xdg-open) was ended by signal " + std::to_string(WTERMSIG(status)));
  }).detach();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> SystemLauncher::open(const std::string& target) { return start_xdg_open(target); }

std::optional<std::string> SystemLauncher::open_watched(const std::string& target,
                                                        std::function<void(std::string)> failed) {
  return start_xdg_open(target, std::move(failed));
}

std::optional<std::string> SystemLauncher::reveal(const std::string& path) {
  const std::filesystem::path p(path);
  std::error_code ec;
  // A file opens its parent: "/tmp/a.txt" gives "/tmp", while a bare "a.txt" has an empty parent
  // and becomes ".".
  const auto folder = std::filesystem::is_directory(p, ec) ? p : p.parent_path();
  return start_xdg_open(folder.empty() ? std::string(".") : folder.string());
}

}  // namespace varnok::shell
