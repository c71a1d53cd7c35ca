#pragma once
// The PowerShell scripts the clipboard and notification facilities run on Windows. The Linux backends do the
// same jobs natively; the texts stay here so both backends agree on what is asked.
#include <string>

namespace varnok {

std::string clipboard_get_script();
std::string clipboard_set_script(const std::string& text);
std::string notification_script(const std::string& title, const std::string& message);

}  // namespace varnok
