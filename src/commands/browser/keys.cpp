/*
 * Turns key names into DevTools key events and sends them to the active page. A name is looked up
 * as a CdpKey, expanded into a keyDown and keyUp pair, and sent by send_pair. Single keys and
 * shortcuts share this path; a shortcut first has its modifiers gathered into one bit mask.
 * press_key also settles an open page dialog, which has to happen before a key can reach the page.
 */
#include "commands/browser/keys.hpp"

#include <map>

#include <fmt/format.h>

#include "commands/browser/scripts.hpp"
#include "core/utf8.hpp"

namespace varnok::browser {

Result<CdpKey> cdp_key_for_name(const std::string& name) {
  // Only ASCII names are accepted, so lower-casing the ASCII letters is the whole Unicode mapping here.
  const std::string n = ascii_lower(name);
  // Each entry holds the DOM key, the physical code, the Windows virtual key code and the typed
  // text. Aliases such as "esc" and "escape" repeat the same values.
  static const std::map<std::string, CdpKey> named = {
      {"enter", {"Enter", "Enter", 13, "\r"}},       {"return", {"Enter", "Enter", 13, "\r"}},
      {"tab", {"Tab", "Tab", 9, ""}},                {"esc", {"Escape", "Escape", 27, ""}},
      {"escape", {"Escape", "Escape", 27, ""}},      {"backspace", {"Backspace", "Backspace", 8, ""}},
      {"del", {"Delete", "Delete", 46, ""}},         {"delete", {"Delete", "Delete", 46, ""}},
      {"space", {" ", "Space", 32, " "}},            {"up", {"ArrowUp", "ArrowUp", 38, ""}},
      {"arrowup", {"ArrowUp", "ArrowUp", 38, ""}},   {"down", {"ArrowDown", "ArrowDown", 40, ""}},
      {"arrowdown", {"ArrowDown", "ArrowDown", 40, ""}}};
  if (const auto it = named.find(n); it != named.end()) return it->second;
  if (n.size() == 1 && n[0] >= 'a' && n[0] <= 'z') {
    // Virtual key codes of letters equal their upper-case ASCII codes: "a" gives code "KeyA", key
    // code 65 and text "a".
    const char upper = static_cast<char>(n[0] - 'a' + 'A');
    return CdpKey{n, fmt::format("Key{}", upper), upper, n};
  }
  // Digits work alike: "7" gives "Digit7" and key code 55, the ASCII code of the character.
  if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') return CdpKey{n, fmt::format("Digit{}", n), n[0], n};
  return fail(fmt::format("Unsupported shortcut key: {}", name));
}

// The mask 7 covers Alt 1, Ctrl 2 and Meta 4 but not Shift 8. Ctrl+Shift is 10, and 10 & 7 is 2,
// so no text is sent; Shift+Enter is 8, and 8 & 7 is 0, so the "\r" stays.
std::vector<Json> key_event_params(const CdpKey& key, std::optional<int> modifiers) {
  Json base = {{"key", key.key}, {"code", key.code}, {"windowsVirtualKeyCode", key.key_code}, {"nativeVirtualKeyCode", key.key_code}};
  if (modifiers) base["modifiers"] = *modifiers;
  Json down = base, up = base;
  // A printable key carries its text so that the page gets the character (and Enter submits a form); with
  // Ctrl, Alt or Meta held the key is a command and types nothing.
  if (!key.text.empty() && (modifiers.value_or(0) & 7) == 0) down["text"] = key.text;
  down["type"] = "keyDown";
  up["type"] = "keyUp";
  return {down, up};
}

namespace {

// Stops at the first failure, so a failed keyDown is not followed by its keyUp. The session is
// looked up for each event, as the first one may change the page.
Result<void> send_pair(CdpConnection& conn, const std::vector<Json>& pair) {
  for (const auto& params : pair) {
    auto session = ensure_page_session(conn);
    if (!session) return std::unexpected(session.error());
    auto sent = cdp_send(conn, "Input.dispatchKeyEvent", params, *session);
    if (!sent) return std::unexpected(sent.error());
  }
  return {};
}

}  // namespace

Result<void> press_key_events(CdpConnection& conn, const std::string& name) {
  auto key = cdp_key_for_name(name);
  if (!key) return std::unexpected(key.error());
  return send_pair(conn, key_event_params(*key, std::nullopt));
}

Result<std::string> press_key(CdpConnection& conn, const std::string& name) {
  // With a page dialog open, Enter and Escape answer it, as they would for a person at the browser.
  std::string note;
  if (conn.open_dialog) {
    const std::string n = ascii_lower(name);
    if (n == "enter" || n == "return" || n == "escape" || n == "esc") {
      // An alert can only be acknowledged, so Escape accepts it too; on other dialogs Escape
      // dismisses.
      const bool accept = n == "enter" || n == "return" || conn.open_dialog->type == "alert";
      auto answered = answer_open_dialog(conn, accept);
      if (!answered) return std::unexpected(answered.error());
      wait_for_page_ready(conn);
      return *answered;
    }
    // Any other key cannot reach the page while a dialog is open. An alert is accepted and other
    // dialogs are dismissed, then the key is pressed and the answer begins with what was done to
    // the dialog.
    auto answered = answer_open_dialog(conn, conn.open_dialog->type == "alert");
    if (!answered) return std::unexpected(answered.error());
    note = *answered + " ";
  }
  if (auto pressed = press_key_events(conn, name); !pressed) return std::unexpected(pressed.error());
  wait_for_page_ready(conn);
  return note + "Pressed " + name;
}

Result<std::pair<int, CdpKey>> parse_shortcut(const std::vector<std::string>& names) {
  static const std::map<std::string, int> modifier_bits = {{"alt", 1},  {"ctrl", 2},    {"control", 2}, {"meta", 4},
                                                           {"cmd", 4},  {"command", 4}, {"win", 4},     {"shift", 8}};
  int modifiers = 0;
  std::optional<CdpKey> main;
  for (const auto& name : names) {
    const std::string n = ascii_lower(name);
    if (const auto bit = modifier_bits.find(n); bit != modifier_bits.end()) {
      // Combined with OR, so naming "ctrl" and "control" together still sets one bit. "Ctrl",
      // "Shift", "T" gives 2 | 8 = 10 with the key "t".
      modifiers |= bit->second;
      continue;
    }
    auto key = cdp_key_for_name(n);
    if (!key) return std::unexpected(key.error());
    main = std::move(*key);
  }
  if (!main) return fail("browser.shortcut needs one non-modifier key");
  return std::pair{modifiers, std::move(*main)};
}

Result<std::string> send_shortcut(CdpConnection& conn, const std::vector<std::string>& names) {
  auto shortcut = parse_shortcut(names);
  if (!shortcut) return std::unexpected(shortcut.error());
  if (auto sent = send_pair(conn, key_event_params(shortcut->second, shortcut->first)); !sent)
    return std::unexpected(sent.error());
  wait_for_page_ready(conn);
  return fmt::format("Sent shortcut {}", fmt::join(names, "+"));
}

}  // namespace varnok::browser
