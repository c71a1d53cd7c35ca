#pragma once
// Which browser is automated, how it is started and how its debug port is reached.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "commands/browser.hpp"

namespace varnok::browser {

struct LaunchSettings {
  std::string executable;
  std::string user_data_dir;
  bool operator==(const LaunchSettings&) const = default;
};

struct BrowserProfileConfig {
  std::string host = "127.0.0.1";
  std::uint16_t port = 9222;
  std::optional<LaunchSettings> launch;
  bool operator==(const BrowserProfileConfig&) const = default;
};

struct CdpEndpoint {
  std::string host;
  std::uint16_t port = 9222;
};

// Host and port of an existing browser's debug endpoint (http://, https:// or ws:// address).
Result<CdpEndpoint> parse_cdp_endpoint(const std::string& endpoint);
bool is_loopback_host(const std::string& host);

// Resolves the argument into a profile without touching the active one.
Result<BrowserProfileConfig> resolve_browser_profile(const BrowserProfileArg& arg);
// Makes the profile active; answers whether the active profile changed.
Result<bool> apply_browser_profile(const std::optional<BrowserProfileArg>& arg);
BrowserProfileConfig current_browser_config();
std::optional<std::string> find_chrome_executable();
std::string browser_profile_dir(const std::string& name);

// How long one debug-port request waits for the browser's whole reply, and how long a started browser is
// given to answer at all: both hold on a loaded two-core machine.
inline constexpr std::chrono::seconds kDebugPortAnswerWait{10};
inline constexpr std::chrono::seconds kBrowserStartWait{60};

Result<void> ensure_browser_running();
Result<std::string> debug_port_get(const std::string& path);
Result<std::string> debug_port_get(const std::string& host, std::uint16_t port, const std::string& path);
Result<Json> reply_json_body(const std::string& reply);

}  // namespace varnok::browser
