/*
 * Changes cells of an ODS file by having LibreOffice convert a staged copy to XLSX, editing that,
 * and converting it back. The staged copy, the XLSX, the new ODS and the LibreOffice profile share
 * one temporary folder. The user's file is only read until both conversions and the edit have
 * succeeded; then it is copied to a backup, replaced, and read back. Failures come back as text
 * that mostly starts with a fixed code such as file_not_found, and success as encoded JSON.
 */
#include "commands/sheets/ods_roundtrip.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/sheets/internal.hpp"
#include "commands/sheets/xlsx_write.hpp"
#include "platform/atomic_file.hpp"
#include "platform/child_process.hpp"
#include "platform/libreoffice_env.hpp"
#include "platform/os_error.hpp"

namespace varnok::sheets {

namespace fs = std::filesystem;

namespace {

constexpr auto kProbeLimit = std::chrono::seconds(60);
constexpr auto kConvertLimit = std::chrono::seconds(300);

std::string lossy_utf8(const std::string& s) {
  if (valid_utf8(s)) return s;
  std::string out;
  for (unsigned char c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

Result<std::string> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(os_error_detail(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file is not an error: inserting nothing sets the fail bit on ss, not the bad bit on
  // `in`, and the result is an empty string.
  if (in.bad()) return fail(os_error_detail(errno));
  return std::move(ss).str();
}

// Copies through a temporary file beside the target, so the target is whole at every moment.
Result<void> copy_atomic(const std::string& from, const std::string& to) {
  auto bytes = read_all(from);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto ec = write_file_atomic(to, *bytes)) return fail(io_error_detail(ec));
  return {};
}

}  // namespace

// Tries the candidates in order and returns the first whose --version run succeeds, so a program
// that exists but cannot start is passed over. Each try may last up to kProbeLimit.
std::optional<std::string> find_soffice() {
  for (const char* candidate : {"soffice", "libreoffice", "C:\\Program Files\\LibreOffice\\program\\soffice.exe",
                                "C:\\Program Files (x86)\\LibreOffice\\program\\soffice.exe"}) {
    ChildOptions o;
    o.argv = {candidate, "--version"};
    o.timeout = kProbeLimit;
    if (run_child(o).success()) return std::string(candidate);
  }
  return std::nullopt;
}

// Runs one conversion, then works out the output path itself from the input's stem and the
// target's extension, because the command line names only a folder for the result.
Result<std::string> convert_with_soffice(const std::string& program, const std::string& input,
                                         const std::string& target, const std::string& out_dir,
                                         const std::string& profile_dir) {
  ChildOptions o;
  // A private profile keeps the run from handing the job to a LibreOffice the user has open.
  o.argv = {program,        "-env:UserInstallation=file://" + profile_dir,
            "--headless",   "--convert-to",
            target,         "--outdir",
            out_dir,        input};
  o.env["GLIBC_TUNABLES"] = libreoffice_glibc_tunables(std::getenv("GLIBC_TUNABLES"));
  o.timeout = kConvertLimit;
  auto r = run_child(o);
  // The order matters: a child that never started or was stopped at the time limit is reported as
  // such, before the general failure that quotes its output.
  if (!r.started) return fail("libreoffice_start_failed: " + os_error_detail(r.spawn_errno));
  if (r.timed_out)
    return fail("libreoffice_convert_failed: LibreOffice did not finish within " +
                std::to_string(kConvertLimit.count()) + " s");
  if (!r.success()) return fail("libreoffice_convert_failed: " + lossy_utf8(r.out) + lossy_utf8(r.err));
  std::string stem = fs::path(input).stem().string();
  if (stem.empty() || !valid_utf8(stem)) return fail("bad_input_filename");
  // A target may carry a filter after a colon, and only the part before it is the extension. Input
  // "book.ods" with target "xlsx" gives "book.xlsx" in out_dir.
  std::string ext = target.substr(0, target.find(':'));
  while (!ext.empty() && ext.front() == '.') ext.erase(ext.begin());
  std::string expected = (fs::path(out_dir) / (stem + "." + ext)).string();
  std::error_code ec;
  // A successful exit alone is not taken as proof of a conversion; the file must be there. This
  // only tests existence, so a file already at that path would pass as the result.
  if (!fs::exists(fs::status(expected, ec))) return fail("libreoffice_output_missing: " + expected);
  return expected;
}

// "book.ods" gives "book.backup.ods" in the same folder, and "book" gives "book.backup.ods" too. A
// leading dot does not start an extension, so ".ods" gives ".ods.backup.ods". The name is fixed
// for a path, so a later write replaces the earlier backup.
std::string ods_backup_path(const std::string& path) {
  fs::path p(path);
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
  if (stem.empty() || !valid_utf8(stem)) stem = "spreadsheet";
  if (ext.empty() || !valid_utf8(ext)) ext = "ods";
  return (p.parent_path() / (stem + ".backup." + ext)).string();
}

// Lets JSON text be nested as a value instead of a quoted string; text that does not parse is kept
// as a plain string.
Json json_value_or_text(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const std::exception&) {
    return Json(text);
  }
}

Result<std::string> write_ods_roundtrip(const std::string& path, const std::optional<std::string>& sheet,
                                        const std::optional<SheetRows>& rows,
                                        const std::optional<std::vector<CellEdit>>& cells,
                                        const std::optional<std::string>& start_cell,
                                        const std::optional<std::string>& mode) {
  std::error_code ec;
  if (!fs::exists(fs::status(path, ec))) return fail("file_not_found: " + path);
  auto program = find_soffice();
  if (!program)
    return fail(
        "ods_write_requires_libreoffice: direct ODS write is not available and LibreOffice headless was not found. "
        "Ask the user before creating an XLSX copy.");
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  fs::path tmp_root = fs::temp_directory_path(ec);
  if (ec) return fail("failed_to_create_temp_dir: " + io_error_detail(ec));
  // A private folder (mode 0700, unguessable) rather than a predictable name in the shared temporary folder.
  std::string tmpl = (tmp_root / ("varnok_ods_roundtrip_" + std::to_string(ms.count()) + "_XXXXXX")).string();
  // mkdtemp replaces the X's inside tmpl itself, so tmpl holds the real folder name only after
  // this call.
  if (!mkdtemp(tmpl.data())) return fail("failed_to_create_temp_dir: " + os_error_detail(errno));
  fs::path work(tmpl);
  fs::path profile = work / "lo-profile";

  std::string file_name = fs::path(path).filename().string();
  if (file_name.empty()) return fail("bad_ods_filename");
  // Keeps the original file name, since its stem decides what both converted files are called.
  fs::path staged = work / file_name;
  fs::copy_file(path, staged, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail("failed_to_stage_ods: " + io_error_detail(ec));

  // Removes only the profile, and its own error code keeps a failed removal from overwriting ec.
  // The work folder goes at the very end, after the read back.
  auto drop_profile = [&] {
    std::error_code ignore;
    fs::remove_all(profile, ignore);
  };
  auto xlsx = convert_with_soffice(*program, staged.string(), "xlsx", work.string(), profile.string());
  // The comma runs drop_profile first and then returns the error.
  if (!xlsx) return drop_profile(), std::unexpected(xlsx.error());
  // The formulas' results are dropped only: LibreOffice computes them on the way back to ODS.
  auto written = write_xlsx_cells(*xlsx, sheet, rows, cells, start_cell, mode, FormulaPass::Defer);
  if (!written) return drop_profile(), std::unexpected(written.error());
  // The way back writes to this same name: "book.ods" became "book.xlsx", which becomes "book.ods"
  // again. Left in place, the unedited copy could pass the existence check in convert_with_soffice
  // as the new file.
  fs::remove(staged, ec);
  auto ods = convert_with_soffice(*program, *xlsx, "ods", work.string(), profile.string());
  drop_profile();
  if (!ods) return std::unexpected(ods.error());

  std::string backup = ods_backup_path(path);
  // The backup must be complete before the original is touched; if it fails, the original stays as
  // it was.
  if (auto r = copy_atomic(path, backup); !r) return fail("failed_to_create_backup " + backup + ": " + r.error().line);
  if (auto r = copy_atomic(*ods, path); !r) return fail("failed_to_replace_original_ods: " + r.error().line);
  // Runs after the replacement, so an error here means the file at `path` is already the new one
  // and the former content is in the backup.
  auto readback = read_sheet_text(path, std::nullopt, 5);
  if (!readback) return std::unexpected(readback.error());
  fs::remove_all(work, ec);

  Json o = Json::object();
  o["backup"] = backup;
  o["format"] = "ods";
  o["message"] = "Updated original ODS via LibreOffice round-trip with backup " + backup + ".";
  o["path"] = path;
  o["policy"] = "roundtrip_with_backup";
  o["readback"] = json_value_or_text(*readback);
  o["status"] = "saved";
  o["write_result"] = json_value_or_text(*written);
  return encode(o);
}

}  // namespace varnok::sheets
