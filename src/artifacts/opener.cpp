/*
 * Opens files through the desktop's own programs and recognises files that would run instead of
 * being shown. Opening starts xdg-open on a detached thread and watches it briefly, so an early
 * failure can be reported while a long-running opener doesn't hold up the caller. Revealing a file
 * first tries a D-Bus call through gdbus and falls back to opening the parent folder. Both answer
 * an empty optional for success and an error text otherwise.
 */
#include "artifacts/opener.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "artifacts/text_util.hpp"
#include "core/utf8.hpp"
#include "platform/child_process.hpp"
#include "platform/os_error.hpp"

namespace varnok::artifacts {
namespace {

// How long an opener may take to report an early failure before the open counts as started.
constexpr std::chrono::seconds kEarlyFailureWindow{2};

// The cases go from the earliest failure to the latest: not started, exited with a code, ended by
// a signal. With exit code 3 and "no handler" on stderr the text is "xdg-open exited with code 3:
// no handler".
std::string failure_text(const ChildResult& r) {
  if (!r.started) return os_error_detail(r.spawn_errno);
  std::string detail = join_words(r.err);
  std::string text = r.exit_code ? "xdg-open exited with code " + std::to_string(*r.exit_code)
                                 : "xdg-open ended by signal " + std::to_string(r.term_signal);
  if (!detail.empty()) text += ": " + detail;
  return text;
}

// Runs the child on a detached thread that reaps it; answers its result when it ends within the window.
std::optional<ChildResult> start_detached(std::vector<std::string> argv) {
  // The promise is shared with the thread because this function may return first; the thread then
  // still has a valid place to store the result. A future taken from a promise doesn't block when
  // destroyed, unlike one from std::async.
  auto done = std::make_shared<std::promise<ChildResult>>();
  auto result = done->get_future();
  std::thread([done, argv = std::move(argv)] {
    ChildOptions o;
    o.argv = argv;
    o.max_output_bytes = 64 * 1024;
    done->set_value(run_child(o));
  }).detach();
  if (result.wait_for(kEarlyFailureWindow) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  // The byte must be unsigned: a negative char would index before the start of the hex table. A
  // space (0x20) becomes "%20" and the byte 0xC3 becomes "%C3".
  for (unsigned char c : path.native()) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

bool is_launchable_file(const std::filesystem::path& path) {
  struct stat st{};
  // stat follows links, so the target's type and mode decide. A file that can't be examined
  // answers false.
  if (::stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
  static const std::set<std::string> kRunnable = {
      "desktop", "sh",  "bash", "zsh", "csh", "ksh", "fish", "command", "py",  "pyw", "pyc", "pl",  "rb",
      "php",     "js",  "mjs",  "cjs", "jar", "exe", "com",  "bat",     "cmd", "msi", "ps1", "psm1", "vbs",
      "vbe",     "wsf", "wsh",  "scr", "lnk", "appimage", "run", "bin", "elf", "so", "deb", "rpm", "flatpakref",
      "apk",     "app", "hta",  "cpl", "reg", "ksh93"};
  if (kRunnable.count(ascii_lower(file_extension(path)))) return true;
  char head[4] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A file may hold fewer than four bytes, so the count read decides which signature can be
  // tested: two bytes for "#!", four for ELF.
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  return (got >= 2 && head[0] == '#' && head[1] == '!') ||
         (got == 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F');
}

std::optional<std::string> open_with_default_app(const std::filesystem::path& path) {
  if (!find_program("xdg-open")) return os_error_detail(ENOENT);
  auto r = start_detached({"xdg-open", path.native()});
  // An empty result means the opener was still running when the window closed, which counts as
  // started.
  if (r && !r->success()) return failure_text(*r);
  return std::nullopt;
}

std::optional<std::string> reveal_in_file_manager(const std::filesystem::path& path) {
  // This call is waited for, unlike xdg-open, since its exit status decides whether the fallback
  // is needed. file_uri turns a quote in the path into "%27", so it can't end the quoted string in
  // the argument.
  if (find_program("gdbus")) {
    ChildOptions o;
    o.argv = {"gdbus",
              "call",
              "--session",
              "--dest",
              "org.freedesktop.FileManager1",
              "--object-path",
              "/org/freedesktop/FileManager1",
              "--timeout",
              "5",
              "--method",
              "org.freedesktop.FileManager1.ShowItems",
              "['" + file_uri(path) + "']",
              ""};
    // gdbus gives up on the call after 5 seconds by its own option; this longer limit bounds the
    // whole process.
    o.timeout = std::chrono::seconds(10);
    o.max_output_bytes = 64 * 1024;
    if (run_child(o).success()) return std::nullopt;
  }
  // The folder is opened without looking at how the opener ends, as a file manager window would be.
  if (!find_program("xdg-open")) return os_error_detail(ENOENT);
  // An opener that gave up at once (no file manager) showed nothing, so it is not reported as shown.
  auto r = start_detached({"xdg-open", path.parent_path().native()});
  if (r && !r->success()) return failure_text(*r);
  return std::nullopt;
}

}  // namespace varnok::artifacts
