/*
 * Answers the artifact commands: listing, reading, opening, previewing, verifying and copying out
 * of the store. Handlers that start from an artifact id load its manifest or stored output path
 * first and pass lookup errors on unchanged. Paths given by a caller are checked for NUL before
 * they are expanded, and those that must belong to the store go through
 * ensure_inside_artifact_store. Both copying commands share copy_exclusive, which creates its
 * target or fails, so they never replace a file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "artifacts/commands.hpp"
#include "artifacts/lookup.hpp"
#include "artifacts/opener.hpp"
#include "artifacts/preview.hpp"
#include "artifacts/storage.hpp"
#include "artifacts/text_extract.hpp"
#include "artifacts/text_util.hpp"
#include "artifacts/verify.hpp"
#include "core/utf8.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace varnok::artifacts {
namespace fsys = std::filesystem;
namespace {

// Files answered as byte arrays become one JSON number per byte; copies stop at a size no artifact reaches.
constexpr std::uint64_t kBytesAnswerMax = 32 * kMiB;
constexpr std::uint64_t kCopyMaxBytes = 4096 * kMiB;

// Answers the JSON as one string of pretty text, not as a nested value.
Result<Answer> pretty_answer(const Json& value) {
  auto text = pretty_json(value);
  if (!text) return std::unexpected(text.error());
  return Answer(std::move(*text));
}

// Works on the array behind the Answer so that the space for all numbers is reserved once. The
// loop variable is unsigned: byte 0xFF becomes 255, not -1.
Answer bytes_answer(const std::string& bytes) {
  Answer out = Answer::array();
  auto& arr = out.get_ref<Answer::array_t&>();
  arr.reserve(bytes.size());
  for (unsigned char b : bytes) arr.emplace_back(static_cast<unsigned>(b));
  return out;
}

// Copies a regular file of at most kCopyMaxBytes into a file that must not exist yet (O_EXCL, so a file that
// appears meanwhile is never replaced); a partial target we created is removed.
std::error_code copy_exclusive(const fsys::path& from, const fsys::path& to) {
  RegularFile in;
  if (auto ec = open_regular_file(from.native(), kCopyMaxBytes, in)) return ec;
  // Asks the open descriptor and not the path, so the mode belongs to the very file being read.
  struct stat st{};
  if (::fstat(in.fd(), &st) != 0) return {errno, std::system_category()};
  // Takes over the permission bits, without set-id and sticky bits, and adds read and write for
  // the owner: 0444 becomes 0644 and 0555 becomes 0755, before the umask applies.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (st.st_mode & 0777) | 0600);
  if (out < 0) return {errno, std::system_category()};
  char buf[1 << 16];
  std::error_code failure;
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t got = ::read(in.fd(), buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      failure = {errno, std::system_category()};
      break;
    }
    if (got == 0) break;
    copied += static_cast<std::uint64_t>(got);
    if (copied > kCopyMaxBytes) {  // the file grew after it was opened
      failure = FileLimitError::too_large;
      break;
    }
    // write may take fewer bytes than offered, so done moves on until the chunk is out: of 65536
    // bytes, a first write of 40000 leaves 25536 for the next. An interrupted write is tried
    // again; another error sets failure, which ends this loop and then the outer one.
    for (ssize_t done = 0; done < got && !failure;) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(got - done));
      if (w < 0) {
        if (errno != EINTR) failure = {errno, std::system_category()};
        continue;
      }
      done += w;
    }
    if (failure) break;
  }
  // close can be the first call to report a write error, so it counts as a failure as well,
  // without hiding an earlier one.
  if (::close(out) != 0 && !failure) failure = {errno, std::system_category()};
  // Reached only after the open above created the target, so an entry that was there before is not
  // what gets removed.
  if (failure) ::unlink(to.c_str());
  return failure;
}

// lstat does not follow links, so a dangling link counts as an entry too. A path that cannot be
// examined counts as absent; for copies the exclusive create then has the last word.
bool entry_exists(const fsys::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// A name usable as one folder component: not empty, not "." or "..", no separator.
bool plain_folder_name(const std::string& name) {
  // NUL is refused because system calls would end the name there.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The last component of a path as the copy target's name; empty when it has none.
std::string last_component(std::string path) {
  // Strips the endings for which path::filename would give an empty name or a dot: "docs/a.pdf/./"
  // loses the slash, then the "/.", and yields "a.pdf".
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.size() >= 2 && path.ends_with("/.")) {
      path.resize(path.size() - 2);
      continue;
    }
    break;
  }
  if (path == "." ) return {};
  const std::string name = fsys::path(path).filename().native();
  if (name == ".." || name == "/") return {};
  return name;
}

// No file id is passed here, just the role, so the choice among several outputs is left to
// artifact_file_by_role.
Result<fsys::path> first_output_of(const std::string& artifact_id) {
  auto manifest = load_artifact_manifest(artifact_id);
  if (!manifest) return std::unexpected(manifest.error());
  return artifact_file_by_role(*manifest, std::nullopt, "output");
}

}  // namespace

Result<Answer> artifact_list(const ArtifactListArgs& args) {
  auto root = artifact_storage_root();
  if (!root) return std::unexpected(root.error());
  // A missing workspace means "local", while an empty one skips that level, so a given task is
  // then looked up right under the root.
  const std::string workspace = args.workspace_id.value_or("local");
  const std::string task = args.task_id.value_or("");
  fsys::path folder = *root;
  bool valid = true;
  if (!workspace.empty()) {
    valid = plain_folder_name(workspace);
    folder /= workspace;
  }
  if (valid && !task.empty()) {
    valid = plain_folder_name(task);
    folder /= task;
  }
  std::error_code ec;
  // A name that is not a plain component, or a folder that does not exist, widens the scan to the
  // whole store instead of failing. A workspace of "../x" therefore lists everything in the store
  // and does not lead out of it.
  if (!valid || !fsys::is_directory(folder, ec)) folder = *root;
  std::vector<Json> manifests;
  scan_artifact_manifests(folder, manifests);
  Json list = Json::array();
  for (auto& m : manifests) list.push_back(std::move(m));
  return pretty_answer(list);
}

Result<Answer> artifact_get_manifest(const ArtifactGetManifestArgs& args) {
  auto manifest = load_artifact_manifest(args.artifact_id);
  if (!manifest) return std::unexpected(manifest.error());
  return pretty_answer(*manifest);
}

Result<Answer> artifact_get_file_bytes(const ArtifactGetFileBytesArgs& args) {
  auto manifest = load_artifact_manifest(args.artifact_id);
  if (!manifest) return std::unexpected(manifest.error());
  auto path = artifact_file_by_role(*manifest, args.file_id, "output");
  if (!path) return std::unexpected(path.error());
  std::string bytes;
  // The same limit goes to the read and to the message, so keep the two together when changing it.
  if (auto ec = read_whole_file(*path, bytes, kBytesAnswerMax))
    return fail("artifact_file_read_failed:" + path_text(*path) + ": " + file_limit_detail(ec, kBytesAnswerMax));
  return bytes_answer(bytes);
}

Result<Answer> artifact_get_preview_bytes(const ArtifactGetPreviewBytesArgs& args) {
  auto manifest = load_artifact_manifest(args.artifact_id);
  if (!manifest) return std::unexpected(manifest.error());
  auto path = artifact_file_by_role(*manifest, std::nullopt, "preview");
  if (!path) return std::unexpected(path.error());
  std::string bytes;
  if (auto ec = read_whole_file(*path, bytes, kBytesAnswerMax))
    return fail("artifact_preview_read_failed:" + path_text(*path) + ": " + file_limit_detail(ec, kBytesAnswerMax));
  return bytes_answer(bytes);
}

// Answers the text of the first entry in sourceFiles; later entries are not looked at. Each shape
// the manifest can fall short of is tested before it is used.
Result<Answer> artifact_get_source_model(const ArtifactGetSourceModelArgs& args) {
  auto manifest = load_artifact_manifest(args.artifact_id);
  if (!manifest) return std::unexpected(manifest.error());
  if (!manifest->is_object()) return fail("manifest_missing_sourceFiles");
  auto sources = manifest->find("sourceFiles");
  if (sources == manifest->end() || !sources->is_array()) return fail("manifest_missing_sourceFiles");
  if (sources->empty()) return fail("artifact_no_source_files");
  const Json& first = sources->front();
  // The order of the tests matters: first is const, and operator[] on a const object needs the key
  // to be present.
  if (!first.is_object() || !first.contains("path") || !first["path"].is_string())
    return fail("artifact_source_path_missing");
  // The path is text from the manifest, so it has to pass the store check before the file is read.
  auto path = ensure_inside_artifact_store(first["path"].get<std::string>());
  if (!path) return std::unexpected(path.error());
  std::string text;
  if (auto ec = read_whole_file(*path, text))
    return fail("artifact_source_read_failed:" + path_text(*path) + ": " + io_error_detail(ec));
  if (!is_valid_utf8(text)) return fail("artifact_source_read_failed:" + path_text(*path) + ": " + kNotUtf8Detail);
  return Answer(std::move(text));
}

// The extractor goes by the file extension, so an output such as an image ends in
// unsupported_extract_format.
Result<Answer> artifact_get_text(const ArtifactGetTextArgs& args) {
  auto path = first_output_of(args.artifact_id);
  if (!path) return std::unexpected(path.error());
  auto text = extract_artifact_text(path->native());
  if (!text) return std::unexpected(text.error());
  return Answer(std::move(*text));
}

Result<Answer> artifact_open(const ArtifactOpenArgs& args) {
  fsys::path target;
  // The id wins when both are given; the path is then ignored.
  if (args.artifact_id) {
    auto path = first_output_of(*args.artifact_id);
    if (!path) return std::unexpected(path.error());
    target = *path;
  } else if (args.path) {
    if (path_has_nul(*args.path)) return fail(kNulInPathError);
    auto path = ensure_inside_artifact_store(expand_tilde_path(*args.path));
    if (!path) return std::unexpected(path.error());
    target = *path;
  } else {
    return fail("path_or_artifact_id_required");
  }
  std::error_code ec;
  if (!fsys::exists(target, ec)) return fail("open_path_missing:" + path_text(target));
  // Has to come before the hand-over to the default application, since nothing can be refused
  // after that.
  if (is_launchable_file(target)) return fail("blocked: not_a_document:" + path_text(target));
  if (auto err = open_with_default_app(target)) return fail("artifact_open_failed: " + *err);
  return Answer("Opened " + path_text(target));
}

Result<Answer> artifact_show_in_folder(const ArtifactShowInFolderArgs& args) {
  auto path = first_output_of(args.artifact_id);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  if (!fsys::exists(*path, ec)) return fail("show_path_missing:" + path_text(*path));
  if (auto err = reveal_in_file_manager(*path)) return fail("artifact_show_in_folder_failed: " + *err);
  return Answer("Shown in folder " + path_text(*path));
}

Result<Answer> artifact_save_copy(const ArtifactSaveCopyArgs& args) {
  auto source = first_output_of(args.artifact_id);
  if (!source) return std::unexpected(source.error());
  if (path_has_nul(args.target_path)) return fail(kNulInPathError);
  const fsys::path target = expand_tilde_path(args.target_path);
  // Gives a clear code before any parent folder is made. An entry that appears after this test
  // still stops copy_exclusive, but under artifact_save_copy_failed.
  if (entry_exists(target)) return fail("blocked: target_exists:" + path_text(target));
  if (target.has_parent_path()) {
    std::error_code ec;
    fsys::create_directories(target.parent_path(), ec);
    if (ec) return fail("save_copy_mkdir_failed: " + io_error_detail(ec));
  }
  if (auto ec = copy_exclusive(*source, target))
    return fail("artifact_save_copy_failed: " + file_limit_detail(ec, kCopyMaxBytes));
  return Answer(path_text(target));
}

Result<Answer> artifact_copy_to(const ArtifactCopyToArgs& args) {
  // source_text gives the copy its name and appears in the answer; read_from, the result of the
  // store check, is what gets read.
  std::string source_text;
  fsys::path read_from;
  if (args.from_path) {
    // Only files of the store leave through this copy; any other file is the file tools' business.
    if (path_has_nul(*args.from_path)) return fail(kNulInPathError);
    source_text = expand_tilde_path(*args.from_path);
    auto inside = ensure_inside_artifact_store(source_text);
    if (!inside) return std::unexpected(inside.error());
    read_from = *inside;
  } else if (args.artifact_id) {
    auto stored = artifact_first_output_path(*args.artifact_id);
    if (!stored) return std::unexpected(stored.error());
    // The stored path gets the same store check as one given by the caller.
    auto inside = ensure_inside_artifact_store(*stored);
    if (!inside) return std::unexpected(inside.error());
    source_text = *stored;
    read_from = *inside;
  } else {
    return fail("artifact_id_or_from_path_required");
  }
  if (path_has_nul(args.target_dir)) return fail(kNulInPathError);
  const fsys::path target_dir = expand_tilde_path(args.target_dir);
  std::error_code ec;
  fsys::create_directories(target_dir, ec);
  if (ec) return fail("copy_target_mkdir_failed: " + io_error_detail(ec));
  const std::string name = last_component(source_text);
  if (name.empty()) return fail("source_file_name_missing");
  const fsys::path target = target_dir / name;
  if (entry_exists(target)) return fail("blocked: target_exists:" + path_text(target));
  if (auto ec = copy_exclusive(read_from, target))
    return fail("artifact_copy_failed: " + file_limit_detail(ec, kCopyMaxBytes));
  return Answer("Copied " + utf8_lossy_per_byte(source_text) + " -> " + path_text(target));
}

Result<Answer> artifact_verify(const ArtifactVerifyArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  return pretty_answer(verify_artifact_file(expand_tilde_path(args.path), args.expected_text, args.expected_kind));
}

namespace {
// A stable folder name for a file's preview (FNV-1a of its absolute path).
std::string preview_folder_name(const fsys::path& absolute) {
  // Start value and prime are those of 64-bit FNV-1a, and the unsigned product wraps modulo 2^64.
  // Changing either number would send files to new preview folders and leave their old pictures
  // behind. Padding to 16 digits keeps the names equally long.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : absolute.native()) hash = (hash ^ c) * 1099511628211ull;
  return fmt::format("file-{:016x}", hash);
}
}  // namespace

Result<Answer> artifact_preview(const ArtifactPreviewArgs& args) {
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  const fsys::path path = expand_tilde_path(args.path);
  // Splits at the last dot: "report.final.docx" gives the title "report.final" and the kind
  // "docx". Parts that are not UTF-8 fall back to "Artifact" and to an empty kind.
  const std::string stem = path.filename().stem().native();
  const std::string title = is_valid_utf8(stem) ? stem : "Artifact";
  std::string kind = path.filename().extension().native();
  if (!kind.empty()) kind.erase(0, 1);
  if (!is_valid_utf8(kind)) kind.clear();
  // A bare file name has no parent, so its picture would belong in the current folder.
  const fsys::path folder = path.parent_path().empty() ? fsys::path(".") : path.parent_path();
  fsys::path image = folder / "thumbnail.png";

  // Only into the store, and never over a picture someone else made: the preview of a file outside the store
  // goes to the store's "previews" folder, one sub-folder per file.
  std::error_code ec;
  if (!would_lie_inside_artifact_store(image)) {
    auto root = artifact_storage_root();
    if (!root) return std::unexpected(root.error());
    // Hashing the absolute path gives "a.pdf" and its full path the same folder, as long as the
    // working folder stays the same.
    image = *root / "previews" / preview_folder_name(fsys::absolute(path, ec)) / "thumbnail.png";
    // The new location is tested as well, before anything is drawn there.
    if (!would_lie_inside_artifact_store(image)) return fail("blocked: path_outside_artifact_store");
  }
  // An existing entry is replaced only if is_drawn_preview accepts it. symlink_status looks at the
  // link itself, so a link is refused even when it points to such a picture.
  if (entry_exists(image) &&
      !(fsys::is_regular_file(fsys::symlink_status(image, ec)) && is_drawn_preview(image)))
    return fail("blocked: target_exists:" + path_text(image));

  auto written = render_preview_thumbnail(image, title, kind);
  if (!written) return std::unexpected(written.error());
  // The answer is a string holding JSON text, an array with one path, and not an array value.
  return Answer(Json::array({path_text(*written)}).dump());
}

}  // namespace varnok::artifacts
