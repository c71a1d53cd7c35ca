#pragma once
// A short desktop notification with a title and a message (information kind, about 3 seconds).
#include <string>

namespace varnok {

// 0, or errno when the notifier could not be started or waited for. A notifier that runs and fails is not reported.
int show_notification(const std::string& title, const std::string& message);

}  // namespace varnok
