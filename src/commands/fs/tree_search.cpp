// Folder tree and text search.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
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

// Whether `path` is a folder (links followed); a folder met before on this walk is not entered again,
// so a link loop cannot recurse without end.
bool enter_folder(const std::string& path, std::set<FolderId>& visited, bool& is_dir) {
  struct stat st{};
  is_dir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return is_dir && visited.insert({st.st_dev, st.st_ino}).second;
}

void build_tree(const std::string& folder, std::int32_t depth, const std::string& indent, std::string& out,
                std::set<FolderId>& visited) {
  if (depth < 0) return;
  std::vector<std::string> names = list_names(folder);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    out += indent;
    out += utf8_lossy(name);
    const std::string path = join(folder, name);
    bool is_dir = false;
    const bool enter = enter_folder(path, visited, is_dir);
    if (is_dir) {
      out += "/\n";
      if (depth != 0 && enter) build_tree(path, depth - 1, indent + "  ", out, visited);
    } else {
      out += "\n";
    }
  }
}

void search_dir(const std::string& folder, const std::string& query, const std::optional<std::string>& glob,
                std::vector<std::string>& hits, std::int32_t& budget, std::set<FolderId>& visited) {
  if (budget <= 0) return;
  for (const auto& raw_name : list_names(folder)) {
    if (budget <= 0) return;
    const std::string path = join(folder, raw_name);
    bool is_dir = false;
    const bool enter = enter_folder(path, visited, is_dir);
    if (is_dir) {
      if (raw_name == ".git" || raw_name == "target" || raw_name == "node_modules") continue;
      if (enter) search_dir(path, query, glob, hits, budget, visited);
      continue;
    }
    if (glob && !glob_matches(*glob, utf8_lossy(raw_name))) continue;
    // Devices, FIFOs and very large files are passed over like unreadable ones.
    auto data = read_whole_file(path, kSearchFileMaxBytes);
    if (!data || !is_valid_utf8(*data)) continue;
    const std::string& text = *data;
    const std::string shown = utf8_lossy(path);
    std::size_t start = 0, number = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      const std::size_t next = end == std::string::npos ? text.size() : end + 1;
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      ++number;
      if (line.find(query) != std::string_view::npos) {
        hits.push_back(shown + ":" + std::to_string(number) + ": " + std::string(trim_unicode(line)));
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
  std::set<FolderId> visited{{st.st_dev, st.st_ino}};
  std::string out;
  build_tree(path, args.depth.value_or(2), "", out, visited);
  return Answer(std::move(out));
}

Result<Answer> fs_search(const FsSearchArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  const std::string path = expand_tilde_path(args.path);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail("path not found: " + args.path);
  std::set<FolderId> visited{{st.st_dev, st.st_ino}};
  std::vector<std::string> hits;
  std::int32_t budget = 500;
  search_dir(path, args.query, args.glob, hits, budget, visited);
  if (hits.empty()) return Answer("No matches for \"" + args.query + "\" in " + args.path);
  std::string out;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i) out.push_back('\n');
    out += hits[i];
  }
  return Answer(std::move(out));
}

}  // namespace varnok::fs
