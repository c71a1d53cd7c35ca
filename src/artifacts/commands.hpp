/*
 * Declares the artifact commands as pairs of an argument struct and a function that takes it by
 * const reference and returns Result<Answer>. Each struct describes itself through a static
 * params(), a tuple that ties the camelCase key used by the caller to the member that receives the
 * value. Generic code can thus start from a default-constructed struct, fill it from a payload and
 * pass it to the command without decoding code of its own for each one. A new argument therefore
 * needs both a member and an entry in params().
 */
#pragma once
// Artifact store, rendering and PDF commands.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/args.hpp"

namespace varnok::artifacts {

// The quoted keys are the names callers send, so changing one changes the command's interface,
// whereas a member can be renamed freely if its pointer in params() follows. The same holds for
// the structs below.
struct ArtifactConvertArgs {
  std::string from_path;
  std::string to;
  std::optional<std::string> output_name;
  static constexpr auto params() { return std::tuple{field("fromPath", &ArtifactConvertArgs::from_path), field("to", &ArtifactConvertArgs::to), field("outputName", &ArtifactConvertArgs::output_name)}; }
};

// The source can be given as an artifact id or as a path. Both are optional and nothing in the
// struct makes them exclusive, so neither or both may be set when the command receives it.
struct ArtifactCopyToArgs {
  std::optional<std::string> artifact_id;
  std::optional<std::string> from_path;
  std::string target_dir;
  static constexpr auto params() { return std::tuple{field("artifactId", &ArtifactCopyToArgs::artifact_id), field("fromPath", &ArtifactCopyToArgs::from_path), field("targetDir", &ArtifactCopyToArgs::target_dir)}; }
};

// The model is optional raw Json, so an absent model can be told apart from one that was sent, and
// its inner shape is not described by params().
struct ArtifactDesignLintArgs {
  std::string path;
  std::optional<std::string> kind;
  std::optional<Json> model;
  static constexpr auto params() { return std::tuple{field("path", &ArtifactDesignLintArgs::path), field("kind", &ArtifactDesignLintArgs::kind), field("model", &ArtifactDesignLintArgs::model)}; }
};

// The artifact id is a plain string while the file id is optional, so a request can name an
// artifact without picking one of its files.
struct ArtifactGetFileBytesArgs {
  std::string artifact_id;
  std::optional<std::string> file_id;
  static constexpr auto params() { return std::tuple{field("artifactId", &ArtifactGetFileBytesArgs::artifact_id), field("fileId", &ArtifactGetFileBytesArgs::file_id)}; }
};

struct ArtifactGetManifestArgs {
  std::string artifact_id;
  static constexpr auto params() { return std::tuple{field("artifactId", &ArtifactGetManifestArgs::artifact_id)}; }
};

struct ArtifactGetPreviewBytesArgs {
  std::string artifact_id;
  static constexpr auto params() { return std::tuple{field("artifactId", &ArtifactGetPreviewBytesArgs::artifact_id)}; }
};

// Has the same single key as the neighbouring lookups but stays a type of its own, so one command
// can gain an argument without altering the others.
struct ArtifactGetSourceModelArgs {
  std::string artifact_id;
  static constexpr auto params() { return std::tuple{field("artifactId", &ArtifactGetSourceModelArgs::artifact_id)}; }
};

struct ArtifactGetTextArgs {
  std::string artifact_id;
  static constexpr auto params() { return std::tuple{field("artifactId", &ArtifactGetTextArgs::artifact_id)}; }
};

// Both members are optional, so a request with no arguments at all can be represented.
struct ArtifactListArgs {
  std::optional<std::string> workspace_id;
  std::optional<std::string> task_id;
  static constexpr auto params() { return std::tuple{field("workspaceId", &ArtifactListArgs::workspace_id), field("taskId", &ArtifactListArgs::task_id)}; }
};

// As with ArtifactCopyToArgs, the struct itself does not force a choice between path and id.
struct ArtifactOpenArgs {
  std::optional<std::string> path;
  std::optional<std::string> artifact_id;
  static constexpr auto params() { return std::tuple{field("path", &ArtifactOpenArgs::path), field("artifactId", &ArtifactOpenArgs::artifact_id)}; }
};

struct ArtifactPdfExtractTextArgs {
  std::string path;
  static constexpr auto params() { return std::tuple{field("path", &ArtifactPdfExtractTextArgs::path)}; }
};

// The vector keeps the paths in the order received, including repeats, and can also be empty.
struct ArtifactPdfMergeArgs {
  std::vector<std::string> paths;
  std::string output_path;
  static constexpr auto params() { return std::tuple{field("paths", &ArtifactPdfMergeArgs::paths), field("outputPath", &ArtifactPdfMergeArgs::output_path)}; }
};

struct ArtifactPdfMetadataArgs {
  std::string path;
  static constexpr auto params() { return std::tuple{field("path", &ArtifactPdfMetadataArgs::path)}; }
};

struct ArtifactPdfPageCountArgs {
  std::string path;
  static constexpr auto params() { return std::tuple{field("path", &ArtifactPdfPageCountArgs::path)}; }
};

// The optional list has three distinct states: absent, present but empty, and present with
// numbers. The element type is unsigned 32-bit, so a negative page cannot be stored.
struct ArtifactPdfSplitArgs {
  std::string path;
  std::string output_dir;
  std::optional<std::vector<std::uint32_t>> pages;
  static constexpr auto params() { return std::tuple{field("path", &ArtifactPdfSplitArgs::path), field("outputDir", &ArtifactPdfSplitArgs::output_dir), field("pages", &ArtifactPdfSplitArgs::pages)}; }
};

// Input and output are separate members, and the struct does not prevent them from naming the same
// file.
struct ArtifactPdfWatermarkArgs {
  std::string path;
  std::string output_path;
  std::string text;
  static constexpr auto params() { return std::tuple{field("path", &ArtifactPdfWatermarkArgs::path), field("outputPath", &ArtifactPdfWatermarkArgs::output_path), field("text", &ArtifactPdfWatermarkArgs::text)}; }
};

struct ArtifactPreviewArgs {
  std::string path;
  std::optional<std::vector<std::uint32_t>> pages;
  static constexpr auto params() { return std::tuple{field("path", &ArtifactPreviewArgs::path), field("pages", &ArtifactPreviewArgs::pages)}; }
};

// The model is required here, unlike in ArtifactDesignLintArgs, but it is still raw Json: any
// check of its contents has to happen after the arguments are decoded.
struct ArtifactRenderDocxArgs {
  std::string title;
  Json model;
  std::optional<std::string> template_id;
  std::optional<std::string> output_name;
  static constexpr auto params() { return std::tuple{field("title", &ArtifactRenderDocxArgs::title), field("model", &ArtifactRenderDocxArgs::model), field("templateId", &ArtifactRenderDocxArgs::template_id), field("outputName", &ArtifactRenderDocxArgs::output_name)}; }
};

// Carries the same members as the DOCX and PPTX structs plus an optional raw Json for options,
// which only this format takes.
struct ArtifactRenderPdfArgs {
  std::string title;
  Json model;
  std::optional<std::string> template_id;
  std::optional<std::string> output_name;
  std::optional<Json> options;
  static constexpr auto params() { return std::tuple{field("title", &ArtifactRenderPdfArgs::title), field("model", &ArtifactRenderPdfArgs::model), field("templateId", &ArtifactRenderPdfArgs::template_id), field("outputName", &ArtifactRenderPdfArgs::output_name), field("options", &ArtifactRenderPdfArgs::options)}; }
};

struct ArtifactRenderPptxArgs {
  std::string title;
  Json model;
  std::optional<std::string> template_id;
  std::optional<std::string> output_name;
  static constexpr auto params() { return std::tuple{field("title", &ArtifactRenderPptxArgs::title), field("model", &ArtifactRenderPptxArgs::model), field("templateId", &ArtifactRenderPptxArgs::template_id), field("outputName", &ArtifactRenderPptxArgs::output_name)}; }
};

struct ArtifactSaveCopyArgs {
  std::string artifact_id;
  std::string target_path;
  static constexpr auto params() { return std::tuple{field("artifactId", &ArtifactSaveCopyArgs::artifact_id), field("targetPath", &ArtifactSaveCopyArgs::target_path)}; }
};

struct ArtifactShowInFolderArgs {
  std::string artifact_id;
  static constexpr auto params() { return std::tuple{field("artifactId", &ArtifactShowInFolderArgs::artifact_id)}; }
};

// The expected texts are a plain vector, so a missing list cannot be told from an empty one inside
// the struct, while the optional kind does keep that difference.
struct ArtifactVerifyArgs {
  std::string path;
  std::vector<std::string> expected_text;
  std::optional<std::string> expected_kind;
  static constexpr auto params() { return std::tuple{field("path", &ArtifactVerifyArgs::path), field("expectedText", &ArtifactVerifyArgs::expected_text), field("expectedKind", &ArtifactVerifyArgs::expected_kind)}; }
};

// The argument struct can be derived from a function's type, as the argument decoder does through
// body_traits, so these declarations share one shape: a single const reference to the matching
// struct. Changing a parameter type here also changes which params() is used for decoding.
Result<Answer> artifact_convert(const ArtifactConvertArgs&);
Result<Answer> artifact_copy_to(const ArtifactCopyToArgs&);
Result<Answer> artifact_design_lint(const ArtifactDesignLintArgs&);
Result<Answer> artifact_get_file_bytes(const ArtifactGetFileBytesArgs&);
Result<Answer> artifact_get_manifest(const ArtifactGetManifestArgs&);
Result<Answer> artifact_get_preview_bytes(const ArtifactGetPreviewBytesArgs&);
Result<Answer> artifact_get_source_model(const ArtifactGetSourceModelArgs&);
Result<Answer> artifact_get_text(const ArtifactGetTextArgs&);
Result<Answer> artifact_list(const ArtifactListArgs&);
Result<Answer> artifact_open(const ArtifactOpenArgs&);
Result<Answer> artifact_pdf_extract_text(const ArtifactPdfExtractTextArgs&);
Result<Answer> artifact_pdf_merge(const ArtifactPdfMergeArgs&);
Result<Answer> artifact_pdf_metadata(const ArtifactPdfMetadataArgs&);
Result<Answer> artifact_pdf_page_count(const ArtifactPdfPageCountArgs&);
Result<Answer> artifact_pdf_split(const ArtifactPdfSplitArgs&);
Result<Answer> artifact_pdf_watermark(const ArtifactPdfWatermarkArgs&);
Result<Answer> artifact_preview(const ArtifactPreviewArgs&);
Result<Answer> artifact_render_docx(const ArtifactRenderDocxArgs&);
Result<Answer> artifact_render_pdf(const ArtifactRenderPdfArgs&);
Result<Answer> artifact_render_pptx(const ArtifactRenderPptxArgs&);
Result<Answer> artifact_save_copy(const ArtifactSaveCopyArgs&);
Result<Answer> artifact_show_in_folder(const ArtifactShowInFolderArgs&);
Result<Answer> artifact_verify(const ArtifactVerifyArgs&);

}  // namespace varnok::artifacts
