#include "platform/clipboard.hpp"

#include "platform/child_process.hpp"

namespace varnok {

ClipboardRead clipboard_read_text() {
  ChildOptions o;
  o.argv = {"xclip", "-selection", "clipboard", "-o"};
  ChildResult r = run_child(o);
  ClipboardRead read;
  if (!r.started) {
    read.error = r.spawn_errno;
    return read;
  }
  read.text = std::move(r.out);
  return read;
}

int clipboard_write_text(const std::string& text) {
  ChildOptions o;
  o.argv = {"xclip", "-selection", "clipboard", "-i"};
  o.stdin_data = text;
  // xclip leaves a child behind that serves the selection and keeps its inherited streams.
  o.capture_output = false;
  ChildResult r = run_child(o);
  return r.started ? 0 : r.spawn_errno;
}

}  // namespace varnok
