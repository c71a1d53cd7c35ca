/*
 * The pieces share one value, ResolvedLaunch: it is made from an inventory record, a catalogue
 * strategy or a cache entry, then started, checked and, if seen running, stored. open_desktop_app
 * runs that whole chain, and the other functions are its separate steps. The window functions at
 * the end work apart from it, comparing the windows before and after a start.
 */
#pragma once
// Resolving a name or id to a launch, starting it, verifying it and remembering verified launches.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/desktop/apps.hpp"
#include "core/result.hpp"

namespace varnok::desktop {

// program and args stay separate here; describe_launch joins them for reports.
struct ResolvedLaunch {
  enum class Kind { Direct, Shell };
  Kind kind = Kind::Direct;
  std::string program;
  std::vector<std::string> args;
  bool operator==(const ResolvedLaunch&) const = default;
};

std::string describe_launch(const ResolvedLaunch& launch);
ResolvedLaunch launch_from_app_info(const DesktopAppInfo& app);
std::optional<std::string> launch_resolved(const ResolvedLaunch& launch);  // the error line, if any

// Holds the hints beside the launch, so a cached start can be verified without the catalogue or
// the inventory.
struct LaunchCacheEntry {
  ResolvedLaunch launch;
  std::string app_id;
  std::string display_name;
  std::vector<std::string> verify_processes;
  std::vector<std::string> verify_titles;
};
using LaunchCache = std::map<std::string, LaunchCacheEntry>;

std::filesystem::path launch_cache_path();
std::string launch_cache_text(const LaunchCache& cache);
// None means unusable text; an empty JSON object is valid and gives an empty cache.
std::optional<LaunchCache> launch_cache_from_text(const std::string& text);
LaunchCache load_launch_cache();
void save_launch_cache(const LaunchCache& cache);
void remember_launch(const std::string& key, const ResolvedLaunch& launch, const std::string& app_id,
                     const std::string& display_name, const std::vector<std::string>& processes,
                     const std::vector<std::string>& titles);
void forget_launch(const std::string& key);

struct VerificationHints {
  std::vector<std::string> processes;
  std::vector<std::string> titles;
};
VerificationHints verification_hints(const DesktopAppInfo& app);

// One pass over what is running: the detected text, or none.
std::optional<std::string> match_running(const std::vector<std::string>& processes,
                                         const std::vector<std::string>& titles,
                                         const std::vector<std::string>& window_titles,
                                         const std::vector<std::string>& running_names);
// Blocks the calling thread until something matches or about nine seconds have passed.
std::optional<std::string> verify_launch(const std::vector<std::string>& processes,
                                         const std::vector<std::string>& titles);
std::vector<std::string> visible_window_titles();

Result<OrderedJson> open_desktop_app(const std::optional<std::string>& name, const std::optional<std::string>& app_id);

// Every top-level window id now, visible or not.
std::vector<std::uint64_t> top_window_ids();
// Take before with top_window_ids ahead of the start: a window listed there is never raised.
void raise_new_window(const std::vector<std::uint64_t>& before);

}  // namespace varnok::desktop
