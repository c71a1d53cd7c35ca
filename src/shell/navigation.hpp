#pragma once
// Where a window's web view may go, and which page may speak to the bridge.
#include <string_view>

namespace varnok::shell {

// The embedded application's pages are served under this address.
inline constexpr std::string_view kAppOrigin = "varnok://localhost/";

// True when `uri` is the window's own page `page` (such as "index.html"), query and fragment aside.
bool is_window_page(std::string_view uri, std::string_view page);

enum class NavigationVerdict {
  Load,         // the application's own pages and the empty documents of its frames
  OpenOutside,  // handed to the URL opener; the view stays where it is
  Ignore,       // nothing happens
};

// A followed link or a new-window request to an http, https or mailto address goes to the URL opener; every
// other navigation away from the application (a script, a redirect, a drop, a load request) is ignored.
NavigationVerdict navigation_verdict(std::string_view uri, bool link_or_new_window);

}  // namespace varnok::shell
