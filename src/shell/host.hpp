#pragma once
// What differs between the desktop shell and the test harness: how dialogs are shown and how addresses
// and files are handed to the system.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varnok::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogRequest {
  std::string window;  // label of the calling window (the dialog's parent)
  bool save = false;
  std::string title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
};

struct MessageRequest {
  std::string window;
  std::string title;
  std::string message;
  std::string kind;      // "info", "warning", "error"
  std::string ok_label;  // empty: the default
};

// Called on the thread that received the call; `done` runs once, possibly later, on that thread.
class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // The chosen paths; empty when the user cancelled.
  virtual void pick(const FileDialogRequest& request, std::function<void(std::vector<std::string>)> done) = 0;
  // The label of the button that closed the box.
  virtual void message(const MessageRequest& request, std::function<void(std::string)> done) = 0;
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Opens an address or a path with the system's default handler; a text is the failure.
  virtual std::optional<std::string> open(const std::string& target) = 0;
  // Shows a file or folder in the file manager.
  virtual std::optional<std::string> reveal(const std::string& path) = 0;
  // As open; when the handler it started reports a failure later, failed(why) runs on another thread.
  virtual std::optional<std::string> open_watched(const std::string& target,
                                                  std::function<void(std::string)> failed) {
    (void)failed;
    return open(target);
  }
};

// xdg-open for addresses and paths; the containing folder for reveal.
class SystemLauncher : public Launcher {
 public:
  std::optional<std::string> open(const std::string& target) override;
  std::optional<std::string> reveal(const std::string& path) override;
  std::optional<std::string> open_watched(const std::string& target, std::function<void(std::string)> failed) override;
};

}  // namespace varnok::shell
