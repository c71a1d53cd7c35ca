/*
 * Renders a document model into a new artifact folder, for Word and for PowerPoint. Each command
 * fills an OfficeRender with what differs between the formats and passes it to
 * render_office_artifact, which runs the shared steps. The first step that fails ends the run with
 * its error, leaving whatever was already written in the folder without a manifest.
 */
#include <functional>

#include "artifacts/commands.hpp"
#include "artifacts/docx/render.hpp"
#include "artifacts/leftovers.hpp"
#include "artifacts/preview.hpp"
#include "artifacts/pptx/deck.hpp"
#include "artifacts/register.hpp"
#include "artifacts/storage.hpp"
#include "artifacts/verify.hpp"

namespace varnok::artifacts {
namespace {

constexpr const char* kPptxMime = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
constexpr const char* kDocxMime = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// The format-specific part of a render. The kind is used for the output name, the thumbnail, the
// verification and the manifest alike, so one value must suit all four.
struct OfficeRender {
  const char* kind;
  const char* source_name;
  const char* output_mime;
  std::function<Result<std::monostate>(const std::string& output_path, const Json& model)> write;
};

// Folder, source model, output, preview, verification and manifest, in that order; "artifact.json" comes last
// so that an artifact whose rendering failed part-way is never listed.
Result<Answer> render_office_artifact(const OfficeRender& r, const std::string& title, const Json& model,
                                      const std::optional<std::string>& template_id,
                                      const std::optional<std::string>& output_name) {
  sweep_leftovers_once();
  auto dir = create_artifact_dir(title);
  if (!dir) return std::unexpected(dir.error());
  const std::filesystem::path source = dir->dir / "source" / r.source_name;
  // The model is stored before rendering, so the source is on disk even when the writer then
  // fails.
  if (auto written = write_json_file(source, model); !written) return std::unexpected(written.error());
  const std::filesystem::path output = dir->dir / "output" / output_file_name(title, output_name, r.kind);
  if (auto rendered = r.write(output.string(), model); !rendered) return std::unexpected(rendered.error());
  const std::filesystem::path preview = dir->dir / "preview" / "thumbnail.png";
  if (auto drawn = render_preview_thumbnail(preview, title, r.kind); !drawn) return std::unexpected(drawn.error());
  // The report is not tested here: its findings don't stop the render but go into the registration
  // along with the files.
  const Json report = verify_artifact_file(output.string(), {title}, std::string(r.kind));
  auto manifest = register_rendered_artifact(dir->id, dir->dir, title, r.kind, template_id, source, "application/json",
                                             output, r.output_mime, preview, report);
  if (!manifest) return std::unexpected(manifest.error());
  return Answer(std::move(*manifest));
}

}  // namespace

Result<Answer> artifact_render_docx(const ArtifactRenderDocxArgs& args) {
  const OfficeRender docx{"docx", "document.json", kDocxMime, docx::render_docx_document};
  return render_office_artifact(docx, args.title, args.model, args.template_id, args.output_name);
}

Result<Answer> artifact_render_pptx(const ArtifactRenderPptxArgs& args) {
  const OfficeRender pptx{"pptx", "deck.json", kPptxMime,
                          [](const std::string& path, const Json& model) -> Result<std::monostate> {
                            // write_pptx_deck answers the slide count, which the shared signature
                            // has no place for, so the wrapper passes on errors and drops the
                            // number.
                            auto slides = pptx::write_pptx_deck(path, model);
                            if (!slides) return std::unexpected(slides.error());
                            return std::monostate{};
                          }};
  return render_office_artifact(pptx, args.title, args.model, args.template_id, args.output_name);
}

}  // namespace varnok::artifacts
