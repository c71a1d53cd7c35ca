#pragma once
// Filing a rendered document in the store once its files are in place.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace varnok::artifacts {

// Records an artifact whose source, output and preview files already lie in its folder (from
// create_artifact_dir): builds one entry per file (source and output labelled with their file names, else
// "source"/"output"; the preview "thumbnail.png", "image/png"), the manifest from these and the verification
// report (status "failed" when its "errors" is non-empty), and writes "artifact.json" in `artifact_dir`.
// Answers the manifest's pretty JSON text, the same text the file holds; on a write failure the error of
// write_json_file and the files stay. Copies and moves nothing.
Result<std::string> register_rendered_artifact(const std::string& artifact_id, const std::filesystem::path& artifact_dir,
                                               const std::string& title, const std::string& kind,
                                               const std::optional<std::string>& template_id,
                                               const std::filesystem::path& source_path, const std::string& source_mime,
                                               const std::filesystem::path& output_path, const std::string& output_mime,
                                               const std::filesystem::path& preview_path, const Json& verification);

// The output's file name: the output name (trailing ".{ext}" repeats removed, case-sensitively) or else the
// title, through slugify with the fallback "artifact", then "." and the extension.
std::string output_file_name(std::string_view title, const std::optional<std::string>& output_name,
                             std::string_view extension);

}  // namespace varnok::artifacts
