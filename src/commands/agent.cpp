/*
 * Carries out the commands for single files, folder listings, shell lines, the clipboard and
 * notifications. Each one hands the work to a platform or library helper and turns a failure into
 * one line of text, or the result into an Answer; nothing is kept between calls. The file and
 * folder commands refuse a NUL and expand the tilde before touching the disk, while their messages
 * quote the path as it was sent.
 */
#include "commands/agent.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "commands/fs/no_follow.hpp"
#include "core/regular_file.hpp"
#include "core/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/child_process.hpp"
#include "platform/clipboard.hpp"
#include "platform/notifications.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/shell.hpp"

namespace varnok::os {

namespace fsys = std::filesystem;

namespace {

constexpr std::uint64_t kFileReadMaxBytes = 64 * kMiB;

// The working folder of a command line: as sent, else the home folder, else the caller's own.
std::optional<std::string> working_folder(const std::optional<std::string>& sent) {
  // A folder that was sent is passed on as it stands, without the tilde expansion that the file
  // commands do.
  if (sent) return *sent;
  return home_folder();
}

}  // namespace

Result<Answer> file_read(const FileReadArgs& a) {
  // System calls end a path at its first NUL, so such a path would name a different file from the
  // one sent.
  if (path_has_nul(a.path)) return fail(kNulInPathError);
  const std::string path = expand_tilde(a.path);
  auto failed = [&](const std::string& detail) { return fail("Failed to read " + a.path + ": " + detail); };
  std::string bytes;
  if (auto ec = read_regular_file(path, kFileReadMaxBytes, bytes)) return failed(file_limit_detail(ec, kFileReadMaxBytes));
  // Refused rather than repaired: replacing bad bytes would hand back text that differs from the
  // file.
  if (!is_valid_utf8(bytes)) return failed(kNotUtf8Detail);
  return Answer(std::move(bytes));
}

Result<Answer> file_write(const FileWriteArgs& a) {
  if (path_has_nul(a.path)) return fail(kNulInPathError);
  // Missing folders are made and the rest opened without following a link below the home or current folder;
  // a link as the file itself is written where it leads.
  varnok::fs::PinnedTarget target;
  if (auto failure = varnok::fs::pin_write_target(expand_tilde(a.path), varnok::fs::PinMode::file, target)) {
    if (failure->creating) return fail("Failed to create dirs: " + failure->detail);
    return fail("Failed to write " + a.path + ": " + failure->detail);
  }
  if (auto ec = write_file_atomic(target.path(), a.content))
    return fail("Failed to write " + a.path + ": " + io_error_detail(ec));
  return Answer(nullptr);
}

Result<Answer> dir_list(const DirListArgs& a) {
  if (path_has_nul(a.path)) return fail(kNulInPathError);
  const fsys::path path = expand_tilde(a.path);
  std::error_code ec;
  fsys::directory_iterator it(path, ec);
  if (ec) return fail("Failed to list " + a.path + ": " + io_error_detail(ec));
  std::vector<std::string> names;
  for (; it != fsys::directory_iterator(); it.increment(ec)) {
    // A failure after the folder was opened ends the loop, and the names read so far are returned.
    if (ec) break;
    names.push_back(utf8_lossy(it->path().filename().string()));
  }
  // The system gives entries in no fixed order; sorting by bytes makes the answer repeatable, with
  // upper-case ASCII before lower-case.
  std::sort(names.begin(), names.end());
  Answer out = Answer::array();
  for (auto& n : names) out.push_back(std::move(n));
  return out;
}

Result<Answer> shell_run(const ShellRunArgs& a) {
  ChildOptions o;
  o.argv = shell_command_argv(a.command);
  o.cwd = working_folder(a.working_dir);
  ChildResult r = run_child(o);
  // A child that could not be started is an error. A command that ran and exited with, say, 2
  // still gives an answer, with exit_code 2 and success false.
  if (!r.started) return fail(os_error_detail(r.spawn_errno));
  const int code = ChildExit{r.exit_code, r.term_signal}.code();
  Answer out = Answer::object();
  out["stdout"] = utf8_lossy(r.out);
  out["stderr"] = utf8_lossy(r.err);
  out["exit_code"] = code;
  out["success"] = code == 0;
  return out;
}

Result<Answer> clipboard_get(const NoArgs&) {
  ClipboardRead read = clipboard_read_text();
  if (read.error) return fail(os_error_detail(read.error));
  return Answer(std::string(trim_unicode(utf8_lossy(read.text))));
}

Result<Answer> clipboard_set(const ClipboardSetArgs& a) {
  if (int e = clipboard_write_text(a.text)) return fail(os_error_detail(e));
  return Answer(nullptr);
}

Result<Answer> send_notification(const SendNotificationArgs& a) {
  if (int e = show_notification(a.title, a.message)) return fail(os_error_detail(e));
  return Answer(nullptr);
}

}  // namespace varnok::os
