#pragma once
// The application's configuration record: product data, windows, grants, the opener's URL scope, the
// window icon and the asset table. Built once from constants (config/app_config.cpp), immutable after.
#include <cstdint>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace varnok::shell {

struct ProductInfo {
  std::string name;
  std::string version;
  std::string description;
  std::string identifier;  // reverse-domain; names the per-user data folder
};

struct Size {
  int width = 0;
  int height = 0;
};

struct Position {
  int x = 0;
  int y = 0;
};

struct WindowConfig {
  std::string label;
  std::string page;  // asset path the window opens, e.g. "index.html"
  std::string title;
  Size size;
  std::optional<Size> min_size;
  std::optional<Position> position;  // none: the window manager chooses
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool resizable = true;
  bool focus = true;
};

// A set of granted plug-in commands for the windows it names.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // labels
  std::vector<std::string> commands;  // exact names, "plugin:store|get"
};

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

struct AppConfig {
  ProductInfo product;
  std::vector<WindowConfig> windows;
  std::vector<Capability> capabilities;
  std::vector<std::string> opener_url_scope;  // glob patterns: "https://*"
  Icon icon;
  const AssetTable* assets = nullptr;

  const WindowConfig* window(std::string_view label) const;
  // Identifiers of the capabilities that name this window.
  std::vector<std::string> grants_for(std::string_view label) const;
  bool allows(std::string_view label, std::string_view command) const;
};

// A fault that stops start-up: the message and where it was raised, for the fatal-error report.
class StartupFault : public std::runtime_error {
 public:
  explicit StartupFault(const std::string& message,
                        std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

using ConfigBuilder = AppConfig (*)();

// The product's configuration (config/app_config.cpp); throws StartupFault when it cannot be built.
AppConfig build_app_config();
// The 32 x 32 RGBA window icon (config/app_icon.cpp).
Icon app_icon();

// "*" matches any run of characters; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace varnok::shell
