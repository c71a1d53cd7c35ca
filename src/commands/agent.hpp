/*
 * Declares the argument records and functions of the file, folder, clipboard, notification and
 * shell commands. Each record's params() pairs a JSON key with the member it fills; run_body in
 * the command table makes an empty record, has read_command_args fill it and passes it to the
 * function. A function must keep the form Result<Answer>(const A&), because body_traits takes the
 * record type from that signature.
 */
#pragma once
// Single files, folders, clipboard, notifications and shell commands.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/args.hpp"
#include "core/no_args.hpp"

namespace varnok::os {

struct ClipboardSetArgs {
  std::string text;
  static constexpr auto params() { return std::tuple{field("text", &ClipboardSetArgs::text)}; }
};

struct DirListArgs {
  std::string path;
  static constexpr auto params() { return std::tuple{field("path", &DirListArgs::path)}; }
};

struct FileReadArgs {
  std::string path;
  static constexpr auto params() { return std::tuple{field("path", &FileReadArgs::path)}; }
};

struct FileWriteArgs {
  std::string path;
  std::string content;
  static constexpr auto params() { return std::tuple{field("path", &FileWriteArgs::path), field("content", &FileWriteArgs::content)}; }
};

struct SendNotificationArgs {
  std::string title;
  std::string message;
  static constexpr auto params() { return std::tuple{field("title", &SendNotificationArgs::title), field("message", &SendNotificationArgs::message)}; }
};

struct ShellRunArgs {
  std::string command;
  // Sent under the key workingDir; when absent, shell_run falls back to the home folder.
  std::optional<std::string> working_dir;
  static constexpr auto params() { return std::tuple{field("command", &ShellRunArgs::command), field("workingDir", &ShellRunArgs::working_dir)}; }
};

// Taking NoArgs makes task_command set takes_args to false.
Result<Answer> clipboard_get(const NoArgs&);
Result<Answer> clipboard_set(const ClipboardSetArgs&);
Result<Answer> dir_list(const DirListArgs&);
Result<Answer> file_read(const FileReadArgs&);
Result<Answer> file_write(const FileWriteArgs&);
Result<Answer> send_notification(const SendNotificationArgs&);
Result<Answer> shell_run(const ShellRunArgs&);

}  // namespace varnok::os
