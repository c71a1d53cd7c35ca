#pragma once
// Key names as the agent gives them, mapped to synthetic keys.
#include <optional>
#include <string>

#include "platform/key_synth.hpp"

namespace varnok::desktop {

// The key-press table: named keys, else the first character as given, a space for the empty name.
SynthKey key_press_key(const std::string& name);
// The combination table: modifiers and a few named keys, one ASCII character, or no key.
std::optional<SynthKey> key_from_name(const std::string& name);

}  // namespace varnok::desktop
