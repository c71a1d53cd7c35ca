#include "platform/linux/x11_display.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

namespace varnok::x11 {
namespace {

// The error handler is process-wide: errors on our connections are recorded per connection, errors on
// any other connection (the window shell's) go to the handler that was there before.
std::mutex registry_mutex;
std::map<Display*, int>& registry() {
  static std::map<Display*, int> r;
  return r;
}
XErrorHandler previous_handler = nullptr;

int on_error(Display* d, XErrorEvent* e) {
  {
    std::lock_guard lock(registry_mutex);
    auto it = registry().find(d);
    if (it != registry().end()) {
      if (it->second == 0) it->second = e->error_code;
      return 0;
    }
  }
  return previous_handler ? previous_handler(d, e) : 0;
}

void install_handler() {
  static std::once_flag once;
  std::call_once(once, [] { previous_handler = XSetErrorHandler(on_error); });
}

}  // namespace

Connection::Connection() {
  const char* env = std::getenv("DISPLAY");
  name_ = env ? env : "";
  install_handler();
  display_ = XOpenDisplay(nullptr);
  if (display_) {
    std::lock_guard lock(registry_mutex);
    registry()[display_] = 0;
  }
}

Connection::~Connection() {
  if (!display_) return;
  XSync(display_, False);
  {
    std::lock_guard lock(registry_mutex);
    registry().erase(display_);
  }
  XCloseDisplay(display_);
}

int Connection::take_error() {
  XSync(display_, False);
  std::lock_guard lock(registry_mutex);
  int code = registry()[display_];
  registry()[display_] = 0;
  return code;
}

std::string open_failure(const Connection& c) {
  return "cannot open display " + (c.name().empty() ? std::string("(DISPLAY is not set)") : c.name());
}

}  // namespace varnok::x11
