#pragma once
// Synthetic keyboard input for whatever window has the focus.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace varnok {

enum class NamedKey {
  Alt, Backspace, Ctrl, Delete, DownArrow, End, Enter, Escape,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Home, LeftArrow, PageDown, PageUp, RightArrow, Shift, Space, Tab, UpArrow, Meta,
};

struct SynthKey {
  bool named = false;
  NamedKey key = NamedKey::Space;
  char32_t character = U' ';
  static SynthKey of(NamedKey k) { return {true, k, U' '}; }
  static SynthKey of_char(char32_t c) { return {false, NamedKey::Space, c}; }
};

enum class KeyDirection { Press, Release, Click };

class KeySynth {
 public:
  // Closing (destroying) releases every key this handle pressed and did not release.
  static std::expected<std::unique_ptr<KeySynth>, std::string> open();
  virtual ~KeySynth() = default;
  virtual std::expected<void, std::string> key(SynthKey key, KeyDirection direction) = 0;
  // Types every character in order; tab and line feed click Tab and Enter. Refuses text holding U+0000.
  virtual std::expected<void, std::string> text(const std::string& text) = 0;
};

}  // namespace varnok
