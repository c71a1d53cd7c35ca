/*
 * Files a finished rendering by describing its source, output and preview in a manifest that is
 * saved as "artifact.json", and derives output file names. The three files must be in place before
 * registration, which only describes them. The caller gets the manifest as text, or the first
 * error met.
 */
#include "artifacts/register.hpp"

#include "artifacts/storage.hpp"

namespace varnok::artifacts {

Result<std::string> register_rendered_artifact(const std::string& artifact_id, const std::filesystem::path& artifact_dir,
                                               const std::string& title, const std::string& kind,
                                               const std::optional<std::string>& template_id,
                                               const std::filesystem::path& source_path, const std::string& source_mime,
                                               const std::filesystem::path& output_path, const std::string& output_mime,
                                               const std::filesystem::path& preview_path, const Json& verification) {
  Json source = artifact_file_entry(source_path, file_label(source_path, "source"), source_mime, "source");
  Json output = artifact_file_entry(output_path, file_label(output_path, "output"), output_mime, "output");
  Json preview = artifact_file_entry(preview_path, "thumbnail.png", "image/png", "preview");
  const Json manifest = write_artifact_manifest(artifact_id, title, kind, template_id, Json::array({source}),
                                                Json::array({output}), Json::array({preview}), verification);
  // Made before the write, so a manifest that cannot be turned into text leaves no "artifact.json"
  // behind.
  auto text = pretty_json(manifest);
  if (!text) return std::unexpected(text.error());
  if (auto written = write_json_file(artifact_dir / "artifact.json", manifest); !written)
    return std::unexpected(written.error());
  return std::move(*text);
}

std::string output_file_name(std::string_view title, const std::optional<std::string>& output_name,
                             std::string_view extension) {
  std::string base;
  if (output_name) {
    base = *output_name;
    std::string ending(1, '.');
    // With the extension "pdf", "report.pdf.pdf" is cut to "report", while "report.PDF" keeps its
    // ending. A name of just ".pdf" becomes empty and leaves slugify to its fallback. Titles are
    // not cut.
    ending += extension;
    while (base.size() >= ending.size() && base.ends_with(ending)) base.resize(base.size() - ending.size());
  } else {
    base = std::string(title);
  }
  return slugify(base, "artifact") + "." + std::string(extension);
}

}  // namespace varnok::artifacts
