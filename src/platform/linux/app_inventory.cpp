/*
 * Finds installed applications in three passes: launcher entry files, then folders under /opt,
 * then the search path. Listing and lookup by name both walk entry_files and hand each path to
 * application_entry, which reads the keys and has parse_exec_line split the command. The launcher
 * pass must come first in a scan, because the program names it gathers keep the same programs out
 * of the search path pass. Nothing is kept between calls, so each call reads the disk again.
 */
#include "platform/app_inventory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/child_process.hpp"
#include "platform/paths.hpp"

namespace varnok {
namespace fsys = std::filesystem;
namespace {

// Empty pieces are dropped, so "/usr/bin::/bin" gives two folders. application_roots relies on
// this when it calls front() on a piece.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find(sep, start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The order is the precedence: entry_files lets the first root that holds an id win, so the user's
// folder has to stay in front.
std::vector<fsys::path> application_roots() {
  std::vector<fsys::path> roots{roaming_app_data_dir() / "applications"};
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  for (const auto& d : split(list, ':'))
    if (d.front() == '/') roots.push_back(fsys::path(d) / "applications");
  return roots;
}

// The [Desktop Entry] group's keys (unlocalised keys only).
std::map<std::string, std::string> read_entry(const fsys::path& path) {
  std::map<std::string, std::string> keys;
  std::ifstream in(path);
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Only the exact header opens the group. Keys of other groups are skipped, so an Exec in a
      // later group cannot stand in for the main command.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    std::size_t lead = v.find_first_not_of(' ');
    v = lead == std::string::npos ? "" : v.substr(lead);
    if (k.find('[') != std::string::npos) continue;
    // emplace keeps the first value when a key is repeated.
    keys.emplace(k, v);
  }
  return keys;
}

// String-type escapes of the entry format (\s \n \t \r \\).
std::string unescape_value(const std::string& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // An unknown escape keeps its backslash, because parse_exec_line still needs it: \" reaches
    // that second pass unchanged, while \\$ in the file becomes \$ here and a plain $ inside
    // quotes there.
    if (v[i] == '\\' && i + 1 < v.size() && std::string_view("sntr\\").find(v[i + 1]) != std::string_view::npos) {
      char c = v[++i];
      out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    } else {
      out += v[i];
    }
  }
  return out;
}

struct Entry {
  std::string name;
  std::string generic_name;
  std::vector<std::string> command;
};

// A missing key reads as an empty string, so an entry without Type or Exec is refused. With
// `for_listing` false the visibility and TryExec checks are skipped, so a hidden entry still
// yields its command.
std::optional<Entry> application_entry(const fsys::path& path, bool for_listing) {
  auto keys = read_entry(path);
  auto get = [&](const char* k) { auto it = keys.find(k); return it == keys.end() ? std::string() : it->second; };
  if (get("Type") != "Application") return std::nullopt;
  if (for_listing && (get("NoDisplay") == "true" || get("Hidden") == "true")) return std::nullopt;
  auto command = parse_exec_line(get("Exec"));
  if (!command || command->empty()) return std::nullopt;
  if (std::string tryexec = unescape_value(get("TryExec")); for_listing && !tryexec.empty() && !find_program(tryexec))
    return std::nullopt;
  return Entry{unescape_value(get("Name")), unescape_value(get("GenericName")), std::move(*command)};
}

// Launcher entry files under each root, by desktop-file id; the first root holding an id wins.
std::vector<fsys::path> entry_files() {
  std::vector<fsys::path> out;
  std::set<std::string> ids;
  for (const auto& root : application_roots()) {
    std::error_code ec;
    if (!fsys::is_directory(root, ec)) continue;
    std::vector<fsys::path> here;
    for (auto it =
             fsys::recursive_directory_iterator(root, fsys::directory_options::skip_permission_denied, ec);
         !ec && it != fsys::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".desktop" && it->is_regular_file(ec)) here.push_back(it->path());
    }
    std::sort(here.begin(), here.end());
    for (const auto& p : here) {
      // The id is the path below the root with slashes turned into dashes: "kde/foo.desktop"
      // becomes "kde-foo.desktop". The id is taken before the entry is read, so a user's entry
      // marked Hidden also hides the system's entry of the same id.
      std::string id = fsys::relative(p, root, ec).string();
      std::replace(id.begin(), id.end(), '/', '-');
      if (ids.insert(id).second) out.push_back(p);
    }
  }
  return out;
}

// stat follows links, so a link to an executable counts. The regular file test is needed because
// folders usually carry the execute bit too.
bool is_executable(const fsys::path& p) {
  struct stat st{};
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// A folder that is missing or cannot be opened gives an empty list, so callers pass paths such as
// dir/bin without checking them first.
std::vector<fsys::path> sorted_children(const fsys::path& dir) {
  std::vector<fsys::path> out;
  std::error_code ec;
  for (auto it = fsys::directory_iterator(dir, fsys::directory_options::skip_permission_denied, ec);
       !ec && it != fsys::directory_iterator(); it.increment(ec))
    out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string base_name(const std::string& p) { return fsys::path(p).filename().string(); }

}  // namespace

// `have` marks that an argument has begun, even while `cur` is still empty. For foo --name="a b"
// %U the quotes join the running word and the field code adds nothing, which leaves the arguments
// foo and --name=a b.
std::optional<std::vector<std::string>> parse_exec_line(const std::string& raw) {
  std::string value = unescape_value(raw);
  std::vector<std::string> args;
  std::string cur;
  bool have = false, quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < value.size() && std::string("\"`$\\").find(value[i + 1]) != std::string::npos) {
        cur += value[++i];
      } else {
        cur += c;
      }
    } else if (c == '"') {
      quoted = have = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (have) args.push_back(cur);
      cur.clear();
      have = false;
    } else if (c == '%' && i + 1 < value.size()) {
      // The letter after the percent sign is consumed with it, so --file=%f becomes --file= and
      // 100%% becomes 100%.
      char code = value[++i];
      if (code == '%') cur += '%';
      have = true;  // a field code alone leaves an empty argument, dropped below
    } else {
      cur += c;
      have = true;
    }
  }
  // An unclosed quote refuses the whole line, and application_entry then treats the file as having
  // no command.
  if (quoted) return std::nullopt;
  if (have) args.push_back(cur);
  std::erase_if(args, [](const std::string& a) { return a.empty(); });
  return args;
}

std::optional<std::vector<std::string>> launcher_entry_command(const std::string& path) {
  auto e = application_entry(path, false);
  if (!e) return std::nullopt;
  return e->command;
}

std::optional<std::string> find_launcher_entry(const std::string& name) {
  // Only ASCII letters are folded; other bytes have to match exactly.
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
  };
  std::string want = lower(name);
  for (const auto& p : entry_files()) {
    auto e = application_entry(p, true);
    if (!e) continue;
    if (lower(e->name) == want || lower(p.stem().string()) == want) return p.string();
  }
  return std::nullopt;
}

std::vector<InstalledAppEntry> scan_installed_apps() {
  std::vector<InstalledAppEntry> out;
  std::set<std::string> entry_programs;
  for (const auto& p : entry_files()) {
    auto e = application_entry(p, true);
    if (!e) continue;
    // front() is valid here because application_entry refuses an empty command. Only the file name
    // is kept, so an entry running /usr/bin/foo also covers foo in any other search path folder.
    std::string program = base_name(e->command.front());
    entry_programs.insert(program);
    std::vector<std::string> aliases{e->name, program};
    if (!e->generic_name.empty()) aliases.push_back(e->generic_name);
    out.push_back({e->name, "shortcut", p.string(), "start_menu_shortcut", std::move(aliases)});
  }
  // Application folders: the first 120, each with its first executable (directly in it, else in bin/).
  std::size_t taken = 0;
  for (const auto& dir : sorted_children("/opt")) {
    std::error_code ec;
    if (!fsys::is_directory(dir, ec)) continue;
    // Counted before an executable is looked for, so a folder without one still uses up a place
    // among the 120.
    if (++taken > 120) break;
    std::optional<fsys::path> exe;
    for (const auto& sub : {dir, dir / "bin"}) {
      for (const auto& f : sorted_children(sub))
        if (is_executable(f)) {
          exe = f;
          break;
        }
      if (exe) break;
    }
    if (!exe) continue;
    std::string name = dir.filename().string();
    out.push_back({name, "exe", exe->string(), "common_install_path", {name, exe->filename().string()}});
  }
  // Programs on the search path, unless a launcher entry already starts them; the first folder wins.
  std::set<std::string> names;
  const char* path = std::getenv("PATH");
  for (const auto& dir : split(path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
    for (const auto& f : sorted_children(dir)) {
      std::string name = f.filename().string();
      if (name.empty() || name[0] == '.' || entry_programs.contains(name) || !is_executable(f)) continue;
      // The name is claimed only after the executable test, so a plain data file in an earlier
      // folder does not hide a program of the same name in a later one.
      if (!names.insert(name).second) continue;
      out.push_back({name, "exe", f.string(), "uninstall_registry", {name}});
    }
  }
  return out;
}

}  // namespace varnok
