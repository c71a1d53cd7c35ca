#pragma once
// The desktop clipboard's text.
#include <string>

namespace varnok {

struct ClipboardRead {
  int error = 0;     // errno when the helper could not be started or waited for
  std::string text;  // what the helper printed, untrimmed and unchecked (empty when there is no text)
};
ClipboardRead clipboard_read_text();
// 0, or errno when the helper could not be started or waited for. A helper that runs and fails is not reported.
int clipboard_write_text(const std::string& text);

}  // namespace varnok
