/*
 * Classifies addresses by their text alone, with no state. The application's own origin is
 * compared exactly, while outside schemes are matched in either letter case.
 */
#include "shell/navigation.hpp"

#include <array>

namespace varnok::shell {
namespace {

bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_window_page(std::string_view uri, std::string_view page) {
  if (!uri.starts_with(kAppOrigin)) return false;
  uri.remove_prefix(kAppOrigin.size());
  if (!uri.starts_with(page)) return false;
  uri.remove_prefix(page.size());
  // What follows the page name decides: "index.html#a" leaves "#a" and passes, "index.html5"
  // leaves "5" and does not.
  return uri.empty() || uri.front() == '?' || uri.front() == '#';
}

NavigationVerdict navigation_verdict(std::string_view uri, bool link_or_new_window) {
  if (uri.starts_with(kAppOrigin) || uri == "about:blank" || uri == "about:srcdoc" ||
      uri.starts_with("blob:varnok://localhost/"))
    return NavigationVerdict::Load;
  static constexpr std::array<std::string_view, 3> kOutside = {"http:", "https:", "mailto:"};
  if (link_or_new_window)
    for (auto scheme : kOutside)
      if (starts_with_ascii_nocase(uri, scheme)) return NavigationVerdict::OpenOutside;
  return NavigationVerdict::Ignore;
}

}  // namespace varnok::shell
