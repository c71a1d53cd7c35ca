#pragma once
// Named keys as DevTools key events.
#include <string>
#include <vector>

#include "commands/browser/cdp.hpp"

namespace varnok::browser {

struct CdpKey {
  std::string key;
  std::string code;
  int key_code = 0;
  std::string text;  // what the key types; empty for keys that type nothing
};

Result<CdpKey> cdp_key_for_name(const std::string& name);
// The keyDown/keyUp parameter pair of one key press; no "modifiers" member when absent.
std::vector<Json> key_event_params(const CdpKey& key, std::optional<int> modifiers);
Result<void> press_key_events(CdpConnection& conn, const std::string& name);
Result<std::string> press_key(CdpConnection& conn, const std::string& name);
Result<std::string> send_shortcut(CdpConnection& conn, const std::vector<std::string>& names);
// Modifier bits and the main key of a shortcut, checked before anything is sent.
Result<std::pair<int, CdpKey>> parse_shortcut(const std::vector<std::string>& names);

}  // namespace varnok::browser
