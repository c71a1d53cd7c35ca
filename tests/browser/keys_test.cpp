// Key names and shortcut parsing as DevTools key events.
#include <gtest/gtest.h>

#include "commands/browser/keys.hpp"

namespace varnok::browser {
namespace {

// Each name goes through cdp_key_for_name, and a key that resolves is expanded into a down/up
// event pair.
TEST(BrowserKeys, NamesToEvents) {
  struct Row {
    std::string name;
    std::string down;  // the keyDown parameters, or the error line
  };
  // Names match whatever their case but are not trimmed, so " enter" is rejected with its space
  // kept in the message. A letter reports its uppercase code yet types lowercase: "A" gives 65
  // with text "a". Tab carries no text.
  const std::vector<Row> rows = {
      {"ENTER", R"({"code":"Enter","key":"Enter","nativeVirtualKeyCode":13,"text":"\r","type":"keyDown","windowsVirtualKeyCode":13})"},
      {"Return", R"({"code":"Enter","key":"Enter","nativeVirtualKeyCode":13,"text":"\r","type":"keyDown","windowsVirtualKeyCode":13})"},
      {"A", R"({"code":"KeyA","key":"a","nativeVirtualKeyCode":65,"text":"a","type":"keyDown","windowsVirtualKeyCode":65})"},
      {"7", R"({"code":"Digit7","key":"7","nativeVirtualKeyCode":55,"text":"7","type":"keyDown","windowsVirtualKeyCode":55})"},
      {"space", R"({"code":"Space","key":" ","nativeVirtualKeyCode":32,"text":" ","type":"keyDown","windowsVirtualKeyCode":32})"},
      {"Tab", R"({"code":"Tab","key":"Tab","nativeVirtualKeyCode":9,"type":"keyDown","windowsVirtualKeyCode":9})"},
      {" enter", "Unsupported shortcut key:  enter"},
      {"left", "Unsupported shortcut key: left"},
      {"ctrl", "Unsupported shortcut key: ctrl"},
      {"\xC3\xA4", "Unsupported shortcut key: \xC3\xA4"},
  };
  for (const auto& row : rows) {
    auto key = cdp_key_for_name(row.name);
    // No flag marks the error rows: an unexpected failure compares its message with the JSON and
    // fails there, and an unexpected success fails the encode comparison below.
    if (!key) {
      EXPECT_EQ(key.error().line, row.down) << row.name;
      continue;
    }
    const auto pair = key_event_params(*key, std::nullopt);
    // The whole string is compared, so an extra member, such as modifiers when nullopt was passed,
    // breaks the match.
    EXPECT_EQ(encode(pair[0]), row.down) << row.name;
    EXPECT_EQ(pair[1]["type"], "keyUp");
    EXPECT_FALSE(pair[1].contains("text")) << row.name;
  }
}

TEST(BrowserKeys, Shortcuts) {
  struct Row {
    std::vector<std::string> names;
    // Bit mask: alt 1, ctrl 2, cmd 4, shift 8. Ctrl with shift gives 10, and a repeated alt stays
    // 1. Error rows hold 0, which is not compared when parsing fails.
    int modifiers;
    std::string key_or_error;
  };
  // With several plain keys the last wins, so ctrl, a, b yields "b". One unknown name fails the
  // whole shortcut, even beside a valid key.
  const std::vector<Row> rows = {
      {{"Ctrl", "V"}, 2, "v"},
      {{"ctrl", "shift", "t"}, 10, "t"},
      {{"cmd", "a"}, 4, "a"},
      {{"alt", "alt", "tab"}, 1, "Tab"},
      {{"ctrl", "a", "b"}, 2, "b"},
      {{"Ctrl", "PageDown"}, 0, "Unsupported shortcut key: pagedown"},
      {{"x", "bogus", "ctrl"}, 0, "Unsupported shortcut key: bogus"},
      {{"ctrl"}, 0, "browser.shortcut needs one non-modifier key"},
      {{}, 0, "browser.shortcut needs one non-modifier key"},
  };
  for (const auto& row : rows) {
    auto got = parse_shortcut(row.names);
    if (!got) {
      EXPECT_EQ(got.error().line, row.key_or_error);
      continue;
    }
    EXPECT_EQ(got->first, row.modifiers);
    EXPECT_EQ(got->second.key, row.key_or_error);
  }
  // With Ctrl held the key is a command: no text goes with it.
  const auto ctrl_v = key_event_params(parse_shortcut({"Ctrl", "V"})->second, 2);
  // Without modifiers, a letter key would carry text, as the "A" row above shows.
  EXPECT_EQ(encode(ctrl_v[0]), R"({"code":"KeyV","key":"v","modifiers":2,"nativeVirtualKeyCode":86,"type":"keyDown","windowsVirtualKeyCode":86})");
}

}  // namespace
}  // namespace varnok::browser
