/*
 * Answers questions on the configuration's windows and grants by linear search, and matches glob
 * patterns without recursion.
 */
#include "shell/config.hpp"

#include <algorithm>

namespace varnok::shell {

const WindowConfig* AppConfig::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::vector<std::string> AppConfig::grants_for(std::string_view label) const {
  std::vector<std::string> ids;
  for (const auto& c : capabilities)
    if (std::find(c.windows.begin(), c.windows.end(), label) != c.windows.end()) ids.push_back(c.identifier);
  return ids;
}

// Grants add up over the capabilities: one that names both the window and the command is enough.
bool AppConfig::allows(std::string_view label, std::string_view command) const {
  for (const auto& c : capabilities) {
    if (std::find(c.windows.begin(), c.windows.end(), label) == c.windows.end()) continue;
    if (std::find(c.commands.begin(), c.commands.end(), command) != c.commands.end()) return true;
  }
  return false;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Backtracks to the latest star, letting it take one more character. For a*c on abcc the
      // star first takes b, then bc, and the match reaches the end.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace varnok::shell
