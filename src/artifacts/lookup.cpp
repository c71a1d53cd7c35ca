/*
 * Finds artifact manifests in the store's folder tree and turns the file paths they hold into
 * canonical paths inside the store. The lookups share one recursive walk and differ in the visitor
 * they pass, which takes each parsed manifest and answers true to go on or false to end the whole
 * walk. A path stored in a manifest is just text, so artifact_file_by_role finishes in
 * ensure_inside_artifact_store, which resolves links before path_within compares components.
 * Nothing is cached, so each lookup reads the tree again.
 */
#include "artifacts/lookup.hpp"

#include <sys/stat.h>

#include <set>
#include <utility>

#include "artifacts/storage.hpp"
#include "artifacts/text_util.hpp"
#include "core/utf8.hpp"
#include "platform/os_error.hpp"

namespace varnok::artifacts {
namespace fsys = std::filesystem;
namespace {

bool is_artifact_subfolder(const std::string& name) {
  return name == "source" || name == "output" || name == "preview" || name == "logs";
}

// Whether the path, links resolved, lies inside the boundary (the canonical store root).
bool resolves_within(const fsys::path& path, const fsys::path& boundary) {
  // canonical needs an existing target, so a missing file or a dangling link counts as outside.
  std::error_code ec;
  const fsys::path real = fsys::canonical(path, ec);
  return !ec && path_within(real, boundary);
}

// Returns false when the visitor asked to stop. A link that leads out of the boundary is not followed, so no
// manifest from outside the store is ever listed or looked up.
bool walk(const fsys::path& folder, const fsys::path& boundary, const std::function<bool(Json&&)>& visit,
          std::set<std::pair<dev_t, ino_t>>& seen) {
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  if (!resolves_within(folder, boundary)) return true;
  // Device and inode identify the folder whatever path led to it, so a link back to a parent ends
  // here instead of recursing forever.
  if (!seen.insert({st.st_dev, st.st_ino}).second) return true;

  const fsys::path manifest = folder / "artifact.json";
  struct stat mst{};
  const bool has_manifest =
      ::stat(manifest.c_str(), &mst) == 0 && S_ISREG(mst.st_mode) && resolves_within(manifest, boundary);
  if (has_manifest) {
    std::string text;
    // read_whole_file answers an error code, so the negation means success. A manifest that can't
    // be read, isn't UTF-8 or doesn't parse is passed over, and the folders below it are still
    // walked.
    if (!read_whole_file(manifest, text) && is_valid_utf8(text)) {
      Json value = Json::parse(text, nullptr, false);
      if (!value.is_discarded() && !visit(std::move(value))) return false;
    }
  }
  std::error_code ec;
  fsys::directory_iterator it(folder, ec);
  if (ec) return true;
  for (fsys::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code dec;
    if (!it->is_directory(dec) || dec) continue;
    // The reserved names are skipped only directly under a folder that has a manifest file, even
    // one that didn't parse. Elsewhere a folder called "output" is walked like any other.
    if (has_manifest && is_artifact_subfolder(it->path().filename().native())) continue;
    if (!walk(it->path(), boundary, visit, seen)) return false;
  }
  return true;
}

bool id_matches(const Json& manifest, const std::string& id) {
  if (!manifest.is_object()) return false;
  auto it = manifest.find("id");
  return it != manifest.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

}  // namespace

void walk_artifact_manifests(const fsys::path& folder, const std::function<bool(Json&&)>& visit) {
  std::error_code ec;
  auto root = artifact_storage_root();
  fsys::path boundary = root ? fsys::canonical(*root, ec) : fsys::path();
  // Without a usable store root the starting folder becomes its own boundary, so links still can't
  // lead out of it.
  if (!root || ec) boundary = fsys::canonical(folder, ec);
  // The walk must not run with an empty boundary: path_within finds no component to compare and
  // would accept every path.
  if (ec) return;
  std::set<std::pair<dev_t, ino_t>> seen;
  walk(folder, boundary, visit, seen);
}

void scan_artifact_manifests(const fsys::path& folder, std::vector<Json>& list) {
  if (list.size() >= kListCap) return;
  walk_artifact_manifests(folder, [&list](Json&& value) {
    list.push_back(std::move(value));
    // The value is already in the list when the cap is tested: with 499 entries the push makes 500
    // and the answer false ends the walk.
    return list.size() < kListCap;
  });
}

Result<Json> load_artifact_manifest(const std::string& artifact_id) {
  auto root = artifact_storage_root();
  if (!root) return std::unexpected(root.error());
  std::optional<Json> found;
  walk_artifact_manifests(*root, [&](Json&& value) {
    if (!id_matches(value, artifact_id)) return true;
    found = std::move(value);
    return false;
  });
  if (!found) return fail("artifact_not_found:" + artifact_id);
  return std::move(*found);
}

Result<std::string> artifact_first_output_path(const std::string& artifact_id) {
  auto root = artifact_storage_root();
  if (!root) return std::unexpected(root.error());
  std::optional<std::string> found;
  walk_artifact_manifests(*root, [&](Json&& value) {
    if (!id_matches(value, artifact_id)) return true;
    auto outputs = value.find("outputFiles");
    if (outputs == value.end() || !outputs->is_array() || outputs->empty()) return true;
    const Json& first = outputs->front();
    if (!first.is_object()) return true;
    auto path = first.find("path");
    if (path == first.end() || !path->is_string()) return true;
    found = path->get<std::string>();
    return false;
  });
  if (!found) return fail("artifact_not_found:" + artifact_id);
  return std::move(*found);
}

Result<fsys::path> artifact_file_by_role(const Json& manifest, const std::optional<std::string>& file_id,
                                         const std::string& role) {
  const std::string key = role == "preview" ? "previewFiles" : "outputFiles";
  if (!manifest.is_object()) return fail("manifest_missing_" + key);
  auto list = manifest.find(key);
  if (list == manifest.end() || !list->is_array()) return fail("manifest_missing_" + key);
  const Json* entry = nullptr;
  if (file_id) {
    for (const auto& e : *list) {
      // Malformed entries are stepped over when searching by id, whereas the first entry taken
      // without an id must itself be an object.
      if (!e.is_object()) continue;
      auto id = e.find("id");
      if (id != e.end() && id->is_string() && id->get_ref<const std::string&>() == *file_id) {
        entry = &e;
        break;
      }
    }
    if (!entry) return fail("artifact_file_not_found:" + *file_id);
  } else {
    if (list->empty()) return fail("artifact_no_" + role + "_files");
    entry = &list->front();
  }
  if (!entry->is_object()) return fail("artifact_file_path_missing");
  auto path = entry->find("path");
  if (path == entry->end() || !path->is_string()) return fail("artifact_file_path_missing");
  return ensure_inside_artifact_store(path->get<std::string>());
}

// Comparing components rather than text keeps siblings apart: "/data/store-old" starts with the
// text "/data/store", but its third component "store-old" differs from "store", so the answer is
// false.
bool path_within(const fsys::path& path, const fsys::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator on the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Result<fsys::path> ensure_inside_artifact_store(const std::string& path) {
  if (path_has_nul(path)) return fail(kNulInPathError);
  auto root = artifact_storage_root();
  if (!root) return std::unexpected(root.error());
  std::error_code ec;
  const fsys::path canonical_root = fsys::canonical(*root, ec);
  if (ec) return fail("artifact_root_missing: " + io_error_detail(ec));
  const fsys::path canonical = fsys::canonical(path, ec);
  if (ec) return fail("artifact_path_missing:" + path + ": " + io_error_detail(ec));
  if (!path_within(canonical, canonical_root)) return fail("blocked: path_outside_artifact_store");
  return canonical;
}

// False also covers a NUL byte, a missing store root and a path that can't be resolved, so callers
// can't tell these from a path that is outside.
bool would_lie_inside_artifact_store(const fsys::path& path) {
  if (path_has_nul(path.native())) return false;
  auto root = artifact_storage_root();
  if (!root) return false;
  std::error_code ec;
  const fsys::path canonical_root = fsys::canonical(*root, ec);
  if (ec) return false;
  // The path is made absolute first because weakly_canonical leaves a relative path relative when
  // none of its leading parts exist, and that could never match the root.
  const fsys::path resolved = fsys::weakly_canonical(fsys::absolute(path, ec), ec);
  if (ec) return false;
  return path_within(resolved, canonical_root);
}

}  // namespace varnok::artifacts
