/*
 * Creates the folders of new artifacts and builds the JSON that describes them. A title becomes a
 * slug, the slug and a millisecond id name a folder under the storage root, and the entry and
 * manifest builders return plain values that write_json_file puts on disk. No state is kept
 * between calls: making the folder on disk is what claims an id. Failures travel to the caller as
 * error strings in the Result.
 */
#include "artifacts/storage.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "artifacts/text_util.hpp"
#include "core/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace varnok::artifacts {
namespace fsys = std::filesystem;

Result<fsys::path> artifact_storage_root() {
  // A relative or empty XDG_DATA_HOME does not count; the home folder then has to be known.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const bool roaming_known = (xdg != nullptr && *xdg == '/') || home_folder().has_value();
  if (!roaming_known) return fail("artifact_storage_root_unavailable");
  return roaming_app_data_dir() / "Varnok" / "artifacts";
}

std::string slugify(std::string_view text, std::string_view fallback) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      const char c = static_cast<char>(b);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_') {
        out += c;
      } else if (is_unicode_space(b)) {
        out += '-';
      }
      ++i;
      continue;
    }
    // Multi-byte: only white space survives (as "-").
    std::size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    // The lead byte announces the length. A sequence cut off by the end of the text is treated as
    // a single byte and dropped.
    if (i + len > text.size()) len = 1;
    const std::string_view piece = text.substr(i, len);
    if (len > 1 && is_valid_utf8(piece)) {
      // Keeps the payload bits of the lead byte and adds six from each following byte: E3 80 80
      // gives 3, then 0xC0, then 0x3000, the ideographic space.
      char32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(piece[k]) & 0x3F);
      if (is_unicode_space(cp)) out += '-';
      i += len;
    } else {
      ++i;
    }
  }
  auto trimmed = [](char c) { return c == '-' || c == '.' || c == '_'; };
  std::size_t start = 0, end = out.size();
  while (start < end && trimmed(out[start])) ++start;
  while (end > start && trimmed(out[end - 1])) --end;
  out = out.substr(start, end - start);
  // Only ASCII is left by now, so cutting at a byte count cannot split a character.
  if (out.size() > kSlugMaxChars) out.resize(kSlugMaxChars);
  if (out.empty()) return std::string(fallback);
  return out;
}

std::uint64_t unix_millis() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
  // number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t unix_seconds() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

namespace {

// Another folder in the task folder already carries this id (a different title in the same millisecond).
bool id_taken_by_other(const fsys::path& task_dir, const std::string& id, const std::string& own_name) {
  std::error_code ec;
  // The dash closes the id, so a search for artifact-12 does not hit artifact-123-report.
  const std::string prefix = id + "-";
  for (fsys::directory_iterator it(task_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name != own_name && name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

// The clock is read once and each further try adds one to that value. With the clock at 1000 and
// the title "Q1 Report" the first try is local/task-1000/artifact-1000-Q1-Report, the next
// local/task-1001/artifact-1001-Q1-Report.
Result<ArtifactDir> create_artifact_dir_with_clock(std::string_view title,
                                                   const std::function<std::uint64_t()>& now_ms) {
  std::uint64_t id_ms = now_ms();
  auto root = artifact_storage_root();
  if (!root) return std::unexpected(root.error());
  const std::string slug = slugify(title, "artifact");

  std::error_code ec;
  std::string id;
  fsys::path dir;
  std::optional<BuildMark> mark;
  for (;; ++id_ms) {
    // Each id goes into the task folder of its own millisecond, so the check below sees every other holder of
    // it, also one moved on from an earlier millisecond that was taken.
    const fsys::path task_dir = *root / "local" / ("task-" + std::to_string(id_ms));
    fsys::create_directories(task_dir, ec);
    if (ec) return fail("artifact_source_mkdir_failed: " + io_error_detail(ec));
    id = "artifact-" + std::to_string(id_ms);
    const std::string name = id + "-" + slug;
    dir = task_dir / name;
    // mkdir and not create_directories, because it tells a folder made now from one that was there
    // before.
    if (::mkdir(dir.c_str(), 0777) != 0) {
      if (errno == EEXIST) continue;
      return fail("artifact_source_mkdir_failed: " + os_error_detail(errno));
    }
    std::error_code mark_error;  // without it the build still works; only a kill would leave the folder
    if (auto placed = BuildMark::place(dir, mark_error)) mark.emplace(std::move(*placed));
    // This look comes after our own folder exists: of two creators with the same id and different
    // titles, the one that looks last sees the other's folder, so they cannot both keep the id.
    if (id_taken_by_other(task_dir, id, name)) {
      // The mark lies inside the folder and remove deletes only an empty directory, so the mark
      // has to go first.
      mark.reset();
      fsys::remove(dir, ec);
      continue;
    }
    break;
  }
  const struct {
    const char* sub;
    const char* code;
  } subs[] = {{"source", "artifact_source_mkdir_failed"},
              {"output", "artifact_output_mkdir_failed"},
              {"preview", "artifact_preview_mkdir_failed"},
              {"logs", "artifact_logs_mkdir_failed"}};
  for (const auto& s : subs) {
    fsys::create_directories(dir / s.sub, ec);
    if (ec) return fail(std::string(s.code) + ": " + io_error_detail(ec));
  }
  return ArtifactDir{id, dir, std::move(mark)};
}

Result<ArtifactDir> create_artifact_dir(std::string_view title) {
  return create_artifact_dir_with_clock(title, unix_millis);
}

Json artifact_file_entry(const fsys::path& path, std::string_view label, std::string_view mime_type,
                         std::string_view role) {
  std::error_code ec;
  std::uint64_t size = 0;
  struct stat st{};
  // stat follows links, so a link to a regular file gives the size of its target; a folder gives
  // 0.
  if (::stat(path.c_str(), &st) == 0) size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  (void)ec;
  Json entry = Json::object();
  entry["id"] = "file-" + std::to_string(unix_millis());
  entry["label"] = std::string(label);
  entry["mimeType"] = std::string(mime_type);
  entry["path"] = path_text(path);
  entry["role"] = std::string(role);
  entry["sizeBytes"] = size;
  return entry;
}

Json write_artifact_manifest(std::string_view id, std::string_view title, std::string_view kind,
                             const std::optional<std::string>& template_id, Json source_files, Json output_files,
                             Json preview_files, const Json& verification) {
  // One clock read serves both times, so createdAt and updatedAt start out equal. They are stored
  // as decimal text, not as numbers.
  const std::string now = std::to_string(unix_seconds());
  Json m = Json::object();
  m["createdAt"] = now;
  m["designProfile"] = nullptr;
  m["id"] = std::string(id);
  m["kind"] = std::string(kind);
  m["metadata"] = Json::object();
  m["outputFiles"] = std::move(output_files);
  m["previewFiles"] = std::move(preview_files);
  m["requestedBy"] = "chat";
  m["sourceFiles"] = std::move(source_files);
  // A verification that is not an object, such as null, or that has no errors array counts as no
  // failure.
  bool failed = false;
  if (verification.is_object()) {
    auto it = verification.find("errors");
    failed = it != verification.end() && it->is_array() && !it->empty();
  }
  m["status"] = failed ? "failed" : "ready";
  m["taskId"] = "local";
  m["templateId"] = template_id ? Json(*template_id) : Json(nullptr);
  m["title"] = std::string(title);
  m["updatedAt"] = now;
  m["verification"] = verification;
  m["workspaceId"] = "local";
  return m;
}

Result<std::string> pretty_json(const Json& value) {
  // The strict handler makes dump throw on text that is not UTF-8; catching it here lets callers
  // look at the Result alone.
  try {
    return value.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<std::monostate> write_json_file(const fsys::path& path, const Json& value) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fsys::create_directories(path.parent_path(), ec);
    if (ec) return fail("json_mkdir_failed: " + io_error_detail(ec));
  }
  // The whole text is made before the file is touched, so a value that cannot be serialised leaves
  // an existing file as it was.
  auto text = pretty_json(value);
  if (!text) return std::unexpected(text.error());
  if (auto wec = write_file_atomic(path, *text))
    return fail("json_write_failed:" + path_text(path) + ": " + io_error_detail(wec));
  return std::monostate{};
}

std::string file_label(const fsys::path& path, std::string_view fallback) {
  const std::string name = path.filename().native();
  // A path that ends in a slash has an empty file name and takes the fallback too.
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::string(fallback);
  return name;
}

}  // namespace varnok::artifacts
