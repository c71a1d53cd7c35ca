#pragma once
// The artifact store's writing side: where it lies, artifact folders and ids, file entries, manifests and
// the pretty JSON text they are written in. Used by the render and convert commands and by code runs.
//
// A creator builds an artifact in this order:
//   1. create_artifact_dir(title)                 -> id and folder (with source/output/preview/logs)
//   2. put its files into source/, output/, preview/ (render_preview_thumbnail for preview/thumbnail.png)
//   3. artifact_file_entry(...) for each file, once the file is in place (sizeBytes is read then)
//   4. write_artifact_manifest(...)                -> the manifest value
//   5. write_json_file(dir / "artifact.json", manifest)
// Rendered documents do 3 to 5 through register_rendered_artifact (register.hpp).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "artifacts/leftovers.hpp"
#include "core/result.hpp"

namespace varnok::artifacts {

inline constexpr std::size_t kSlugMaxChars = 80;

// "artifacts" in "Varnok" in the roaming application-data folder (the profile folder when that is unknown);
// "artifact_storage_root_unavailable" when neither is known. Creates nothing.
Result<std::filesystem::path> artifact_storage_root();

// Folder-safe name: ASCII letters, digits, "-", "." and "_" kept, white space to "-", the rest dropped,
// "-._" trimmed from both ends, at most 80 characters; the fallback when nothing is left.
std::string slugify(std::string_view text, std::string_view fallback);

struct ArtifactDir {
  std::string id;             // "artifact-{ms}"
  std::filesystem::path dir;  // root/local/task-{ms}/{id}-{slug}
  // Placed in the folder before anything else, so a build killed at any point is swept; it goes when this
  // value does, once the creator has written the manifest (or given up).
  std::optional<BuildMark> mark;
};

// Makes the task folder, the artifact folder (never one that already exists: the id moves on a
// millisecond until the folder and the id are free in the task folder) and its four sub-folders.
Result<ArtifactDir> create_artifact_dir(std::string_view title);
// The same with a given clock (milliseconds since 1970), for tests.
Result<ArtifactDir> create_artifact_dir_with_clock(std::string_view title, const std::function<std::uint64_t()>& now_ms);

// Milliseconds / seconds since 1970; 0 before 1970.
std::uint64_t unix_millis();
std::uint64_t unix_seconds();

// {id "file-{ms}", label, mimeType, path, role, sizeBytes (0 when the file cannot be examined)}.
Json artifact_file_entry(const std::filesystem::path& path, std::string_view label, std::string_view mime_type,
                         std::string_view role);

// The sixteen-member manifest of a new artifact; "status" is "failed" when verification.errors is a
// non-empty array, else "ready". Touches no file.
Json write_artifact_manifest(std::string_view id, std::string_view title, std::string_view kind,
                             const std::optional<std::string>& template_id, Json source_files, Json output_files,
                             Json preview_files, const Json& verification);

// Pretty JSON: two-space indentation, keys in byte order, non-ASCII unescaped, no final line feed.
// Fails with the serialiser's message (for example on a string that is not UTF-8).
Result<std::string> pretty_json(const Json& value);

// Writes pretty_json(value) to the path, creating the parent folders; the file is replaced atomically.
// Errors: "json_mkdir_failed: {}", "json_write_failed:{}: {}", or the serialiser's message.
Result<std::monostate> write_json_file(const std::filesystem::path& path, const Json& value);

// The file name, or the fallback when the path has none or it is not UTF-8.
std::string file_label(const std::filesystem::path& path, std::string_view fallback);

}  // namespace varnok::artifacts
