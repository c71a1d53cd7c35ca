#pragma once
// Native dialogs as GTK dialogs, parented to the calling window. They do not block the event loop.
#include <gtk/gtk.h>

#include <map>
#include <string>

#include "shell/host.hpp"

namespace varnok::shell {

class GtkDialogHost : public DialogHost {
 public:
  void add_window(const std::string& label, GtkWindow* window) { windows_[label] = window; }
  void pick(const FileDialogRequest& request, std::function<void(std::vector<std::string>)> done) override;
  void message(const MessageRequest& request, std::function<void(std::string)> done) override;

 private:
  GtkWindow* parent(const std::string& label) const;
  std::map<std::string, GtkWindow*> windows_;
};

}  // namespace varnok::shell
