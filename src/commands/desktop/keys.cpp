/*
 * Turns key names into synthetic keys through two separate tables, each built on the first call of
 * its function and searched with the lower-cased name. The functions differ in what an unknown
 * name gives: key_press_key falls back to a character, while key_from_name may answer no key.
 */
#include "commands/desktop/keys.hpp"

#include <map>

#include "commands/desktop/apps.hpp"
#include "core/utf8.hpp"

namespace varnok::desktop {

SynthKey key_press_key(const std::string& name) {
  static const std::map<std::string, NamedKey> table = [] {
    std::map<std::string, NamedKey> t = {
        {"up", NamedKey::UpArrow},       {"down", NamedKey::DownArrow},  {"left", NamedKey::LeftArrow},
        {"right", NamedKey::RightArrow}, {"home", NamedKey::Home},       {"end", NamedKey::End},
        {"pageup", NamedKey::PageUp},    {"pagedown", NamedKey::PageDown}, {"enter", NamedKey::Enter},
        {"return", NamedKey::Enter},     {"esc", NamedKey::Escape},      {"escape", NamedKey::Escape},
        {"del", NamedKey::Delete},       {"delete", NamedKey::Delete},   {"tab", NamedKey::Tab},
        {"space", NamedKey::Space},      {"backspace", NamedKey::Backspace}};
    // Relies on F1 to F12 having consecutive values in NamedKey: i = 4 adds "f5" as F1 + 4.
    for (int i = 0; i < 12; ++i)
      t["f" + std::to_string(i + 1)] = static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + i);
    return t;
  }();
  if (auto it = table.find(lower_unicode(name)); it != table.end()) return SynthKey::of(it->second);
  // Reads the original name, so "A" stays upper-case; "f13", absent from the table, gives the
  // letter f.
  std::u32string chars = decode_utf8_lossy(name);
  return SynthKey::of_char(chars.empty() ? U' ' : chars[0]);
}

std::optional<SynthKey> key_from_name(const std::string& name) {
  static const std::map<std::string, NamedKey> table = {
      {"alt", NamedKey::Alt},     {"ctrl", NamedKey::Ctrl},   {"control", NamedKey::Ctrl},
      {"shift", NamedKey::Shift}, {"win", NamedKey::Meta},    {"meta", NamedKey::Meta},
      {"tab", NamedKey::Tab},     {"esc", NamedKey::Escape},  {"escape", NamedKey::Escape},
      {"enter", NamedKey::Enter}, {"space", NamedKey::Space}};
  std::string lower = lower_unicode(name);
  if (auto it = table.find(lower); it != table.end()) return SynthKey::of(it->second);
  // The size is in bytes, so "C" gives c, but a two-byte letter such as "é" gives no key.
  if (lower.size() == 1) return SynthKey::of_char(static_cast<unsigned char>(lower[0]));
  return std::nullopt;
}

}  // namespace varnok::desktop
