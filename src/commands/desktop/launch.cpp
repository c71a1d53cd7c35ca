/*
 * Opens an application by name or id and watches for it to appear. An explicit id goes straight to
 * the installed inventory; a name is tried in the learned cache, then in the catalogue, then in
 * the inventory. Each route ends in a ResolvedLaunch that launch_resolved starts and verify_launch
 * confirms from window titles and process names. Confirmed launches are kept in a JSON file under
 * a normalised name, so that a later call can begin with the one that worked.
 */
#include "commands/desktop/launch.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/utf8.hpp"
#include "platform/app_inventory.hpp"
#include "platform/atomic_file.hpp"
#include "platform/child_process.hpp"
#include "platform/launcher.hpp"
#include "platform/paths.hpp"
#include "platform/process_table.hpp"
#include "platform/window_system.hpp"

namespace varnok::desktop {
namespace {

// For display only; launching uses the separate program and args. Text with a space or a quote is
// wrapped in quotes and its inner quotes get a backslash, so a program path with a space still
// reads as one word.
std::string display_form(const std::string& s) {
  if (s.empty()) return s;
  if (s.find(' ') == std::string::npos && s.find('"') == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::vector<std::string> split_args(const std::string& args) { return split_whitespace(args); }

bool file_exists(const std::string& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

// The suffix test is case-sensitive, so match_running lowers the name first.
std::string strip_exe(std::string name) {
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

OrderedJson launch_json(const ResolvedLaunch& l) {
  OrderedJson j;
  j["kind"] = l.kind == ResolvedLaunch::Kind::Direct ? "Direct" : "Shell";
  j["program"] = l.program;
  j["args"] = l.args;
  return j;
}

// Strings read before a bad element stay in out when this returns false, so the callers discard
// the whole object then.
bool string_list(const Json& j, const char* key, std::vector<std::string>& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return false;
  for (const auto& s : *it) {
    if (!s.is_string()) return false;
    out.push_back(s.get<std::string>());
  }
  return true;
}

std::optional<ResolvedLaunch> launch_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto kind = j.find("kind"), program = j.find("program");
  if (kind == j.end() || !kind->is_string() || program == j.end() || !program->is_string()) return std::nullopt;
  ResolvedLaunch l;
  if (*kind == "Direct") {
    l.kind = ResolvedLaunch::Kind::Direct;
  } else if (*kind == "Shell") {
    l.kind = ResolvedLaunch::Kind::Shell;
  } else {
    return std::nullopt;
  }
  l.program = program->get<std::string>();
  if (!string_list(j, "args", l.args)) return std::nullopt;
  return l;
}

// The status is "opened" even when nothing was detected; verified and detected_window tell the two
// cases apart. strategy names the route that found the application.
OrderedJson report(const std::optional<std::string>& name, const std::optional<std::string>& app_id,
                   const std::optional<std::string>& detected, const ResolvedLaunch& launch, const std::string& id,
                   const std::string& display_name, const char* strategy) {
  OrderedJson selected;
  selected["display_name"] = display_name;
  selected["id"] = id;
  OrderedJson r;
  r["app_id"] = app_id ? OrderedJson(*app_id) : OrderedJson(nullptr);
  r["detected_window"] = detected ? OrderedJson(*detected) : OrderedJson(nullptr);
  r["launch_command"] = describe_launch(launch);
  r["query"] = name ? OrderedJson(*name) : OrderedJson(nullptr);
  r["selected_app"] = std::move(selected);
  r["status"] = "opened";
  r["strategy_path"] = strategy;
  r["verified"] = detected.has_value();
  return r;
}

std::vector<std::string> lower_all(const std::vector<std::string>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(ascii_lower(s));
  return out;
}

// At most one launch for a strategy; none when what it names is not here.
std::optional<ResolvedLaunch> build_launch(const LaunchStrategy& s) {
  using K = ResolvedLaunch::Kind;
  // What the strategy names is looked up at the moment of the call, so the same catalogue entry
  // can give a launch on one machine and none on another.
  if (const auto* a = std::get_if<AppPaths>(&s)) {
    if (auto path = find_program(a->program)) return ResolvedLaunch{K::Direct, *path, split_args(a->args)};
  } else if (const auto* e = std::get_if<ExePaths>(&s)) {
    for (const auto& p : e->paths)
      if (file_exists(p)) return ResolvedLaunch{K::Direct, p, split_args(e->args)};
  } else if (const auto* m = std::get_if<StartMenuShortcut>(&s)) {
    // Relies on launcher_entry_command giving at least one word whenever it gives a command: the
    // first becomes the program, the rest its arguments.
    if (auto entry = find_launcher_entry(m->name))
      if (auto cmd = launcher_entry_command(*entry))
        return ResolvedLaunch{K::Direct, cmd->front(), std::vector<std::string>(cmd->begin() + 1, cmd->end())};
  } else if (const auto* c = std::get_if<ShellCommand>(&s)) {
    auto words = split_whitespace(c->command);
    if (!words.empty()) return ResolvedLaunch{K::Shell, words[0], std::vector<std::string>(words.begin() + 1, words.end())};
  }
  return std::nullopt;
}

}  // namespace

std::string describe_launch(const ResolvedLaunch& l) {
  std::string out = display_form(l.program);
  for (const auto& a : l.args) out += " " + display_form(a);
  return out;
}

// Translates an inventory record's launch_kind. Only "command" and a resolved "shortcut" yield
// arguments from the target's own text; an unknown kind goes to the shell with the whole target as
// the program.
ResolvedLaunch launch_from_app_info(const DesktopAppInfo& app) {
  using K = ResolvedLaunch::Kind;
  if (app.launch_kind == "exe") return {K::Direct, app.launch_target, {}};
  // gtk-launch starts an application by the name of its .desktop file, so the target is an
  // argument here and not the program.
  if (app.launch_kind == "appx") return {K::Direct, "gtk-launch", {app.launch_target}};
  if (app.launch_kind == "shortcut") {
    if (auto cmd = launcher_entry_command(app.launch_target))
      return {K::Direct, cmd->front(), std::vector<std::string>(cmd->begin() + 1, cmd->end())};
    return {K::Direct, app.launch_target, {}};  // fails to start with the system's reason
  }
  if (app.launch_kind == "command") {
    auto words = split_whitespace(app.launch_target);
    // A blank command has no first word to take, so the target is passed on unchanged.
    if (words.empty()) return {K::Shell, app.launch_target, {}};
    return {K::Shell, words[0], std::vector<std::string>(words.begin() + 1, words.end())};
  }
  return {K::Shell, app.launch_target, {}};
}

// No error means only that the start was accepted; whether the application shows up is for
// verify_launch to find out.
std::optional<std::string> launch_resolved(const ResolvedLaunch& l) {
  auto err = l.kind == ResolvedLaunch::Kind::Direct ? launch_detached(l.program, l.args)
                                                    : launch_by_shell(l.program, l.args);
  if (err) return "Failed to launch " + l.program + ": " + *err;
  return std::nullopt;
}

std::filesystem::path launch_cache_path() { return local_app_data_dir() / "VovedaZezav" / "app_launch_cache.json"; }

std::string launch_cache_text(const LaunchCache& cache) {
  OrderedJson top = OrderedJson::object();
  for (const auto& [key, e] : cache) {
    OrderedJson j;
    j["launch"] = launch_json(e.launch);
    j["app_id"] = e.app_id;
    j["display_name"] = e.display_name;
    j["verify_processes"] = e.verify_processes;
    j["verify_titles"] = e.verify_titles;
    top[key] = std::move(j);
  }
  // The replace handler writes invalid UTF-8 as the replacement character, where the default one
  // would throw.
  return top.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

// All or nothing: a single entry with a missing or mistyped field rejects the whole text. Unknown
// extra fields are ignored.
std::optional<LaunchCache> launch_cache_from_text(const std::string& text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // line tests.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  LaunchCache cache;
  for (const auto& [key, v] : j.items()) {
    if (!v.is_object()) return std::nullopt;
    LaunchCacheEntry e;
    auto launch = v.find("launch");
    if (launch == v.end()) return std::nullopt;
    auto l = launch_from_json(*launch);
    auto id = v.find("app_id"), name = v.find("display_name");
    if (!l || id == v.end() || !id->is_string() || name == v.end() || !name->is_string() ||
        !string_list(v, "verify_processes", e.verify_processes) || !string_list(v, "verify_titles", e.verify_titles))
      return std::nullopt;
    e.launch = std::move(*l);
    e.app_id = id->get<std::string>();
    e.display_name = name->get<std::string>();
    cache.emplace(key, std::move(e));
  }
  return cache;
}

// A missing or malformed file counts as an empty cache, and the next remembered launch then
// replaces it.
LaunchCache load_launch_cache() {
  std::ifstream in(launch_cache_path(), std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return launch_cache_from_text(ss.str()).value_or(LaunchCache{});
}

// Best effort: errors creating the folder or writing the file are dropped, because losing an entry
// only means that the application is searched for again.
void save_launch_cache(const LaunchCache& cache) {
  auto path = launch_cache_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  (void)write_file_atomic(path, launch_cache_text(cache));
}

void remember_launch(const std::string& key, const ResolvedLaunch& launch, const std::string& app_id,
                     const std::string& display_name, const std::vector<std::string>& processes,
                     const std::vector<std::string>& titles) {
  // Opening by id with no usable display name, or by a blank query, can lead here with an empty
  // key, which the lookup in open_desktop_app would never ask for.
  if (key.empty()) return;
  // Reads the file afresh instead of taking the caller's copy, which may still hold an entry that
  // forget_launch has removed since.
  auto cache = load_launch_cache();
  cache[key] = LaunchCacheEntry{launch, app_id, display_name, processes, titles};
  save_launch_cache(cache);
}

void forget_launch(const std::string& key) {
  auto cache = load_launch_cache();
  // The file is rewritten only when the key was there.
  if (cache.erase(key) > 0) save_launch_cache(cache);
}

VerificationHints verification_hints(const DesktopAppInfo& app) {
  VerificationHints h;
  std::string name;
  if (app.launch_kind == "shortcut") {
    // A launcher entry's file name says little; the program it starts is what shows up running.
    if (auto cmd = launcher_entry_command(app.launch_target)) name = std::filesystem::path(cmd->front()).filename();
  }
  if (name.empty()) {
    name = std::filesystem::path(app.launch_target).filename().string();
    // Cuts the last extension, so "Editor.AppImage" gives "editor" once lowered. The test dot > 0
    // keeps a name such as ".tool" whole instead of leaving it empty.
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  }
  if (!name.empty()) h.processes.push_back(ascii_lower(name));
  h.titles.push_back(app.display_name);
  return h;
}

// Window titles are tried before processes, since a title is the stronger sign. A title hint may
// occur anywhere in the window title, in either case, and the answer is the window's own title.
std::optional<std::string> match_running(const std::vector<std::string>& processes,
                                         const std::vector<std::string>& titles,
                                         const std::vector<std::string>& window_titles,
                                         const std::vector<std::string>& running_names) {
  for (const auto& w : window_titles) {
    std::string lw = lower_unicode(w);
    for (const auto& t : titles)
      if (!t.empty() && lw.find(lower_unicode(t)) != std::string::npos) return w;
  }
  std::vector<std::string> running;
  for (const auto& r : running_names)
    if (!r.empty()) running.push_back(strip_exe(ascii_lower(r)));
  // A hint matches as a prefix, so "firefox" accepts a running "Firefox-bin.exe", lowered and
  // stripped to "firefox-bin". The answer is then "firefox (process running)".
  for (const auto& p : processes) {
    std::string lp = ascii_lower(p);
    for (const auto& r : running)
      if (r.starts_with(lp)) return p + " (process running)";
  }
  return std::nullopt;
}

std::vector<std::string> visible_window_titles() {
  std::vector<std::string> out;
  auto windows = list_top_windows();
  // A failed listing gives no titles rather than an error, so verify_launch can still succeed
  // through the process names.
  if (!windows) return out;
  for (const auto& w : *windows) {
    if (!w.visible) continue;
    std::string t(trim_unicode(utf8_lossy(w.title)));
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// Looks about every 350 milliseconds for nine seconds. An instance that was running before the
// launch counts as detected too. With both lists empty nothing can match, and the full wait passes
// before the answer is none.
std::optional<std::string> verify_launch(const std::vector<std::string>& processes,
                                         const std::vector<std::string>& titles) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(9);
  for (;;) {
    std::vector<std::string> windows, running;
    if (!titles.empty()) windows = visible_window_titles();
    if (!processes.empty()) running = running_process_names().value_or(std::vector<std::string>{});
    if (auto found = match_running(processes, titles, windows, running)) return found;
    // Tested after the match, so there is at least one look, and a last one once the time is up.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
  }
}

Result<OrderedJson> open_desktop_app(const std::optional<std::string>& name, const std::optional<std::string>& app_id) {
  if (auto err = app_query_too_long(name)) return fail(*err);
  if (auto err = app_query_too_long(app_id)) return fail(*err);
  const std::string text = name.value_or("");
  // The normalised form is the cache key, while the catalogue and inventory get the text as given.
  const std::string q = normalize_app_name(text);

  // Shared end of the id route and the inventory fallback. A launch that could not be verified is
  // still reported as opened, but it is not remembered, so the cache gains only launches that were
  // seen to work.
  auto open_app = [&](const DesktopAppInfo& app, const char* strategy,
                      const std::string& cache_key) -> Result<OrderedJson> {
    ResolvedLaunch launch = launch_from_app_info(app);
    if (auto err = launch_resolved(launch)) return fail(*err);
    auto hints = verification_hints(app);
    auto detected = verify_launch(hints.processes, hints.titles);
    if (detected) remember_launch(cache_key, launch, app.id, app.display_name, hints.processes, hints.titles);
    return report(name, app_id, detected, launch, app.id, app.display_name, strategy);
  };

  // An id wins over a name and skips both cache and catalogue. The launch is stored under the
  // application's display name, so a later call with that name finds it in the cache.
  if (app_id) {
    auto app = match_installed_app(text, app_id);
    if (!app) return std::unexpected(app.error());
    return open_app(*app, "explicit_app_id", normalize_app_name(app->display_name));
  }

  if (!q.empty()) {
    auto cache = load_launch_cache();
    if (auto it = cache.find(q); it != cache.end()) {
      const auto& e = it->second;
      if (auto err = launch_resolved(e.launch)) return fail(*err);
      if (auto detected = verify_launch(e.verify_processes, e.verify_titles))
        return report(name, app_id, detected, e.launch, e.app_id, e.display_name, "learned_cache");
      // The remembered launch started but nothing appeared in time. Its entry is dropped and the
      // search goes on, which may start the application a second time by another route.
      forget_launch(q);
    }

    if (const CatalogApp* rec = catalog_lookup(text)) {
      auto processes = lower_all(rec->verify_processes);
      const auto& titles = rec->verify_titles;
      std::vector<std::string> attempts;
      for (const auto& strategy : rec->strategies) {
        auto launch = build_launch(strategy);
        // A strategy whose program or entry is absent is passed over and does not count as an
        // attempt.
        if (!launch) continue;
        attempts.push_back(describe_launch(*launch));
        if (auto err = launch_resolved(*launch)) return fail(*err);
        if (auto detected = verify_launch(processes, titles)) {
          remember_launch(q, *launch, rec->id, rec->display_name, processes, titles);
          return report(name, app_id, detected, *launch, rec->id, rec->display_name, "catalog");
        }
      }
      // After at least one attempt the call ends here without asking the inventory. When no
      // strategy could be built, the search falls through to it instead.
      if (!attempts.empty()) {
        std::string joined;
        for (const auto& a : attempts) joined += (joined.empty() ? "" : " | ") + a;
        return fail("app_launch_unverified: matched '" + rec->display_name + "' in the catalog and tried " +
                    std::to_string(attempts.size()) + " launch strateg" + (attempts.size() == 1 ? "y" : "ies") +
                    ", but none produced a visible window. The app may not be installed. Attempts: " + joined);
      }
    }
  }

  // Reached with a blank query, a name the catalogue does not know, or a catalogue entry with
  // nothing usable on this machine.
  auto app = match_installed_app(text, std::nullopt);
  if (!app) return std::unexpected(app.error());
  return open_app(*app, "fallback_semantic", q);
}

std::vector<std::uint64_t> top_window_ids() {
  std::vector<std::uint64_t> ids;
  if (auto windows = list_top_windows())
    for (const auto& w : *windows) ids.push_back(w.id);
  return ids;
}

// Waits before each of eight looks, about four seconds in all, and raises the first visible,
// titled window whose id is not in before. A failed listing uses up one look.
void raise_new_window(const std::vector<std::uint64_t>& before) {
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto windows = list_top_windows();
    if (!windows) continue;
    for (const auto& w : *windows) {
      if (!w.visible || w.title.empty() || std::find(before.begin(), before.end(), w.id) != before.end()) continue;
      (void)activate_window(w.id, true);
      return;
    }
  }
}

}  // namespace varnok::desktop
