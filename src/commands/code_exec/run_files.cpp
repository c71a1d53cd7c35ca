/*
 * Makes, fills and clears the folder of a code run, and holds the helpers that name, classify,
 * read and encode its files. make_run_dir creates the folder and keeps a descriptor to it open;
 * copy_in and write create files relative to that descriptor and record their names in made_.
 * hand_over then gives exactly those names to the sandbox user, so it belongs after the last
 * write. Cleaning up goes by path: remove_all_but clears the folder and sets finished_, and
 * without that the destructor deletes it whole.
 */
#include "commands/code_exec/run_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "commands/code_exec/runtime.hpp"
#include "core/utf8.hpp"
#include "platform/os_error.hpp"
#include "platform/sandbox.hpp"

namespace varnok::code {
namespace fsys = std::filesystem;
namespace {

// Length of the UTF-8 sequence starting at s[i], or 0 when it is invalid; -1 when it runs past the end.
int utf8_sequence(const std::string& s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the length: 0xE2 shifted right by 4 is 0xE, so three
  // bytes. A continuation byte such as 0x82 matches no pattern and gives 0.
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0) return 0;
  if (len == 1) return 1;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and bytes above 0xF4 would lead past
  // U+10FFFF.
  if (b == 0xC0 || b == 0xC1 || b > 0xF4) return 0;
  for (int k = 1; k < len; ++k) {
    if (i + static_cast<std::size_t>(k) >= s.size()) return -1;
    const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((c >> 6) != 0x2) return 0;
    // For four first bytes the second has a narrower range: 0xE0 and 0xF0 would otherwise allow
    // overlong forms, 0xED surrogates and 0xF4 values past U+10FFFF. ED A0 80, which would be
    // U+D800, is rejected here.
    if (k == 1) {
      if (b == 0xE0 && c < 0xA0) return 0;
      if (b == 0xED && c > 0x9F) return 0;
      if (b == 0xF0 && c < 0x90) return 0;
      if (b == 0xF4 && c > 0x8F) return 0;
    }
  }
  return len;
}

}  // namespace

// Loops because write may take fewer bytes than it was offered. A size of 0 succeeds without a
// call.
Result<void> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so it is reported as EIO instead of being retried forever.
    if (n <= 0) return fail(os_error_detail(n < 0 ? errno : EIO));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Copies from the current position of `in` to its end and leaves both descriptors open for the
// caller to close.
Result<void> copy_descriptor(int in, int out) {
  char block[65536];
  for (;;) {
    const ssize_t n = read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_detail(errno));
    if (n == 0) return {};
    if (auto done = write_all(out, block, static_cast<std::size_t>(n)); !done) return done;
  }
}

// "Report.CSV" gives "csv", and a file called just "png" gives "png". Only ASCII letters are
// lowered, whatever the locale.
std::string lower_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? name : name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

RunDir::RunDir(RunDir&& other) noexcept
    : path(std::move(other.path)), fd_(other.fd_), finished_(other.finished_), made_(std::move(other.made_)) {
  // Without these two resets the destructor of the moved-from object would close the descriptor
  // and delete the folder while the new owner uses them.
  other.fd_ = -1;
  other.path.clear();
}

// An empty path marks a default-made or moved-from object, which has no folder to delete.
RunDir::~RunDir() {
  if (fd_ >= 0) close(fd_);
  if (!finished_ && !path.empty()) {
    std::error_code ec;
    fsys::remove_all(path, ec);
  }
}

Result<RunDir> make_run_dir(const fsys::path& runs_root, const std::string& run_id) {
  std::string templ = (runs_root / ((run_id.empty() ? "" : run_id + "-") + "XXXXXX")).string();
  // mkdtemp writes the random letters into the string itself and creates a new folder with access
  // for the owner alone; it never opens an existing one.
  if (!mkdtemp(templ.data())) return fail("run_dir_create_failed: " + os_error_detail(errno));
  RunDir dir;
  // Set before the open, so that the destructor removes the new folder when the open fails.
  dir.path = templ;
  dir.fd_ = open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir.fd_ < 0) return fail("run_dir_create_failed: " + os_error_detail(errno));
  return dir;
}

Result<void> RunDir::write(const std::string& name, const std::string& bytes) {
  if (made_.contains(name)) unlinkat(fd_, name.c_str(), 0);  // ours: a later input of the same name replaces it
  // O_EXCL makes this fail when the name exists and was not made by this object, so nothing
  // already there is written through.
  const int out = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) return fail(os_error_detail(errno));
  made_.insert(name);
  auto done = write_all(out, bytes.data(), bytes.size());
  // close can report a write error that came late. It is returned only when the writing itself
  // succeeded, so the first error wins.
  if (close(out) != 0 && done) return fail(os_error_detail(errno));
  return done;
}

Result<void> RunDir::copy_in(const std::string& src, const std::string& name) {
  const int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(os_error_detail(errno));
  struct stat st {};
  // The check is made on the open descriptor, so the file judged is the file copied. Folders give
  // EISDIR; devices, pipes and a failed fstat, which leaves the zeroed struct, give EINVAL.
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(in);
    return fail(os_error_detail(e));
  }
  if (made_.contains(name)) unlinkat(fd_, name.c_str(), 0);
  const int out = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    // Saved first, because close may change errno.
    const int e = errno;
    close(in);
    return fail(os_error_detail(e));
  }
  made_.insert(name);
  auto done = copy_descriptor(in, out);
  close(in);
  if (close(out) != 0 && done) return fail(os_error_detail(errno));
  return done;
}

Result<void> RunDir::hand_over() {
  const uid_t uid = sandbox_uid();
  const gid_t gid = sandbox_gid();
  // When the sandbox runs as the current user, the files already have the right owner.
  if (uid == geteuid()) return {};
  for (const auto& name : made_)
    if (fchownat(fd_, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_error_detail(errno));
  // The folder stays ours and opens to the sandbox user's group: the sandbox enters it before it drops root.
  if (fchown(fd_, static_cast<uid_t>(-1), gid) != 0 || fchmod(fd_, 0770) != 0) return fail(os_error_detail(errno));
  return {};
}

void RunDir::remove_all_but(const std::set<std::string>& keep) {
  // From here on the destructor leaves the folder alone; otherwise it would delete the kept files
  // too.
  finished_ = true;
  std::error_code ec;
  // A run may leave folders it made unwritable; they are ours to open again.
  for (fsys::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // Links are passed over, since changing permissions through one would alter its target outside
    // the folder.
    if (it->is_directory(sec) && !it->is_symlink(sec))
      fsys::permissions(it->path(), fsys::perms::owner_all, fsys::perm_options::add, sec);
  }
  ec.clear();
  for (fsys::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    const std::string name = it->path().filename().string();
    // A name in `keep` is honoured only for a regular file directly in the folder; a link or
    // subfolder of that name is removed.
    if (keep.contains(name) && it->is_regular_file(sec) && !it->is_symlink(sec)) continue;
    fsys::remove_all(it->path(), sec);
  }
  if (keep.empty()) fsys::remove_all(path, ec);
}

// Cuts at the last slash or backslash, then drops characters outside the allowed set: "..\data/my
// file?.csv" becomes "my file.csv". The result can be empty, "." or "..", so callers have to test
// for those before using it as a file name.
std::string sanitize_file_name(const std::string& text) {
  const auto cut = text.find_last_of("/\\");
  const std::string last = cut == std::string::npos ? text : text.substr(cut + 1);
  std::string kept;
  for (char c : last) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                    c == '-' || c == '.' || c == '_';
    if (ok) kept += c;
  }
  return trim(kept);
}

// A blank workspace counts as none given.
fsys::path code_runs_root(const std::optional<std::string>& workspace_root) {
  if (workspace_root) {
    const std::string t = trim(*workspace_root);
    if (!t.empty()) return fsys::path(t) / ".varnok-code-runs";
  }
  return app_data_root() / "code-runs";
}

std::set<std::string> list_run_files(const fsys::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (fsys::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // is_regular_file follows links, so a link to a file needs its own test. Subfolders are not
    // entered, and names that are not valid UTF-8 are left out.
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    const std::string name = it->path().filename().string();
    if (utf8_lossy(name) == name) names.insert(name);
  }
  return names;
}

std::string output_kind_for_name(const std::string& name) {
  const std::string e = lower_extension(name);
  if (e == "png" || e == "jpg" || e == "jpeg" || e == "gif" || e == "webp" || e == "svg" || e == "bmp") return "image";
  if (e == "csv" || e == "tsv") return "csv";
  if (e == "json") return "json";
  if (e == "xlsx" || e == "xls") return "xlsx";
  if (e == "html" || e == "htm") return "html";
  if (e == "txt" || e == "log" || e == "md") return "text";
  return "file";
}

// Knows fewer extensions than output_kind_for_name: "notes.txt" has the kind "text" but gets the
// general binary type here.
std::string mime_type_for_name(const std::string& name) {
  const std::string e = lower_extension(name);
  if (e == "png") return "image/png";
  if (e == "jpg" || e == "jpeg") return "image/jpeg";
  if (e == "gif") return "image/gif";
  if (e == "webp") return "image/webp";
  if (e == "svg") return "image/svg+xml";
  if (e == "csv") return "text/csv";
  if (e == "json") return "application/json";
  if (e == "html" || e == "htm") return "text/html";
  return "application/octet-stream";
}

// The qualified name is needed; a plain utf8_lossy would call this function again without end.
std::string utf8_lossy(const std::string& bytes) { return varnok::utf8_lossy(bytes); }

std::optional<TextExcerpt> read_text_excerpt(const fsys::path& path, std::size_t max_chars) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One character more than the excerpt tells whether there is more; 4 bytes is the longest character.
  std::string buf((max_chars + 1) * 4, '\0');
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  // Reaching the end of a short file sets only eofbit and failbit, so bad() is the right test, and
  // gcount gives the bytes that arrived.
  if (in.bad()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(in.gcount()));
  TextExcerpt ex;
  std::size_t i = 0, chars = 0;
  while (i < buf.size()) {
    // Truncated means that at least one byte is left after the last character allowed: with a
    // limit of 3, "abcd" gives "abc" and true, while "abc" gives false.
    if (chars == max_chars) {
      ex.truncated = true;
      break;
    }
    int len = utf8_sequence(buf, i);
    // The buffer has room for one character beyond the limit, so a cut sequence (-1) met here was
    // cut by the end of the file, not by the buffer.
    if (len <= 0) return std::nullopt;
    ex.text.append(buf, i, static_cast<std::size_t>(len));
    i += static_cast<std::size_t>(len);
    ++chars;
  }
  return ex;
}

std::string base64_encode(const std::string& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes are joined into 24 bits and read back as four 6-bit indexes, so "Man" becomes
    // "TWFu".
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  // One byte left gives two characters and "==", so "M" becomes "TQ=="; two left give three and
  // "=", so "Ma" becomes "TWE=".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace varnok::code
