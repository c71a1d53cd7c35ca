#pragma once
// One X connection per use, with X protocol errors recorded instead of ending the process.
#include <X11/Xlib.h>

#include <string>

namespace varnok::x11 {

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return display_; }
  explicit operator bool() const { return display_ != nullptr; }
  // The display name that was tried, for error texts.
  const std::string& name() const { return name_; }
  // Sync, then the code of the first protocol error since the last call (0 when none).
  int take_error();

 private:
  Display* display_ = nullptr;
  std::string name_;
};

std::string open_failure(const Connection& c);

}  // namespace varnok::x11
