#pragma once
// Text placed between two apostrophes in a PowerShell script.
#include <string>

namespace varnok {

// Doubles every character PowerShell reads as a single quote: U+0027 and U+2018..U+201B. Nothing else changes.
std::string ps_quote(const std::string& text);

}  // namespace varnok
