// The product's configuration: built once, on the configuration thread, from these constants.
#include "shell/config.hpp"

namespace varnok::shell {
namespace {

// Builds the full grant names for one plugin, in the order given: "store" with "load" becomes
// "plugin:store|load". Nothing checks the spelling, so a mistyped command simply yields a
// different name.
std::vector<std::string> prefixed(std::string_view plugin, std::initializer_list<std::string_view> commands) {
  std::vector<std::string> out;
  for (auto c : commands) out.push_back("plugin:" + std::string(plugin) + "|" + std::string(c));
  return out;
}

// Takes its list by value so that the strings can be moved out of it; a temporary from prefixed()
// is passed on without copying the text. Order is kept and duplicates are not removed.
void append(std::vector<std::string>& to, std::vector<std::string> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Everything the main window may call besides the native commands (which no grant restricts).
std::vector<std::string> main_window_grants() {
  std::vector<std::string> g;
  append(g, prefixed("store", {"load", "get_store", "get", "set", "has", "delete", "clear", "reset", "keys",
                               "values", "entries", "length", "reload", "save"}));
  // "load" is listed for the store as well; the plugin prefix keeps the two grants apart, so each
  // plugin has to list its own commands.
  append(g, prefixed("sql", {"load", "select", "execute", "close"}));
  append(g, prefixed("dialog", {"open", "save", "message"}));
  // open_url is further bounded by the URL scope below; open_path is deliberately not granted.
  append(g, prefixed("opener", {"open_url", "reveal_item_in_dir"}));
  append(g, prefixed("oauth", {"start", "cancel"}));
  append(g, prefixed("secret", {"protect", "unprotect"}));
  append(g, prefixed("path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                              "basename", "is_absolute"}));
  append(g, prefixed("event", {"listen", "unlisten", "emit", "emit_to"}));
  // Read-only queries of the application, windows and web views; images; resources; menu and tray.
  append(g, prefixed("app", {"version", "name", "identifier", "bundle_type", "shell_version",
                             "register_listener", "remove_listener", "supports_multiple_windows"}));
  append(g, prefixed("window", {"get_all_windows",
                                "scale_factor",
                                "inner_position",
                                "outer_position",
                                "inner_size",
                                "outer_size",
                                "is_fullscreen",
                                "is_minimized",
                                "is_maximized",
                                "is_focused",
                                "is_decorated",
                                "is_resizable",
                                "is_maximizable",
                                "is_minimizable",
                                "is_closable",
                                "is_visible",
                                "is_enabled",
                                "is_always_on_top",
                                "title",
                                "current_monitor",
                                "primary_monitor",
                                "monitor_from_point",
                                "available_monitors",
                                "cursor_position",
                                "theme"}));
  append(g, prefixed("webview",
                     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}));
  append(g, prefixed("image", {"new", "from_bytes", "from_path", "rgba", "size"}));
  append(g, prefixed("resources", {"close"}));
  append(
      g,
      prefixed(
          "menu",
          {"new",         "append",   "prepend",    "insert",         "remove",          "remove_at",
           "items",       "get",      "popup",      "create_default", "set_as_app_menu", "set_as_window_menu",
           "text",        "set_text", "is_enabled", "set_enabled",    "set_accelerator", "is_checked",
           "set_checked", "set_icon"}));
  append(g, prefixed("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                              "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                              "set_show_menu_on_left_click"}));
  return g;
}

}  // namespace

// Assembles the whole configuration by value: product, windows, capabilities, URL scope, icon and
// assets. It either returns a complete AppConfig or throws StartupFault when the icon's pixel data
// has the wrong size, so a caller never receives a half-filled one.
AppConfig build_app_config() {
  AppConfig c;
  c.product = {"Varnok", "0.1.0", "Varnok desktop AI coworker", "com.varnok.app"};

  WindowConfig main;
  // The capability below refers to this window by the same label, so the two strings must change
  // together or the grants would name a window that is not configured.
  main.label = "main";
  main.page = "index.html";
  main.title = "Varnok";
  main.size = {800, 600};
  c.windows.push_back(main);

  // The overlay starts hidden, without decorations and above other windows. Its label appears in
  // no capability here, so the grants listed for the main window do not name it.
  WindowConfig overlay;
  overlay.label = "overlay";
  overlay.page = "overlay.html";
  overlay.title = "Varnok Overlay";
  overlay.size = {340, 520};
  overlay.min_size = Size{300, 300};
  overlay.position = Position{9999, 9999};
  overlay.visible = false;
  overlay.decorations = false;
  overlay.transparent = true;
  overlay.always_on_top = true;
  // push_back stores a copy, so a setting changed on the local variable after this point would not
  // reach the configuration.
  c.windows.push_back(overlay);

  // Ties the grant list to window labels. Another window would receive the same grants by adding
  // its label to the inner list.
  c.capabilities.push_back({"main-capability", {"main"}, main_window_grants()});
  c.opener_url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  c.icon = app_icon();
  // Each pixel takes four bytes, so the 32 by 32 icon from app_icon() must hold exactly 4096. Both
  // a shorter and a longer buffer stop the start here, before the icon is handed on.
  if (c.icon.rgba.size() != static_cast<std::size_t>(c.icon.width * c.icon.height * 4))
    throw StartupFault("the window icon is not a complete RGBA image");
  // Only the address is kept, so the asset object must outlive each copy of the configuration that
  // points to it.
  c.assets = &embedded_assets();
  return c;
}

}  // namespace varnok::shell
