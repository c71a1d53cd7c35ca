/*
 * Turns one output file of a code run into a stored artifact. register_run_output makes the
 * artifact folder, writes the script and the output into it, adds a preview, checks the stored
 * copy and saves a manifest describing all three. Later steps work from the stored copy, not from
 * the run folder. A failed step ends the registration with an error line, while an empty output is
 * only noted in the manifest.
 */
#include "commands/code_exec/register.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "artifacts/preview.hpp"
#include "artifacts/storage.hpp"
#include "commands/code_exec/run_files.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace varnok::code {
namespace fsys = std::filesystem;
namespace {

// Four kinds pass through unchanged. For json and text the file name decides: notes.md becomes
// markdown, data.json a bundle, as does any other kind.
std::string artifact_kind_for(const std::string& run_kind, const std::string& name) {
  if (run_kind == "csv" || run_kind == "xlsx" || run_kind == "html" || run_kind == "image") return run_kind;
  if (run_kind == "json" || run_kind == "text") {
    return lower_extension(name) == "md" ? "markdown" : "bundle";
  }
  return "bundle";
}

Result<void> write_new_file(const fsys::path& to, const std::string& bytes) {
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) return fail(os_error_detail(errno));
  auto done = write_all(out, bytes.data(), bytes.size());
  // A write error can surface only at close, so its result counts too, but an earlier failure
  // keeps its own message.
  if (close(out) != 0 && done) return fail(os_error_detail(errno));
  return done;
}

Result<void> copy_regular_file(const fsys::path& from, const fsys::path& to) {
  // O_NOFOLLOW refuses a symbolic link as the last path part. O_NONBLOCK keeps the open from
  // hanging on a FIFO that has no writer, so the type check below gets to refuse it.
  const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return fail(os_error_detail(errno));
  struct stat st {};
  // Asking the open descriptor, not the path, makes sure the file checked is the one copied.
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return fail(os_error_detail(EINVAL));
  }
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    // Saved first because close may overwrite errno.
    const int e = errno;
    close(in);
    return fail(os_error_detail(e));
  }
  auto done = copy_descriptor(in, out);
  close(in);
  if (close(out) != 0 && done) return fail(os_error_detail(errno));
  return done;
}

}  // namespace

// When the artifact storage root is not available, the Varnok/artifacts folder under the roaming
// data folder stands in.
fsys::path artifact_store_root() {
  auto root = artifacts::artifact_storage_root();
  return root ? *root : roaming_app_data_dir() / "Varnok" / "artifacts";
}

Result<Json> register_run_output(const fsys::path& run_dir, const std::string& code, const fsys::path& file,
                                 const std::string& name, const std::string& kind, const std::string& mime) {
  const std::string artifact_kind = artifact_kind_for(kind, name);
  const std::string title = "Code output - " + name;
  auto made = artifacts::create_artifact_dir(title);
  if (!made) return std::unexpected(made.error());
  const fsys::path script_copy = made->dir / "source" / "_varnok_main.py";
  // The name goes through slugify before it becomes part of a path; the manifest entry below still
  // shows the original name.
  const fsys::path output_copy = made->dir / "output" / artifacts::slugify(name, "code-output");
  std::error_code ec;
  if (auto w = write_new_file(script_copy, code); !w) return fail("artifact_source_copy_failed: " + w.error().line);
  if (auto c = copy_regular_file(file, output_copy); !c) return fail("artifact_output_copy_failed: " + c.error().line);

  fsys::path preview;
  if (artifact_kind == "image") {
    std::string ext = output_copy.extension().string();
    // Drops the dot, so .jpg gives thumbnail.jpg. An extension that is missing, a lone dot or not
    // valid UTF-8 falls back to png.
    ext = ext.size() > 1 && utf8_lossy(ext) == ext ? ext.substr(1) : "png";
    preview = made->dir / "preview" / ("thumbnail." + ext);
    fsys::copy_file(output_copy, preview, fsys::copy_options::overwrite_existing, ec);
    if (ec) return fail("artifact_preview_copy_failed: " + io_error_detail(ec));
  } else {
    auto drawn = artifacts::render_preview_thumbnail(made->dir / "preview" / "thumbnail.png", title, artifact_kind);
    if (!drawn) return std::unexpected(drawn.error());
    preview = *drawn;
  }
  const std::string preview_label = artifacts::file_label(preview, "thumbnail.png");

  // The error_code overloads report trouble without throwing. A size that cannot be read counts as
  // 0 and is therefore listed as file_empty.
  const bool exists = fsys::exists(output_copy, ec);
  std::uintmax_t size = 0;
  if (exists) {
    size = fsys::file_size(output_copy, ec);
    if (ec) size = 0;
  }
  Json errors = Json::array();
  if (!exists) {
    errors.push_back("file_missing");
  } else if (size == 0) {
    errors.push_back("file_empty");
  }
  // A stored file of 0 bytes gives exists true, readable false and the error file_empty, and the
  // manifest is still written and returned.
  const Json verification = {{"containsExpectedText", Json::array()},
                             {"errors", errors},
                             {"exists", exists},
                             {"pageCount", nullptr},
                             {"readable", exists && size > 0 && errors.empty()},
                             {"slideCount", nullptr},
                             {"warnings", Json::array()},
                             {"wordCount", 0}};
  Json manifest = artifacts::write_artifact_manifest(
      made->id, title, artifact_kind, std::nullopt,
      Json::array({artifacts::artifact_file_entry(script_copy, "_varnok_main.py", "text/x-python", "source")}),
      Json::array({artifacts::artifact_file_entry(output_copy, name, mime, "output")}),
      Json::array({artifacts::artifact_file_entry(preview, preview_label, mime_type_for_name(preview_label), "preview")}),
      verification);
  // Set before write_json_file, so artifact.json and the returned manifest carry the same
  // metadata.
  manifest["metadata"] = {{"originalPath", file.string()}, {"runDir", run_dir.string()}, {"source", "code.execute"}};
  auto written = artifacts::write_json_file(made->dir / "artifact.json", manifest);
  if (!written) return std::unexpected(written.error());
  return manifest;
}

}  // namespace varnok::code
