#pragma once
// Top-level windows of the desktop: listing, titles and activation.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace varnok {

struct TopWindow {
  std::uint64_t id = 0;
  bool visible = false;
  std::string title;  // as the window gives it, UTF-8
};

// Every top-level application window (managed clients and the root's own children), in stacking order
// from the bottom. The error is a one-line text.
std::expected<std::vector<TopWindow>, std::string> list_top_windows();

// Titles of the application windows the window manager lists, in its order.
std::expected<std::vector<std::string>, std::string> application_window_titles();

// Shows, raises and activates a window; `maximize` also asks for the maximised state.
std::expected<void, std::string> activate_window(std::uint64_t id, bool maximize);

}  // namespace varnok
