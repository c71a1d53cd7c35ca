/*
 * Declares the desktop commands and the argument structs they read. In each struct, params() pairs
 * the outside name of an argument with the member that holds it, so renaming a member leaves
 * callers untouched while changing the string does not. Commands return a Result that carries
 * either an Answer or an error.
 */
#pragma once
// Desktop applications, windows, keys and screen capture.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/args.hpp"
#include "core/no_args.hpp"

namespace varnok::desktop {

struct AppOpenArgs {
  std::string name;
  static constexpr auto params() { return std::tuple{field("name", &AppOpenArgs::name)}; }
};

struct DesktopListAppsArgs {
  std::optional<std::string> query;
  // list_apps_json takes 20 when this is absent and clamps other values to 1 through 100.
  std::optional<Usize> limit;
  static constexpr auto params() { return std::tuple{field("query", &DesktopListAppsArgs::query), field("limit", &DesktopListAppsArgs::limit)}; }
};

struct DesktopOpenAppArgs {
  std::optional<std::string> name;
  std::optional<std::string> app_id;
  // The outside name is appId, unlike the member app_id.
  static constexpr auto params() { return std::tuple{field("name", &DesktopOpenAppArgs::name), field("appId", &DesktopOpenAppArgs::app_id)}; }
};

struct FocusWindowArgs {
  std::string title;
  static constexpr auto params() { return std::tuple{field("title", &FocusWindowArgs::title)}; }
};

struct KeyComboArgs {
  // Order matters: keys go down in this order and come up in reverse.
  std::vector<std::string> keys;
  static constexpr auto params() { return std::tuple{field("keys", &KeyComboArgs::keys)}; }
};

struct KeyPressArgs {
  std::string key;
  static constexpr auto params() { return std::tuple{field("key", &KeyPressArgs::key)}; }
};

struct TypeTextArgs {
  std::string text;
  static constexpr auto params() { return std::tuple{field("text", &TypeTextArgs::text)}; }
};

Result<Answer> app_open(const AppOpenArgs&);
Result<Answer> desktop_capture_screen(const NoArgs&);
Result<Answer> desktop_list_apps(const DesktopListAppsArgs&);
Result<Answer> desktop_open_app(const DesktopOpenAppArgs&);
Result<Answer> focus_window(const FocusWindowArgs&);
Result<Answer> get_window_list(const NoArgs&);
Result<Answer> key_combo(const KeyComboArgs&);
Result<Answer> key_press(const KeyPressArgs&);
Result<Answer> type_text(const TypeTextArgs&);

}  // namespace varnok::desktop
