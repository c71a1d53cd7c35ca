#include "artifacts/libreoffice.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "artifacts/leftovers.hpp"
#include "artifacts/text_util.hpp"
#include "core/utf8.hpp"
#include "platform/child_process.hpp"
#include "platform/libreoffice_env.hpp"
#include "platform/os_error.hpp"

namespace varnok::artifacts {
namespace {

constexpr const char* kCandidates[] = {
    "C:\\Program Files\\LibreOffice\\program\\soffice.com",
    "C:\\Program Files\\LibreOffice\\program\\soffice.exe",
    "/Applications/LibreOffice.app/Contents/MacOS/soffice",
    "libreoffice",
    "soffice",
};

std::string file_url(const std::filesystem::path& absolute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolute.native()) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A fresh profile per run, so a running LibreOffice of the user never takes over the job (it would answer
// at once with no output) and runs cannot disturb each other. It also holds soffice's temporary files and
// carries a build mark, so that what a killed run leaves is found and removed later.
class PrivateProfile {
 public:
  PrivateProfile() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "varnok-soffice-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      errno_ = errno;
      return;
    }
    dir_ = pattern;
    if (auto mark = BuildMark::place(dir_, ec)) mark_.emplace(std::move(*mark));
    if (!mark_ || !std::filesystem::create_directory(temp(), ec)) {
      errno_ = ec.value();
      remove();
    }
  }
  ~PrivateProfile() { remove(); }
  PrivateProfile(const PrivateProfile&) = delete;
  PrivateProfile& operator=(const PrivateProfile&) = delete;
  // Empty when the profile could not be made.
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path temp() const { return dir_ / "tmp"; }
  int error() const { return errno_; }

 private:
  void remove() {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
    mark_.reset();
  }
  std::filesystem::path dir_;
  std::optional<BuildMark> mark_;
  int errno_ = 0;
};

}  // namespace

std::optional<std::string> find_libreoffice() {
  for (const char* candidate : kCandidates) {
    const std::filesystem::path p(candidate);
    if (p.is_absolute()) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(p, ec)) return p.string();
      continue;
    }
    // Paths of another platform's form are neither full paths nor program names here.
    if (std::string_view(candidate).find_first_of("\\/:") != std::string_view::npos) continue;
    if (auto found = find_program(candidate)) return found;
  }
  return std::nullopt;
}

std::filesystem::path libreoffice_output_path(const std::filesystem::path& input, const std::string& format,
                                              const std::filesystem::path& out_dir) {
  std::string stem;
  if (input.has_filename()) stem = input.stem().native();
  if (stem.empty() || !is_valid_utf8(stem)) stem = "converted";
  return out_dir / (stem + "." + format);
}

Result<std::filesystem::path> libreoffice_convert(const std::filesystem::path& input,
                                                  const std::string& format,
                                                  const std::filesystem::path& out_dir,
                                                  std::chrono::milliseconds timeout) {
  const auto program = find_libreoffice();
  if (!program) return fail("blocked: LibreOffice is not installed or not on PATH");

  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) return fail("convert_out_mkdir_failed: " + io_error_detail(ec));

  sweep_leftovers_once();
  PrivateProfile profile;
  if (profile.dir().empty()) return fail("libreoffice_start_failed: " + os_error_detail(profile.error()));

  // Absolute, so a path that starts with "-" is never taken for an option.
  const std::filesystem::path abs_input = std::filesystem::absolute(input, ec);
  const std::filesystem::path abs_out = std::filesystem::absolute(out_dir, ec);

  ChildOptions options;
  options.argv = {*program, "-env:UserInstallation=" + file_url(profile.dir())};
  // Opened as a web page, an HTML file loses its first block and gains an empty first page in the PDF;
  // opened as a text document it keeps everything.
  const std::string ext = ascii_lower(file_extension(input));
  if (ext == "html" || ext == "htm") options.argv.push_back("--infilter=HTML (StarWriter)");
  for (std::string arg : {std::string("--headless"), std::string("--convert-to"), format,
                          std::string("--outdir"), abs_out.empty() ? out_dir.string() : abs_out.string(),
                          abs_input.empty() ? input.string() : abs_input.string()})
    options.argv.push_back(std::move(arg));
  options.env["TMPDIR"] = profile.temp().string();
  options.env["GLIBC_TUNABLES"] = libreoffice_glibc_tunables(std::getenv("GLIBC_TUNABLES"));
  options.timeout = timeout;
  const ChildResult run = run_child(options);
  if (!run.started) return fail("libreoffice_start_failed: " + os_error_detail(run.spawn_errno));
  if (run.timed_out) {
    const auto ms = timeout.count();
    const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return fail("libreoffice_convert_failed: soffice did not finish within " + limit + " and was stopped");
  }
  if (!run.success()) return fail("libreoffice_convert_failed: " + utf8_lossy_per_byte(run.err));

  const auto output = libreoffice_output_path(input, format, out_dir);
  if (!std::filesystem::exists(output, ec)) return fail("libreoffice_output_missing:" + path_text(output));
  return output;
}

}  // namespace varnok::artifacts
