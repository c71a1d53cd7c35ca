/*
 * Simulates keystrokes on an X11 display through the XTEST extension. A named key or character
 * becomes a list of candidate keysyms, which is looked up in a copy of the keyboard map taken at
 * construction, and the resulting keycode, with Shift if needed, is sent as fake events. A
 * character that the layout lacks is placed on an unused keycode. Keys still down and borrowed
 * keycodes are tracked so that the destructor can release and clear them, which means the object
 * must outlive the typing it does.
 */
#include "platform/key_synth.hpp"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <map>
#include <thread>
#include <vector>

#include "core/utf8.hpp"
#include "platform/linux/x11_display.hpp"

namespace varnok {
namespace {

const char* kNotSent = "simulating input failed: (not all input events were sent. they may have been blocked by UIPI)";
const char* kNoKeycode =
    "error when mapping keycode to keysym: (Could not translate the character to the corresponding virtual-key "
    "code and shift state for the current keyboard)";

KeySym named_keysym(NamedKey k) {
  switch (k) {
    case NamedKey::Alt: return XK_Alt_L;
    case NamedKey::Backspace: return XK_BackSpace;
    case NamedKey::Ctrl: return XK_Control_L;
    case NamedKey::Delete: return XK_Delete;
    case NamedKey::DownArrow: return XK_Down;
    case NamedKey::End: return XK_End;
    case NamedKey::Enter: return XK_Return;
    case NamedKey::Escape: return XK_Escape;
    case NamedKey::Home: return XK_Home;
    case NamedKey::LeftArrow: return XK_Left;
    case NamedKey::PageDown: return XK_Next;
    case NamedKey::PageUp: return XK_Prior;
    case NamedKey::RightArrow: return XK_Right;
    case NamedKey::Shift: return XK_Shift_L;
    case NamedKey::Space: return XK_space;
    case NamedKey::Tab: return XK_Tab;
    case NamedKey::UpArrow: return XK_Up;
    case NamedKey::Meta: return XK_Super_L;
    // Function keys are computed by distance from F1, so F5 gives XK_F1 + 4. This needs the enum
    // to list them consecutively, and any other key added to it needs a case of its own.
    default: return XK_F1 + (static_cast<int>(k) - static_cast<int>(NamedKey::F1));
  }
}

// Keysyms a keyboard may carry for a character: the Latin-1 or legacy code, then the Unicode one.
std::vector<KeySym> char_keysyms(char32_t c) {
  // In these two ranges the keysym equals the code point: 'A' is 0x41 in both.
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return {static_cast<KeySym>(c)};
  static const std::map<char32_t, KeySym> legacy = {
      {U'ő', XK_odoubleacute}, {U'Ő', XK_Odoubleacute}, {U'ű', XK_udoubleacute}, {U'Ű', XK_Udoubleacute},
      {U'€', XK_EuroSign}};
  std::vector<KeySym> out;
  if (auto it = legacy.find(c); it != legacy.end()) out.push_back(it->second);
  // The Unicode keysym is the code point with 0x1000000 added, so U+0151 gives 0x1000151. It must
  // stay last, because stroke_for remaps with the last candidate.
  out.push_back(0x1000000 | static_cast<KeySym>(c));
  return out;
}

class XTestSynth final : public KeySynth {
 public:
  explicit XTestSynth(std::unique_ptr<x11::Connection> c) : c_(std::move(c)), d_(c_->get()) {
    XDisplayKeycodes(d_, &min_, &max_);
    KeySym* syms = XGetKeyboardMapping(d_, static_cast<KeyCode>(min_), max_ - min_ + 1, &per_);
    if (syms) {
      map_.assign(syms, syms + static_cast<std::size_t>(max_ - min_ + 1) * static_cast<std::size_t>(per_));
      XFree(syms);
    }
  }

  // Keys go up in reverse order of pressing, so a Shift pressed before its key is released after
  // it. The XSync makes the server process those releases before any mapping is cleared. The
  // connection is still open here, since members are destroyed after this body.
  ~XTestSynth() override {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) XTestFakeKeyEvent(d_, *it, False, CurrentTime);
    XSync(d_, False);
    if (!remapped_.empty()) {
      // Clients translate the keys with the map they fetch on the mapping notice; keep it a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      std::vector<KeySym> none(static_cast<std::size_t>(per_), NoSymbol);
      for (KeyCode kc : remapped_) XChangeKeyboardMapping(d_, kc, per_, none.data(), 1);
      XSync(d_, False);
    }
  }

  // Press sends only the down half, Release only the up half, and any other direction both. Shift
  // goes down before the key and up after it, so that the key is seen with Shift held.
  std::expected<void, std::string> key(SynthKey key, KeyDirection dir) override {
    auto stroke = key.named ? stroke_for({named_keysym(key.key)}) : stroke_for(char_keysyms(key.character));
    if (!stroke) return std::unexpected(kNoKeycode);
    if (dir != KeyDirection::Release) {
      if (stroke->shift && !event(shift_code(), true)) return std::unexpected(kNotSent);
      if (!event(stroke->code, true)) return std::unexpected(kNotSent);
    }
    if (dir != KeyDirection::Press) {
      if (!event(stroke->code, false)) return std::unexpected(kNotSent);
      if (stroke->shift && !event(shift_code(), false)) return std::unexpected(kNotSent);
    }
    return {};
  }

  std::expected<void, std::string> text(const std::string& text) override {
    std::u32string chars = decode_utf8_lossy(text);
    // Checked for the whole text first, so a rejected string types nothing. A failure in the loop
    // below, by contrast, leaves the earlier characters typed.
    if (chars.find(U'\0') != std::u32string::npos)
      return std::unexpected("you tried to simulate invalid input: (the text contained a null byte)");
    for (std::size_t i = 0; i < chars.size(); ++i) {
      char32_t ch = chars[i];
      SynthKey k = ch == U'\t'   ? SynthKey::of(NamedKey::Tab)
                   : ch == U'\n' ? SynthKey::of(NamedKey::Enter)
                   : ch == U'\r' ? SynthKey::of(NamedKey::Enter)
                                 : SynthKey::of_char(ch);
      // A CR directly before LF is skipped and the LF sends Enter, so "a\r\nb" types a, Enter, b.
      // A lone CR sends Enter itself.
      if (ch == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') continue;
      if (auto r = key(k, KeyDirection::Click); !r) return r;
    }
    return {};
  }

 private:
  struct Stroke {
    KeyCode code;
    bool shift;
  };

  KeySym at(int kc, int level) const {
    // The map is one flat array with per_ symbols for each keycode, starting at min_. With min_ 8
    // and per_ 7, keycode 38 at level 1 is index 30 * 7 + 1 = 211.
    std::size_t i = static_cast<std::size_t>(kc - min_) * static_cast<std::size_t>(per_) + static_cast<std::size_t>(level);
    return i < map_.size() ? map_[i] : NoSymbol;
  }

  std::optional<Stroke> find(KeySym ks) const {
    // Level 0 is the plain key and level 1 the key with Shift. Higher levels are not searched, as
    // Stroke can express no modifier but Shift. The outer loop runs over levels, so a key that
    // needs no Shift is preferred.
    for (int level = 0; level < std::min(per_, 2); ++level)
      for (int kc = min_; kc <= max_; ++kc)
        if (at(kc, level) == ks) return Stroke{static_cast<KeyCode>(kc), level == 1};
    // A key listing only the lower-case letter gives the capital with Shift.
    KeySym lower, upper;
    XConvertCase(ks, &lower, &upper);
    if (ks == upper && lower != upper)
      for (int kc = min_; kc <= max_; ++kc)
        if (at(kc, 0) == lower && (per_ < 2 || at(kc, 1) == NoSymbol)) return Stroke{static_cast<KeyCode>(kc), true};
    return std::nullopt;
  }

  // A keycode that carries no symbol, given the keysym for as long as this handle lives.
  std::optional<Stroke> remap(KeySym ks) {
    for (int kc = max_; kc >= min_; --kc) {
      bool empty = true;
      for (int l = 0; l < per_; ++l) empty = empty && at(kc, l) == NoSymbol;
      if (!empty) continue;
      // The keysym fills every level, so it comes out whatever modifiers are active.
      std::vector<KeySym> syms(static_cast<std::size_t>(per_), ks);
      XChangeKeyboardMapping(d_, kc, per_, syms.data(), 1);
      XSync(d_, False);
      // The local copy is updated too, so the next use of this character is found by find and
      // takes no second keycode.
      for (int l = 0; l < per_; ++l)
        map_[static_cast<std::size_t>(kc - min_) * static_cast<std::size_t>(per_) + static_cast<std::size_t>(l)] = ks;
      remapped_.push_back(static_cast<KeyCode>(kc));
      return Stroke{static_cast<KeyCode>(kc), false};
    }
    return std::nullopt;
  }

  // All candidates are tried on the existing layout before a keycode is borrowed.
  std::optional<Stroke> stroke_for(const std::vector<KeySym>& candidates) {
    for (KeySym ks : candidates)
      if (auto s = find(ks)) return s;
    if (per_ < 1) return std::nullopt;
    return remap(candidates.back());
  }

  KeyCode shift_code() {
    KeyCode kc = XKeysymToKeycode(d_, XK_Shift_L);
    return kc;
  }

  bool event(KeyCode kc, bool down) {
    // Keycode 0 means that no key was found, as shift_code returns when the layout has no left
    // Shift.
    if (kc == 0 || !XTestFakeKeyEvent(d_, kc, down ? True : False, CurrentTime)) return false;
    if (down) {
      held_.push_back(kc);
    } else if (auto it = std::find(held_.rbegin(), held_.rend(), kc); it != held_.rend()) {
      // A reverse iterator's base() points one element past its target, so the iterator is
      // advanced first to erase the matched entry itself.
      held_.erase(std::next(it).base());
    }
    XFlush(d_);
    return c_->take_error() == 0;
  }

  // Must be declared before d_, which the constructor initialises from it.
  std::unique_ptr<x11::Connection> c_;
  Display* d_;
  int min_ = 8, max_ = 255, per_ = 0;
  std::vector<KeySym> map_;
  std::vector<KeyCode> held_;
  std::vector<KeyCode> remapped_;
};

}  // namespace

std::expected<std::unique_ptr<KeySynth>, std::string> KeySynth::open() {
  auto c = std::make_unique<x11::Connection>();
  if (!*c) return std::unexpected("could not establish a connection to the display: (" + x11::open_failure(*c) + ")");
  int ev, err, major, minor;
  if (!XTestQueryExtension(c->get(), &ev, &err, &major, &minor))
    return std::unexpected(std::string("could not establish a connection to the display: (the XTEST extension is missing)"));
  return std::unique_ptr<KeySynth>(new XTestSynth(std::move(c)));
}

}  // namespace varnok
