/*
 * Carries out the desktop commands: launching apps, capturing the screen, listing and focusing
 * windows, and sending keys. Helpers for apps, windows and key synthesis do the work; the
 * functions here check arguments, fix the order of steps and turn results into an Answer. No state
 * is kept here between calls, so key commands open their own KeySynth.
 */
#include "commands/desktop.hpp"

#include <chrono>
#include <thread>

#include "commands/desktop/apps.hpp"
#include "commands/desktop/capture.hpp"
#include "commands/desktop/keys.hpp"
#include "commands/desktop/launch.hpp"
#include "core/utf8.hpp"
#include "platform/key_synth.hpp"
#include "platform/window_system.hpp"

namespace varnok::desktop {
namespace {

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Titles that are blank after trimming are dropped, so positions in the result do not map back to
// windows.
std::vector<std::string> trimmed_titles(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  for (const auto& t : raw) {
    std::string s(trim_unicode(utf8_lossy(t)));
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

// The window ids have to be read before the launch, because raise_new_window gets them as the
// earlier state. A failed launch returns before anything is raised.
Result<OrderedJson> open_and_raise(const std::optional<std::string>& name, const std::optional<std::string>& app_id) {
  auto before = top_window_ids();
  auto report = open_desktop_app(name, app_id);
  if (!report) return report;
  raise_new_window(before);
  return report;
}

}  // namespace

Result<Answer> app_open(const AppOpenArgs& a) {
  auto r = open_and_raise(a.name, std::nullopt);
  if (!r) return std::unexpected(r.error());
  return Answer(nullptr);
}

Result<Answer> desktop_capture_screen(const NoArgs&) { return capture_screen(); }

Result<Answer> desktop_list_apps(const DesktopListAppsArgs& a) {
  // Checked first, so an overlong query is refused without scanning for apps.
  if (auto err = app_query_too_long(a.query)) return fail(*err);
  std::optional<std::size_t> limit;
  if (a.limit) limit = a.limit->value;
  return Answer(list_apps_json(discover_installed_apps(), a.query, limit));
}

Result<Answer> desktop_open_app(const DesktopOpenAppArgs& a) {
  auto r = open_and_raise(a.name, a.app_id);
  if (!r) return std::unexpected(r.error());
  return Answer(encode(*r));
}

Result<Answer> focus_window(const FocusWindowArgs& a) {
  auto windows = list_top_windows();
  if (!windows) return fail(windows.error());
  // The first window whose title equals the given one (letter case ignored), else one that starts with
  // it, else one that ends with it.
  std::string want = lower_unicode(a.title);
  const TopWindow* pick = nullptr;
  // Each rule goes through the windows before the next is tried, so an exact title far down the
  // list beats an earlier prefix match. An empty title would be a prefix of everything, so it
  // skips the search.
  for (int rule = 0; rule < 3 && !pick && !want.empty(); ++rule) {
    for (const auto& w : *windows) {
      std::string t = lower_unicode(std::string(trim_unicode(w.title)));
      bool hit = rule == 0 ? t == want : rule == 1 ? t.starts_with(want) : t.ends_with(want);
      if (hit && !w.title.empty()) {
        pick = &w;
        break;
      }
    }
  }
  // Activation is best effort: the answer is null whether a window matched or not.
  if (pick) (void)activate_window(pick->id, false);
  return Answer(nullptr);
}

Result<Answer> get_window_list(const NoArgs&) {
  auto titles = application_window_titles();
  if (!titles) return fail(titles.error());
  return Answer(trimmed_titles(*titles));
}

Result<Answer> key_combo(const KeyComboArgs& a) {
  auto synth = KeySynth::open();
  if (!synth) return fail(synth.error());
  std::vector<SynthKey> keys;
  // Names that key_from_name does not know are left out, and the remaining keys are still sent.
  for (const auto& name : a.keys)
    if (auto k = key_from_name(name)) keys.push_back(*k);
  for (const auto& k : keys) {
    if (auto r = (*synth)->key(k, KeyDirection::Press); !r) return fail(r.error());
    pause_ms(30);
  }
  // Releasing in reverse keeps modifiers down longest: ctrl, c comes up as c, ctrl.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    if (auto r = (*synth)->key(*it, KeyDirection::Release); !r) return fail(r.error());
    pause_ms(30);
  }
  return Answer(nullptr);
}

Result<Answer> key_press(const KeyPressArgs& a) {
  auto synth = KeySynth::open();
  if (!synth) return fail(synth.error());
  if (auto r = (*synth)->key(key_press_key(a.key), KeyDirection::Click); !r) return fail(r.error());
  return Answer(nullptr);
}

Result<Answer> type_text(const TypeTextArgs& a) {
  auto synth = KeySynth::open();
  if (!synth) return fail(synth.error());
  pause_ms(100);
  if (auto r = (*synth)->text(a.text); !r) return fail(r.error());
  return Answer(nullptr);
}

}  // namespace varnok::desktop
