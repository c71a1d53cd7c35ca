/*
 * Implements three artifact commands: converting an existing file, linting a design and rendering
 * a JSON model as PDF. Converting and rendering share one path: create an artifact folder, produce
 * the output, draw a preview, verify the output, then write the manifest and answer its text.
 * Rendering sends invoices to their own writer and other models through HTML and LibreOffice, with
 * a plain PDF writer as the fallback. Linting only reports and creates no artifact. The manifest
 * comes last because it describes the files made by the earlier steps.
 */
#include <sys/stat.h>

#include "artifacts/commands.hpp"
#include "artifacts/html_report.hpp"
#include "artifacts/invoice.hpp"
#include "artifacts/leftovers.hpp"
#include "artifacts/libreoffice.hpp"
#include "artifacts/lint.hpp"
#include "artifacts/preview.hpp"
#include "artifacts/register.hpp"
#include "artifacts/simple_pdf.hpp"
#include "artifacts/storage.hpp"
#include "artifacts/verify.hpp"
#include "core/regular_file.hpp"
#include "core/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace varnok::artifacts {
namespace {

namespace fsys = std::filesystem;

bool is_invoice_model(const Json& model) {
  if (!model.is_object()) return false;
  // An explicit "invoice" kind is enough by itself, even without items. Otherwise the model needs
  // an invoiceNumber key, whatever its value, and a non-empty lineItems array.
  auto kind = model.find("kind");
  if (kind != model.end() && kind->is_string() && kind->get<std::string>() == "invoice") return true;
  auto items = model.find("lineItems");
  return model.contains("invoiceNumber") && items != model.end() && items->is_array() && !items->empty();
}

// Letters, digits, "_", "-" and ":" only: the format also names the output file, so it must not reach
// another folder or carry anything but a filter name.
bool is_plain_format(const std::string& format) {
  if (format.empty()) return false;
  for (unsigned char c : format) {
    // Explicit ASCII ranges keep the locale out of the decision. "pdf:writer_pdf_Export" passes,
    // while "../x" fails at its first dot.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// Moves the converted file onto the target: a rename, else a copy (the converted file then stays).
Result<std::monostate> move_onto(const fsys::path& from, const fsys::path& to) {
  std::error_code ec;
  // A rename cannot cross file systems; the copy covers that case and replaces an existing target.
  // The error reported is that of the copy.
  fsys::rename(from, to, ec);
  if (!ec) return std::monostate{};
  fsys::copy_file(from, to, fsys::copy_options::overwrite_existing, ec);
  if (ec) return fail("pdf_move_failed: " + io_error_detail(ec));
  return std::monostate{};
}

}  // namespace

Result<Answer> artifact_convert(const ArtifactConvertArgs& args) {
  // Checked before c_str() is used, which would end the path at the first NUL and make stat look
  // at a different file.
  if (path_has_nul(args.from_path)) return fail(kNulInPathError);
  const std::string source = expand_tilde_path(args.from_path);
  struct stat st {};
  // stat follows links, so a dangling link counts as missing. Existence is all that is tested
  // here; a folder passes too.
  if (::stat(source.c_str(), &st) != 0) return fail("convert_source_missing:" + source);
  // Refused before the artifact folder is created, so a bad format leaves no folder behind.
  if (!is_plain_format(args.to)) return fail("blocked: unsupported_convert_format:" + args.to);

  std::string title;
  if (args.output_name) {
    title = *args.output_name;
  } else {
    const fsys::path p(source);
    const std::string stem = p.has_filename() ? p.stem().native() : std::string();
    // "/x/report.docx" gives "report". A path ending in a slash, or a stem that is not valid
    // UTF-8, falls back to "converted", since the title goes into the JSON manifest. A given
    // output name is taken as it stands.
    title = (!stem.empty() && is_valid_utf8(stem)) ? stem : "converted";
  }
  sweep_leftovers_once();
  auto dir = create_artifact_dir(title);
  if (!dir) return std::unexpected(dir.error());

  auto output = libreoffice_convert(source, args.to, dir->dir / "output");
  if (!output) return std::unexpected(output.error());

  const fsys::path preview = dir->dir / "preview" / "thumbnail.png";
  // The format doubles as the preview's kind, so only the exact text "pdf" gets the dark scheme;
  // "pdf:writer_pdf_Export" is drawn light.
  if (auto drawn = render_preview_thumbnail(preview, title, args.to); !drawn)
    return std::unexpected(drawn.error());

  const Json report = verify_artifact_file(output->string(), {}, args.to);
  // The manifest refers to the caller's own file, as this function does not copy the source into
  // the artifact folder. The target format is open, hence the generic MIME types.
  const fsys::path source_path(source);
  Json source_entry = artifact_file_entry(source_path, file_label(source_path, "source"),
                                          "application/octet-stream", "source");
  Json output_entry =
      artifact_file_entry(*output, file_label(*output, "output"), "application/octet-stream", "output");
  Json preview_entry = artifact_file_entry(preview, "thumbnail.png", "image/png", "preview");
  const Json manifest =
      write_artifact_manifest(dir->id, title, args.to, std::nullopt, Json::array({source_entry}),
                              Json::array({output_entry}), Json::array({preview_entry}), report);
  auto text = pretty_json(manifest);
  if (!text) return std::unexpected(text.error());
  if (auto written = write_json_file(dir->dir / "artifact.json", manifest); !written)
    return std::unexpected(written.error());
  return Answer(std::move(*text));
}

Result<Answer> artifact_design_lint(const ArtifactDesignLintArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  const std::string path = expand_tilde_path(args.path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("design_lint_path_missing:" + path);
  std::string kind;
  if (args.kind) {
    kind = *args.kind;
  } else {
    // The extension as written; none gives "pdf", a name ending in "." the empty kind.
    const std::string ext = std::filesystem::path(path).filename().extension().native();
    // "a.PDF" gives "PDF", with its case kept. A name like ".profile" has no extension by the
    // filesystem rules and so gives "pdf". A non-empty extension starts with its dot, so substr(1)
    // is in range.
    if (ext.empty() || !is_valid_utf8(ext)) {
      kind = "pdf";
    } else {
      kind = ext.substr(1);
    }
  }
  // A missing model is passed on as JSON null.
  auto text = pretty_json(run_design_lint(path, kind, args.model.value_or(Json(nullptr))));
  if (!text) return std::unexpected(text.error());
  return Answer(std::move(*text));
}

Result<Answer> artifact_render_pdf(const ArtifactRenderPdfArgs& args) {
  sweep_leftovers_once();
  auto dir = create_artifact_dir(args.title);
  if (!dir) return std::unexpected(dir.error());
  // The model is saved before any rendering, and this copy is what the manifest lists as the
  // source.
  const fsys::path source_path = dir->dir / "source" / "document.json";
  if (auto written = write_json_file(source_path, args.model); !written)
    return std::unexpected(written.error());
  const fsys::path output_dir = dir->dir / "output";
  const fsys::path pdf_path = output_dir / output_file_name(args.title, args.output_name, "pdf");

  std::optional<std::string> template_id = args.template_id;
  std::vector<std::string> expected;
  std::vector<char32_t> not_shown;
  if (is_invoice_model(args.model)) {
    // This default goes only into the manifest; the invoice writer is not given a template id. The
    // caller's own id takes precedence.
    if (!template_id) template_id = "invoice-blue-premium";
    // Labels the verification is told to expect in the finished PDF. The invoice number joins them
    // only when it is a non-empty string.
    expected = {"Számla", "Kibocsátó", "Vevő", "Fizetendő", "ÁFA"};
    auto number = args.model.find("invoiceNumber");
    if (number != args.model.end() && number->is_string() && !number->get<std::string>().empty())
      expected.push_back(number->get<std::string>());
    auto written = write_invoice_pdf(pdf_path.string(), args.model);
    if (!written) return std::unexpected(written.error());
    not_shown = std::move(written->missing_characters);
  } else {
    expected = {args.title};
    const std::string page = render_html_document(args.model, args.template_id);
    // Named after the title even when an output name is given, so the HTML and the PDF may have
    // different stems. The page stays in the output folder, but the manifest does not list it.
    const fsys::path html_path = output_dir / output_file_name(args.title, std::nullopt, "html");
    if (auto ec = write_file_atomic(html_path, page))
      return fail("html_write_failed: " + io_error_detail(ec));
    const fsys::path convert_dir = pdf_path.has_parent_path() ? pdf_path.parent_path() : fsys::path(".");
    auto converted = libreoffice_convert(html_path, "pdf", convert_dir);
    // A failed conversion does not fail the command: its error is dropped and the simple writer
    // produces the PDF at the same path.
    if (!converted) {
      if (auto written = write_simple_pdf(pdf_path, args.model); !written)
        return std::unexpected(written.error());
    } else if (*converted != pdf_path) {
      if (auto moved = move_onto(*converted, pdf_path); !moved) return std::unexpected(moved.error());
    }
  }

  const fsys::path preview = dir->dir / "preview" / "thumbnail.png";
  if (auto drawn = render_preview_thumbnail(preview, args.title, "pdf"); !drawn)
    return std::unexpected(drawn.error());
  // Not const, because the writer's missing characters may still be added to the warnings before
  // the report is registered.
  Json report = verify_artifact_file(pdf_path.string(), expected, std::string("pdf"));
  // Text the file does not show is not found by reading it back either: the writer tells it.
  if (!not_shown.empty()) report["warnings"].push_back(missing_characters_warning(not_shown));
  auto manifest =
      register_rendered_artifact(dir->id, dir->dir, args.title, "pdf", template_id, source_path,
                                 "application/json", pdf_path, "application/pdf", preview, report);
  if (!manifest) return std::unexpected(manifest.error());
  return Answer(std::move(*manifest));
}

}  // namespace varnok::artifacts
