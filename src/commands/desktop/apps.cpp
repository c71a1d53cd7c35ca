/*
 * Turns an app name typed by a user into something that can be launched, by two separate routes.
 * The first is a fixed catalog of well-known apps, searched by alias in catalog_lookup. The second
 * is the inventory: scanned entries are cleaned, deduplicated and given ids by build_inventory,
 * then scored against the query and either narrowed to one app by match_in or listed by
 * list_apps_json. Both routes compare names only after normalize_app_name, so a change there
 * shifts the matches of both. The JSON readers accept the same fields that app_info_json writes.
 */
#include "commands/desktop/apps.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "commands/documents/text.hpp"
#include "core/utf8.hpp"
#include "platform/app_inventory.hpp"

namespace varnok::desktop {
namespace {

// Floats are written by their shortest decimal form, so 0.95f reads back as 0.95 rather than 0.9499999.
double float_value(float f) {
  // The shortest form of a float fits easily in 64 characters. to_chars writes no terminating
  // null, so the text goes through a std::string before strtod reads it.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  return std::strtod(std::string(buf, r.ptr).c_str(), nullptr);
}

// Leaves out untouched and returns false when the key is absent or holds something other than a
// string; nothing is converted.
bool read_string(const Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// One missing or wrongly typed field rejects the entire value, so a caller never sees a
// half-filled app. Fields with other names are ignored.
std::optional<DesktopAppInfo> info_from_value(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  DesktopAppInfo a;
  if (!read_string(j, "id", a.id) || !read_string(j, "display_name", a.display_name) ||
      !read_string(j, "launch_kind", a.launch_kind) || !read_string(j, "launch_target", a.launch_target) ||
      !read_string(j, "install_source", a.install_source))
    return std::nullopt;
  auto al = j.find("aliases");
  if (al == j.end() || !al->is_array()) return std::nullopt;
  for (const auto& s : *al) {
    if (!s.is_string()) return std::nullopt;
    a.aliases.push_back(s.get<std::string>());
  }
  auto sc = j.find("score");
  if (sc == j.end() || !sc->is_number()) return std::nullopt;
  a.score = sc->get<float>();
  // The one field that may be absent, in which case the struct's default stays. When present it
  // still has to be a number.
  if (auto c = j.find("source_confidence"); c != j.end()) {
    if (!c->is_number()) return std::nullopt;
    a.source_confidence = c->get<float>();
  }
  return a;
}

// Parses JSON, failing on a key repeated within one object.
std::optional<Json> parse_strict(const std::string& text) {
  // A stack with one key set for each object still open. The same key may therefore appear in a
  // nested object or in two sibling objects, but {"id":"a","id":"b"} is refused. Without this
  // check the parser would accept the repeated key silently.
  std::vector<std::set<std::string>> keys;
  bool repeated = false;
  auto cb = [&](int, Json::parse_event_t ev, Json& parsed) {
    if (ev == Json::parse_event_t::object_start) {
      keys.emplace_back();
    } else if (ev == Json::parse_event_t::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (ev == Json::parse_event_t::key && !keys.empty()) {
      if (!keys.back().insert(parsed.get<std::string>()).second) repeated = true;
    }
    return true;
  };
  // The last argument turns exceptions off, so malformed text comes back as a discarded value,
  // which the next line tests for.
  Json j = Json::parse(text, cb, false);
  if (j.is_discarded() || repeated) return std::nullopt;
  return j;
}

// Makes one strategy for each program, in the order given, all with the same arguments.
std::vector<LaunchStrategy> on_path(std::initializer_list<const char*> programs, const std::string& args = "") {
  std::vector<LaunchStrategy> out;
  for (const char* p : programs) out.emplace_back(AppPaths{p, args});
  return out;
}

// The strategies are listed from general to specific: programs on the path, then fixed install
// locations, then the shortcut.
std::vector<LaunchStrategy> office(const std::string& args, const std::string& shortcut) {
  auto s = on_path({"soffice", "libreoffice"}, args);
  s.emplace_back(ExePaths{{"/usr/lib/libreoffice/program/soffice", "/opt/libreoffice/program/soffice"}, args});
  s.emplace_back(StartMenuShortcut{shortcut});
  return s;
}

std::vector<LaunchStrategy> plus(std::vector<LaunchStrategy> a, std::vector<LaunchStrategy> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds the catalog table. Aliases are written with and without accents because
// normalize_app_name lower-cases letters but does not strip accents, so "táblázat" and "tablazat"
// count as different words. The order of entries matters too: on equal scores catalog_lookup keeps
// the earlier one.
std::vector<CatalogApp> make_catalog() {
  const std::vector<std::string> terminals = {"x-terminal-emulator", "gnome-terminal", "xfce4-terminal",
                                              "konsole", "xterm"};
  auto terminal_strategies = on_path({"x-terminal-emulator", "gnome-terminal", "xfce4-terminal", "konsole", "xterm"});
  std::vector<std::string> terminal_processes = {"gnome-terminal-server", "xfce4-terminal", "konsole", "xterm"};
  // Takes the first list by value so that it can be extended and returned while the shared process
  // list stays unchanged.
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  return {
      {"libreoffice_calc", "LibreOffice Calc",
       {"libreoffice calc", "libre office calc", "calc", "spreadsheet", "táblázat", "tablazat", "táblázatkezelő",
        "tablazatkezelo", "libreoffice táblázat", "libreoffice spreadsheet"},
       office("--calc", "LibreOffice Calc"), {"soffice"}, {"Calc"}},
      {"libreoffice_writer", "LibreOffice Writer",
       {"libreoffice writer", "libre office writer", "writer", "szövegszerkesztő", "szovegszerkeszto",
        "libreoffice szöveg"},
       office("--writer", "LibreOffice Writer"), {"soffice"}, {"Writer"}},
      {"libreoffice_impress", "LibreOffice Impress",
       {"libreoffice impress", "impress", "prezentáció", "prezentacio", "presentation"},
       office("--impress", "LibreOffice Impress"), {"soffice"}, {"Impress"}},
      {"libreoffice_draw", "LibreOffice Draw", {"libreoffice draw", "draw", "rajz"},
       office("--draw", "LibreOffice Draw"), {"soffice"}, {"Draw"}},
      {"libreoffice_start", "LibreOffice", {"libreoffice", "libre office", "office"}, office("", "LibreOffice"),
       {"soffice"}, {"LibreOffice"}},
      {"ms_excel", "Microsoft Excel", {"excel", "microsoft excel", "ms excel"}, {StartMenuShortcut{"Excel"}},
       {"excel"}, {"Excel"}},
      {"ms_word", "Microsoft Word", {"word", "microsoft word", "ms word"}, {StartMenuShortcut{"Word"}},
       {"winword"}, {"Word"}},
      {"ms_powerpoint", "Microsoft PowerPoint", {"powerpoint", "microsoft powerpoint", "ms powerpoint", "ppt"},
       {StartMenuShortcut{"PowerPoint"}}, {"powerpnt"}, {"PowerPoint"}},
      {"ms_outlook", "Microsoft Outlook", {"outlook", "microsoft outlook", "ms outlook"},
       {StartMenuShortcut{"Outlook"}}, {"outlook"}, {"Outlook"}},
      {"notepad", "Notepad", {"notepad", "jegyzettömb", "jegyzettomb", "jegyzet"},
       plus(on_path({"gnome-text-editor", "gedit", "mousepad", "xed", "pluma", "kwrite", "leafpad"}),
            {StartMenuShortcut{"Text Editor"}}),
       {"notepad", "gnome-text-editor", "gedit", "mousepad", "xed", "pluma", "kwrite", "leafpad"},
       {"Notepad", "Jegyzettömb"}},
      {"wordpad", "WordPad", {"wordpad"}, on_path({"abiword"}), {"wordpad", "abiword"}, {"WordPad", "Wordpad"}},
      {"calculator", "Calculator", {"calculator", "számológép", "szamologep"},
       on_path({"gnome-calculator", "galculator", "kcalc", "mate-calc", "qalculate-gtk", "xcalc"}),
       {"calculatorapp", "calculator", "gnome-calculator", "galculator", "kcalc", "mate-calc", "qalculate", "xcalc"},
       {"Calculator", "Számológép"}},
      {"paint", "Paint", {"paint", "mspaint", "rajzoló", "rajzolo"},
       on_path({"kolourpaint", "pinta", "drawing", "mtpaint"}),
       {"mspaint", "paintstudio.view", "paint", "kolourpaint", "pinta", "drawing", "mtpaint"}, {"Paint"}},
      {"snipping_tool", "Snipping Tool", {"snipping tool", "snip", "képmetsző", "kepmetszo", "screenshot tool"},
       on_path({"gnome-screenshot", "spectacle", "flameshot", "xfce4-screenshooter"}),
       {"snippingtool", "screenclippinghost", "screensketch", "gnome-screenshot", "spectacle", "flameshot",
        "xfce4-screenshooter"},
       {"Snipping", "Képmetsző"}},
      {"explorer", "File Explorer",
       {"explorer", "file explorer", "files", "fájlkezelő", "fajlkezelo", "intéző", "intezo"},
       on_path({"nautilus", "nemo", "thunar", "pcmanfm", "dolphin", "caja"}),
       {"explorer", "nautilus", "nemo", "thunar", "pcmanfm", "dolphin", "caja"}, {}},
      {"settings", "Windows Settings",
       {"settings", "windows settings", "beállítások", "beallitasok", "gépház", "gephaz"},
       on_path({"gnome-control-center", "xfce4-settings-manager", "systemsettings"}),
       {"systemsettings", "gnome-control-center", "xfce4-settings-manager"},
       {"Settings", "Beállítások", "Gépház"}},
      {"task_manager", "Task Manager", {"task manager", "taskmgr", "feladatkezelő", "feladatkezelo"},
       on_path({"gnome-system-monitor", "xfce4-taskmanager", "ksysguard"}),
       {"taskmgr", "gnome-system-monitor", "xfce4-taskmanager", "ksysguard"},
       {"Task Manager", "Feladatkezelő", "System Monitor"}},
      {"cmd", "Command Prompt", {"cmd", "command prompt", "parancssor"}, terminal_strategies,
       with({"cmd"}, terminal_processes), {"cmd", "Command Prompt", "Parancssor"}},
      {"powershell", "Windows PowerShell", {"powershell", "windows powershell", "ps"},
       on_path({"x-terminal-emulator"}, "-e pwsh"), {"powershell", "pwsh", "windowsterminal"}, {"PowerShell"}},
      {"windows_terminal", "Windows Terminal", {"terminal", "windows terminal", "wt"}, terminal_strategies,
       with({"windowsterminal"}, terminal_processes), {"Terminal"}},
      {"chrome", "Google Chrome", {"chrome", "google chrome"},
       plus(on_path({"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"}),
            {ExePaths{{"/opt/google/chrome/chrome"}, ""}}),
       {"chrome", "chromium"}, {"Chrome", "Chromium"}},
      {"edge", "Microsoft Edge", {"edge", "microsoft edge", "msedge"},
       plus(on_path({"microsoft-edge", "microsoft-edge-stable"}), {ExePaths{{"/opt/microsoft/msedge/msedge"}, ""}}),
       {"msedge"}, {"Edge"}},
      {"firefox", "Mozilla Firefox", {"firefox", "mozilla firefox", "mozilla"},
       plus(on_path({"firefox", "firefox-esr"}), {ExePaths{{"/usr/lib/firefox/firefox", "/opt/firefox/firefox"}, ""}}),
       {"firefox"}, {"Firefox", "Mozilla"}},
  };
}

// If s is shorter than p, compare sees unequal lengths and the result is false. An empty p matches
// every s, so callers rule out empty names first.
bool starts_with(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool contains(const std::string& s, const std::string& p) { return s.find(p) != std::string::npos; }

std::string trim_copy(const std::string& s) { return std::string(trim_unicode(s)); }

// File name without its last extension ("Excel.lnk" -> "Excel", "a.b.c" -> "a.b").
std::string file_stem(const std::string& target) {
  std::string name = std::filesystem::path(target).filename().string();
  // Requiring a dot past position 0 keeps a name such as ".profile" whole instead of reducing it
  // to nothing.
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// Compares UTF-8 bytes after lower-casing, not by the rules of a language, so a name starting with
// an accented letter sorts after those starting with a to z.
bool stable_less_by_lower_name(const DesktopAppInfo& a, const DesktopAppInfo& b) {
  return lower_unicode(a.display_name) < lower_unicode(b.display_name);
}

// Follows symbolic links, as status does, and reports false on an error instead of throwing. One
// execute bit of the three is enough; whether the current user may run the file is not tested.
bool is_executable_file(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(st)) return false;
  using std::filesystem::perms;
  return (st.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

// How strict the test is depends on the launch kind. An "exe" must be an executable file on disk,
// a "shortcut" only needs a name ending in .desktop, and other kinds only need a target that is
// not blank.
bool usable(const DesktopAppInfo& a) {
  if (a.launch_kind == "exe") return is_executable_file(a.launch_target);
  if (a.launch_kind == "shortcut") return ascii_lower(a.launch_target).ends_with(".desktop");
  return !trim_copy(a.launch_target).empty();
}

}  // namespace

// OrderedJson keeps the keys in the order they are assigned here. Both floats pass through
// float_value so that the output shows 0.95 and not a long binary remainder.
OrderedJson app_info_json(const DesktopAppInfo& a) {
  OrderedJson j;
  j["id"] = a.id;
  j["display_name"] = a.display_name;
  j["aliases"] = a.aliases;
  j["launch_kind"] = a.launch_kind;
  j["launch_target"] = a.launch_target;
  j["install_source"] = a.install_source;
  j["score"] = float_value(a.score);
  j["source_confidence"] = float_value(a.source_confidence);
  return j;
}

std::string app_list_json(const std::vector<DesktopAppInfo>& apps) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& a : apps) arr.push_back(app_info_json(a));
  return encode(arr);
}

std::optional<DesktopAppInfo> app_info_from_json(const std::string& text) {
  auto j = parse_strict(text);
  if (!j) return std::nullopt;
  return info_from_value(*j);
}

// One bad element makes the whole list fail, so a caller cannot mistake a partial list for a full
// one.
std::optional<std::vector<DesktopAppInfo>> app_infos_from_json(const std::string& text) {
  auto j = parse_strict(text);
  if (!j || !j->is_array()) return std::nullopt;
  std::vector<DesktopAppInfo> out;
  for (const auto& v : *j) {
    auto a = info_from_value(v);
    if (!a) return std::nullopt;
    out.push_back(std::move(*a));
  }
  return out;
}

// Built on the first call and kept until the program ends, which is why catalog_lookup can hand
// out pointers into it.
const std::vector<CatalogApp>& catalog() {
  static const std::vector<CatalogApp> apps = make_catalog();
  return apps;
}

// Works one code point at a time, with malformed UTF-8 decoded lossily instead of failing. App ids
// are built from this result, so changing the mapping changes the ids.
std::string lower_unicode(const std::string& text) {
  std::string out;
  for (char32_t c : decode_utf8_lossy(text)) {
    if (c == 0x130) {  // İ lower-cases to i followed by a combining dot
      out += "i\xCC\x87";
    } else {
      append_utf8(out, unicode_lower(c));
    }
  }
  return out;
}

std::vector<std::string> split_whitespace(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char32_t c : decode_utf8_lossy(text)) {
    if (is_unicode_space(c)) {
      // A moved-from string has an unspecified value, so the clear that follows is needed even
      // after the move. Runs of spaces find cur empty and add no empty words.
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      append_utf8(cur, c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Lower-cases the text, turns everything but letters and digits into spaces, then joins the words
// with single spaces. "  GNOME-Terminal (beta)" becomes "gnome terminal beta". Text made only of
// punctuation becomes empty, which callers treat as no name.
std::string normalize_app_name(const std::string& text) {
  std::string mapped;
  for (char32_t c : decode_utf8_lossy(lower_unicode(text))) {
    if (fs::is_alphanumeric(c)) {
      append_utf8(mapped, c);
    } else {
      mapped += ' ';
    }
  }
  std::string out;
  for (const auto& w : split_whitespace(mapped)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Gives each catalog entry the score of its best alias and returns the best entry, or null for an
// empty query or no match. The pointer refers to the static catalog, so the caller must not free
// it.
const CatalogApp* catalog_lookup(const std::string& query) {
  std::string q = normalize_app_name(query);
  if (q.empty()) return nullptr;
  const CatalogApp* best = nullptr;
  double best_score = 0;
  for (const auto& rec : catalog()) {
    double score = 0;
    for (const auto& alias : rec.aliases) {
      std::string a = normalize_app_name(alias);
      if (a.empty()) continue;
      double s = 0;
      if (a == q) {
        s = 1.0;
      } else if (starts_with(a, q) || starts_with(q, a)) {
        // A prefix match in either direction scores between 0.8 and 0.95, higher the closer the
        // lengths are, so it stays below an exact 1.0 and above a mere substring. For the query
        // "excel 2019" and the alias "excel" this is 0.8 + 0.15 * 5 / 10 = 0.875. Lengths are
        // counted in bytes.
        double shorter = std::min(a.size(), q.size()), longer = std::max(a.size(), q.size());
        s = 0.8 + 0.15 * (shorter / longer);
      } else if (contains(a, q) || contains(q, a)) {
        s = 0.6;
      }
      score = std::max(score, s);
    }
    // The strict comparison keeps the earlier catalog entry on a tie.
    if (score > 0 && (best == nullptr || score > best_score)) {
      best = &rec;
      best_score = score;
    }
  }
  return best != nullptr && best_score >= 0.6 ? best : nullptr;
}

// Scores the display name and each alias, and keeps the highest value. Each value adds up how the
// whole name matches, the share of query words found, a bonus for a one-word query and a small
// part for the source. "text edit" against "Text Editor" from a source of confidence 0.35 gives
// 1.1 + 0.375 + 0.063 = 1.538.
float score_app_match(const std::string& query, const DesktopAppInfo& app) {
  std::string q = normalize_app_name(query);
  if (q.empty()) return 0;
  auto q_words = split_whitespace(q);
  std::vector<const std::string*> names{&app.display_name};
  for (const auto& a : app.aliases) names.push_back(&a);
  float best = 0;
  for (const auto* name : names) {
    std::string n = normalize_app_name(*name);
    if (n.empty()) continue;
    auto n_words = split_whitespace(n);
    float value = n == q ? 1.35f : starts_with(n, q) ? 1.1f : contains(n, q) ? 0.92f : 0.0f;
    std::size_t hits = 0;
    // Only whole words count here: "edit" is not a hit for "editor", though the prefix and
    // substring tests above may still reward it.
    for (const auto& w : q_words)
      if (std::find(n_words.begin(), n_words.end(), w) != n_words.end()) ++hits;
    value += 0.75f * static_cast<float>(hits) / static_cast<float>(std::max<std::size_t>(q_words.size(), 1));
    if (q_words.size() == 1 && hits == 1) value += 0.18f;
    // Added even when nothing matched. The highest value from source_confidence_of is 1.0, so an
    // unrelated app from build_inventory gets at most 0.18, below the 0.3 that list_apps_json asks
    // for.
    value += 0.18f * app.source_confidence;
    best = std::max(best, value);
  }
  // An exact name reaches at least 1.35 + 0.75 = 2.1 and is cut to 1.9, as are many full-word
  // prefix matches. Apps at the cap tie, and match_in then sees a gap of 0 between them.
  return std::clamp(best, 0.0f, 1.9f);
}

void sort_inventory_order(std::vector<DesktopAppInfo>& apps) {
  std::stable_sort(apps.begin(), apps.end(), stable_less_by_lower_name);
}

// Ties in both score and confidence keep their earlier order, which is by name when the list comes
// from build_inventory.
void sort_match_order(std::vector<DesktopAppInfo>& apps) {
  std::stable_sort(apps.begin(), apps.end(), [](const DesktopAppInfo& a, const DesktopAppInfo& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.source_confidence > b.source_confidence;
  });
}

// Unlike sort_match_order this also compares names, so the listing does not depend on the order of
// its input.
void sort_listing_order(std::vector<DesktopAppInfo>& apps) {
  std::stable_sort(apps.begin(), apps.end(), [](const DesktopAppInfo& a, const DesktopAppInfo& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.source_confidence != b.source_confidence) return a.source_confidence > b.source_confidence;
    return stable_less_by_lower_name(a, b);
  });
}

// Ranks where an entry was found. An unknown source gets the lowest value instead of an error.
float source_confidence_of(const std::string& s) {
  if (s == "start_apps") return 1.0f;
  if (s == "start_menu_shortcut") return 0.95f;
  if (s == "common_install_path") return 0.8f;
  if (s == "uninstall_registry") return 0.45f;
  return 0.35f;
}

// Cleans the scanned entries, drops blank, repeated and unusable ones, and returns the rest sorted
// by name.
std::vector<DesktopAppInfo> build_inventory(const std::vector<RawApp>& raw) {
  std::vector<DesktopAppInfo> out;
  std::set<std::string> seen;
  for (const auto& r : raw) {
    std::string name = trim_copy(r.name), target = trim_copy(r.target);
    if (name.empty() || target.empty()) continue;
    // The key also becomes the app's id. " Firefox " of kind exe at /usr/bin/firefox gives
    // "firefox|exe|/usr/bin/firefox". The source is not part of it, so when two sources report the
    // same app the first one stays, along with its confidence. The launch target itself keeps its
    // letter case.
    std::string key = lower_unicode(name) + "|" + r.kind + "|" + lower_unicode(target);
    if (!seen.insert(key).second) continue;
    DesktopAppInfo a;
    a.id = key;
    a.display_name = name;
    a.launch_kind = r.kind;
    a.launch_target = target;
    a.install_source = r.source;
    a.aliases = r.aliases;
    a.aliases.push_back(name);
    // Lets an app be found by its file name when the display name differs, as with a target ending
    // in gedit.desktop and a name like Text Editor.
    if (std::string stem = file_stem(target); !stem.empty()) a.aliases.push_back(stem);
    std::string n = normalize_app_name(name);
    // "LibreOffice" normalizes to one word, so this branch is for names that spell it as two.
    if (contains(n, "libre office")) {
      a.aliases.push_back("libreoffice");
      a.aliases.push_back("libreoffice calc");
    }
    if (contains(n, "calc")) a.aliases.push_back("spreadsheet");
    std::vector<std::string> cleaned;
    for (const auto& al : a.aliases)
      if (std::string t = trim_copy(al); !t.empty()) cleaned.push_back(std::move(t));
    // Sorting comes first because unique removes only neighbouring duplicates. Reordering aliases
    // does no harm to scoring, which takes their maximum.
    std::sort(cleaned.begin(), cleaned.end());
    cleaned.erase(std::unique(cleaned.begin(), cleaned.end()), cleaned.end());
    a.aliases = std::move(cleaned);
    a.source_confidence = source_confidence_of(a.install_source);
    if (usable(a)) out.push_back(std::move(a));
  }
  sort_inventory_order(out);
  return out;
}

// Calls scan_installed_apps on each call and caches nothing here. The scan order is passed on
// unchanged, and it decides which of two duplicates build_inventory keeps.
std::vector<DesktopAppInfo> discover_installed_apps() {
  std::vector<RawApp> raw;
  for (auto& e : scan_installed_apps())
    raw.push_back({std::move(e.name), std::move(e.kind), std::move(e.target), std::move(e.source),
                   std::move(e.aliases)});
  return build_inventory(raw);
}

// Takes the inventory by value because it scores, reorders and moves from it.
Result<DesktopAppInfo> match_in(std::vector<DesktopAppInfo> inventory, const std::string& query,
                                const std::optional<std::string>& app_id) {
  // A given id decides alone: the query is ignored, and an unknown id is an error instead of
  // falling back to the name.
  if (app_id) {
    for (auto& a : inventory)
      if (a.id == *app_id) return std::move(a);
    return fail("app_not_found: no desktop app found for id " + *app_id);
  }
  if (inventory.empty()) return fail("app_inventory_empty: no installed apps were discovered");
  for (auto& a : inventory) a.score = score_app_match(query, a);
  sort_match_order(inventory);
  const auto& top = inventory[0];
  // Too weak a best match is refused, with up to five candidates as JSON after the colon so that
  // the caller can offer a choice.
  if (top.score < 0.55f) {
    std::vector<DesktopAppInfo> five(inventory.begin(), inventory.begin() + std::min<std::size_t>(5, inventory.size()));
    return fail("ambiguous_app_match:" + app_list_json(five));
  }
  // A runner-up only counts if it would be acceptable itself. Scores of 1.30 and 1.20 are
  // ambiguous because the gap is under 0.12, while 0.60 and 0.50 pick the first, since 0.50 is
  // below 0.55.
  if (inventory.size() > 1 && inventory[1].score >= 0.55f && top.score - inventory[1].score < 0.12f)
    return fail("ambiguous_app_match:" + app_list_json({inventory[0], inventory[1]}));
  return std::move(inventory[0]);
}

// Returns the error text, or nothing when the text is absent or fits. The limit is inclusive and
// counts bytes, so accented letters use up more than one.
std::optional<std::string> app_query_too_long(const std::optional<std::string>& text) {
  if (!text || text->size() <= kAppQueryMaxBytes) return std::nullopt;
  return "app_query_too_long: an app name or query holds at most " + std::to_string(kAppQueryMaxBytes) + " bytes";
}

Result<DesktopAppInfo> match_installed_app(const std::string& query, const std::optional<std::string>& app_id) {
  return match_in(discover_installed_apps(), query, app_id);
}

// Without a query, or with a blank one, the inventory is listed in the order it came in and with
// the scores it already had.
std::string list_apps_json(std::vector<DesktopAppInfo> inventory, const std::optional<std::string>& query,
                           std::optional<std::size_t> limit) {
  std::optional<std::string> q;
  if (query) {
    std::string t = trim_copy(*query);
    if (!t.empty()) q = t;
  }
  if (q) {
    std::vector<DesktopAppInfo> kept;
    for (auto& a : inventory) {
      a.score = score_app_match(*q, a);
      // This bar is lower than the 0.55 in match_in, so a listing can show apps that opening by
      // name would refuse. "photo editor" against "Text Editor" at confidence 0.35 scores 0.375 +
      // 0.063 = 0.438 and is listed.
      if (a.score >= 0.3f) kept.push_back(std::move(a));
    }
    sort_listing_order(kept);
    inventory = std::move(kept);
  }
  // A missing limit gives 20, a limit of 0 gives 1 and 500 gives 100.
  std::size_t n = std::clamp<std::size_t>(limit.value_or(20), 1, 100);
  OrderedJson out;
  out["query"] = q ? OrderedJson(*q) : OrderedJson(nullptr);
  // Counted after filtering but before the limit, so it can exceed the number of apps returned and
  // tells the caller that more exist.
  out["total"] = inventory.size();
  OrderedJson apps = OrderedJson::array();
  for (std::size_t i = 0; i < inventory.size() && i < n; ++i) apps.push_back(app_info_json(inventory[i]));
  out["apps"] = std::move(apps);
  return encode(out);
}

}  // namespace varnok::desktop
