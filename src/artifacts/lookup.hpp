#pragma once
// The store's read side: finding manifests, choosing a file of a role, and the containment check that every
// path leaving the store through a command passes.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace varnok::artifacts {

inline constexpr std::size_t kListCap = 500;

// Walks the folder depth-first, a folder's own "artifact.json" before those below it, and hands each manifest
// that parses as JSON to the visitor until it answers false. Links are followed but no folder is entered twice,
// none whose target lies outside the store root is entered or read, and an artifact's own sub-folders (source,
// output, preview, logs) are not entered. Never fails.
void walk_artifact_manifests(const std::filesystem::path& folder, const std::function<bool(Json&&)>& visit);

// Appends the manifests below the folder to the list, never past 500 values (the listing's cap).
void scan_artifact_manifests(const std::filesystem::path& folder, std::vector<Json>& list);

// The first manifest in scan order whose "id" equals the id; "artifact_not_found:{}". Not capped.
Result<Json> load_artifact_manifest(const std::string& artifact_id);

// The stored "path" of the first output of the first manifest with that id that has one; not checked here.
Result<std::string> artifact_first_output_path(const std::string& artifact_id);

// The entry of "previewFiles" (role "preview") or "outputFiles" (any other role), by file id or the first,
// answered as its canonical path once ensure_inside_artifact_store accepts it.
Result<std::filesystem::path> artifact_file_by_role(const Json& manifest, const std::optional<std::string>& file_id,
                                                    const std::string& role);

// The canonical path when it lies inside the canonical store root (whole components compared);
// "artifact_root_missing: {}", "artifact_path_missing:{}: {}" or "blocked: path_outside_artifact_store".
Result<std::filesystem::path> ensure_inside_artifact_store(const std::string& path);

// Whether a path that may not exist yet would lie inside the store (its nearest existing ancestor resolved).
bool would_lie_inside_artifact_store(const std::filesystem::path& path);

// Whether `path` is `root` or below it, both canonical, compared component by component.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace varnok::artifacts
