#pragma once
// The web view of one configured window: the page script, the bridge, the navigation policy and the
// page's script dialogs. The desktop shell puts each into its GtkWindow; the shell's tests drive one alone.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <string>

#include "shell/core.hpp"

namespace varnok::shell {

struct WindowView {
  ShellCore* core = nullptr;
  const WindowConfig* config = nullptr;
  Launcher* launcher = nullptr;
  GtkWidget* widget = nullptr;  // the GtkWindow, once there is one (parent of the page's dialogs)
  WebKitWebView* view = nullptr;
  std::uint64_t page = 0;
};

// The bridge's answer to a message from a page that is not the window's own.
inline constexpr std::string_view kForeignPageLine =
    "IPC refused: the calling page is not this window's page";

// A web context that serves the embedded assets under varnok://localhost/ as a secure scheme.
WebKitWebContext* make_app_context(const AssetTable& assets);

// Builds the view for `config` (not yet loading anything; load `kAppOrigin + config.page`). It lives as long
// as the process. With `related`, the page runs in that view's web process rather than a new one; it keeps
// its own page script, bridge and settings.
std::expected<WindowView*, std::string> make_window_view(ShellCore& core, WebKitWebContext* context,
                                                         const WindowConfig& config, Launcher& launcher,
                                                         WebKitWebView* related = nullptr);

}  // namespace varnok::shell
