#include "platform/notifications.hpp"

#include "platform/child_process.hpp"

namespace varnok {

int show_notification(const std::string& title, const std::string& message) {
  ChildOptions o;
  // "--" so a title that begins with a dash is shown, not read as an option.
  o.argv = {"notify-send", "--app-name=Varnok", "--icon=dialog-information", "--expire-time=3000", "--",
            title, message};
  // A session bus started on demand may inherit our streams and outlive the notifier.
  o.capture_output = false;
  ChildResult r = run_child(o);
  return r.started ? 0 : r.spawn_errno;
}

}  // namespace varnok
