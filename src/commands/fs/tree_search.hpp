#pragma once
#include <string>

namespace varnok::fs {

// "*.ext" matches names ending in ".ext"; any other glob, stripped of asterisks at both ends, matches names
// that contain the rest (case-sensitive; "" and "*" match every name).
bool glob_matches(const std::string& glob, const std::string& name);

}  // namespace varnok::fs
