#pragma once
// Application records, the built-in catalogue, name normalisation and scoring, and the installed inventory.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace varnok::desktop {

struct DesktopAppInfo {
  std::string id;
  std::string display_name;
  std::vector<std::string> aliases;
  std::string launch_kind;
  std::string launch_target;
  std::string install_source;
  float score = 0;
  float source_confidence = 0;
};

OrderedJson app_info_json(const DesktopAppInfo& app);
std::string app_list_json(const std::vector<DesktopAppInfo>& apps);
// Reads one record or an array of them from JSON text; a missing key (but source_confidence), a wrong type
// or a repeated key fails the whole read.
std::optional<DesktopAppInfo> app_info_from_json(const std::string& text);
std::optional<std::vector<DesktopAppInfo>> app_infos_from_json(const std::string& text);

// Ways of starting a catalogue application.
struct AppPaths {  // the program looked up on the search path
  std::string program;
  std::string args;
};
struct ExePaths {  // the first of these executables that exists
  std::vector<std::string> paths;
  std::string args;
};
struct StartMenuShortcut {  // the launcher entry (.desktop file) with this name
  std::string name;
};
struct ShellCommand {
  std::string command;
};
using LaunchStrategy = std::variant<AppPaths, ExePaths, StartMenuShortcut, ShellCommand>;

struct CatalogApp {
  std::string id;
  std::string display_name;
  std::vector<std::string> aliases;
  std::vector<LaunchStrategy> strategies;
  std::vector<std::string> verify_processes;
  std::vector<std::string> verify_titles;
};

const std::vector<CatalogApp>& catalog();

// Full Unicode lower-casing of UTF-8 text.
std::string lower_unicode(const std::string& text);
std::string normalize_app_name(const std::string& text);
std::vector<std::string> split_whitespace(const std::string& text);

const CatalogApp* catalog_lookup(const std::string& query);
float score_app_match(const std::string& query, const DesktopAppInfo& app);

void sort_inventory_order(std::vector<DesktopAppInfo>& apps);
void sort_match_order(std::vector<DesktopAppInfo>& apps);
void sort_listing_order(std::vector<DesktopAppInfo>& apps);

// Turns raw inventory rows into usable, enriched records in inventory order.
struct RawApp {
  std::string name;
  std::string kind;
  std::string target;
  std::string source;
  std::vector<std::string> aliases;
};
std::vector<DesktopAppInfo> build_inventory(const std::vector<RawApp>& raw);
float source_confidence_of(const std::string& install_source);

// The installed applications found now (never fails; at worst empty).
std::vector<DesktopAppInfo> discover_installed_apps();

Result<DesktopAppInfo> match_in(std::vector<DesktopAppInfo> inventory, const std::string& query,
                                const std::optional<std::string>& app_id);
// App names, ids and queries are short; a long one would only make every match over the inventory slow.
inline constexpr std::size_t kAppQueryMaxBytes = 256;
// "app_query_too_long: an app name or query holds at most 256 bytes" when the text is longer.
std::optional<std::string> app_query_too_long(const std::optional<std::string>& text);

Result<DesktopAppInfo> match_installed_app(const std::string& query, const std::optional<std::string>& app_id);

// The answer of the listing command as compact JSON text.
std::string list_apps_json(std::vector<DesktopAppInfo> inventory, const std::optional<std::string>& query,
                           std::optional<std::size_t> limit);

}  // namespace varnok::desktop
