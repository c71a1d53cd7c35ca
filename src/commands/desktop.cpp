#include "commands/desktop.hpp"

namespace varnok::desktop {

Result<Answer> app_open(const AppOpenArgs&) { return not_available("app_open"); }
Result<Answer> desktop_capture_screen(const NoArgs&) { return not_available("desktop_capture_screen"); }
Result<Answer> desktop_list_apps(const DesktopListAppsArgs&) { return not_available("desktop_list_apps"); }
Result<Answer> desktop_open_app(const DesktopOpenAppArgs&) { return not_available("desktop_open_app"); }
Result<Answer> focus_window(const FocusWindowArgs&) { return not_available("focus_window"); }
Result<Answer> get_window_list(const NoArgs&) { return not_available("get_window_list"); }
Result<Answer> key_combo(const KeyComboArgs&) { return not_available("key_combo"); }
Result<Answer> key_press(const KeyPressArgs&) { return not_available("key_press"); }
Result<Answer> type_text(const TypeTextArgs&) { return not_available("type_text"); }

}  // namespace varnok::desktop
