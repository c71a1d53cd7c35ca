// Folder tree and text search.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <utility>

#include "commands/documents/extract.hpp"
#include "commands/fs/tree_search.hpp"
#include "commands/fs_ops.hpp"
#include "core/utf8.hpp"
#include "platform/paths.hpp"

namespace varnok::fs {
namespace {

using FolderId = std::pair<dev_t, ino_t>;

constexpr std::uint64_t kSearchFileMaxBytes = 64 * kMiB;
// How the tree shows a link that leads out of the folder it draws; it is neither entered nor followed.
constexpr const char* kOutsideLinkMark = "@ (link out of the folder, not followed)";

// Names of a folder's entries ("." and ".." left out); empty when it cannot be listed.
std::vector<std::string> list_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + name;
  return folder + "/" + name;
}

// What one walk keeps: the folders entered so far (a link loop cannot recurse without end) and the real path
// of the folder it was given, which no link may lead out of.
struct Walk {
  std::set<FolderId> visited;
  std::string root;  // resolved, no trailing slash but for "/"
};

std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

bool inside(const std::string& root, const std::string& resolved) {
  if (resolved == root || root == "/") return !resolved.empty();
  return resolved.size() > root.size() && resolved.starts_with(root) && resolved[root.size()] == '/';
}

Walk start_walk(const std::string& path, const struct stat& st) {
  Walk walk{{{st.st_dev, st.st_ino}}, real_path(path)};
  if (walk.root.empty()) walk.root = path;
  return walk;
}

enum class EntryKind { file, folder, outside_link };

// An entry as the walk treats it: links are followed only while they stay in the tree; one that leads out of
// it is never entered or read. `enter` is false for a folder met before.
EntryKind classify(const std::string& path, Walk& walk, bool& enter) {
  enter = false;
  struct stat own{};
  if (::lstat(path.c_str(), &own) != 0) return EntryKind::file;
  if (S_ISLNK(own.st_mode)) {
    const std::string target = real_path(path);
    if (target.empty()) return EntryKind::file;  // leads nowhere: listed by name, unreadable
    if (!inside(walk.root, target)) return EntryKind::outside_link;
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return EntryKind::file;
  enter = walk.visited.insert({st.st_dev, st.st_ino}).second;
  return EntryKind::folder;
}

void build_tree(const std::string& folder, std::int32_t depth, const std::string& indent, std::string& out,
                Walk& walk) {
  if (depth < 0) return;
  std::vector<std::string> names = list_names(folder);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    out += indent;
    out += utf8_lossy(name);
    const std::string path = join(folder, name);
    bool enter = false;
    switch (classify(path, walk, enter)) {
      case EntryKind::folder:
        out += "/\n";
        if (depth != 0 && enter) build_tree(path, depth - 1, indent + "  ", out, walk);
        break;
      case EntryKind::outside_link: out += std::string(kOutsideLinkMark) + "\n"; break;
      case EntryKind::file: out += "\n"; break;
    }
  }
}

struct Hit {
  std::string path;      // as spelled: the searched folder joined with the names below it
  std::string resolved;  // where it really is, when that differs
  std::size_t line = 0;
  std::string text;
};

void search_dir(const std::string& folder, const std::string& query, const std::optional<std::string>& glob,
                std::vector<Hit>& hits, std::int32_t& budget, Walk& walk) {
  if (budget <= 0) return;
  for (const auto& raw_name : list_names(folder)) {
    if (budget <= 0) return;
    const std::string path = join(folder, raw_name);
    bool enter = false;
    const EntryKind kind = classify(path, walk, enter);
    if (kind == EntryKind::outside_link) continue;
    if (kind == EntryKind::folder) {
      if (raw_name == ".git" || raw_name == "target" || raw_name == "node_modules") continue;
      if (enter) search_dir(path, query, glob, hits, budget, walk);
      continue;
    }
    if (glob && !glob_matches(*glob, utf8_lossy(raw_name))) continue;
    // Devices, FIFOs and very large files are passed over like unreadable ones.
    auto data = read_whole_file(path, kSearchFileMaxBytes);
    if (!data || !is_valid_utf8(*data)) continue;
    const std::string& text = *data;
    const std::string shown = utf8_lossy(path);
    std::string resolved = real_path(path);
    resolved = resolved == path ? std::string() : utf8_lossy(resolved);
    std::size_t start = 0, number = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      const std::size_t next = end == std::string::npos ? text.size() : end + 1;
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      ++number;
      if (line.find(query) != std::string_view::npos) {
        hits.push_back({shown, resolved, number, std::string(trim_unicode(line))});
        if (--budget <= 0) return;
      }
      start = next;
    }
  }
}

}  // namespace

bool glob_matches(const std::string& glob, const std::string& name) {
  if (glob.size() > 1 && glob.starts_with("*.")) return name.ends_with(glob.substr(1));
  std::size_t a = 0, b = glob.size();
  while (a < b && glob[a] == '*') ++a;
  while (b > a && glob[b - 1] == '*') --b;
  return name.find(std::string_view(glob).substr(a, b - a)) != std::string::npos;
}

Result<Answer> fs_tree(const FsTreeArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  const std::string path = expand_tilde_path(args.path);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail("path not found: " + args.path);
  Walk walk = start_walk(path, st);
  std::string out;
  build_tree(path, args.depth.value_or(2), "", out, walk);
  return Answer(std::move(out));
}

Result<Answer> fs_search(const FsSearchArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  const std::string path = expand_tilde_path(args.path);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail("path not found: " + args.path);
  Walk walk = start_walk(path, st);
  std::vector<Hit> hits;
  std::int32_t budget = 500;
  search_dir(path, args.query, args.glob, hits, budget, walk);
  std::string text;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i) text.push_back('\n');
    text += hits[i].path + ":" + std::to_string(hits[i].line) + ": " + hits[i].text;
  }
  if (hits.empty()) text = "No matches for \"" + args.query + "\" in " + args.path;
  if (!args.detail.value_or(false)) return Answer(std::move(text));
  // Each hit with the place it really is, so a caller can judge every file as a single read would be.
  Answer list = Answer::array();
  for (auto& hit : hits) {
    Answer entry = {{"line", hit.line}, {"path", std::move(hit.path)}, {"text", std::move(hit.text)}};
    if (!hit.resolved.empty()) entry["resolved"] = std::move(hit.resolved);
    list.push_back(std::move(entry));
  }
  return Answer{{"hits", std::move(list)}, {"text", std::move(text)}};
}

}  // namespace varnok::fs
