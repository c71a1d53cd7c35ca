#pragma once
// One document converted by LibreOffice's soffice, headless, in a private profile and under a time limit.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace varnok::artifacts {

// A bound for a hung soffice only: on a small, busy machine a first start with a fresh profile alone takes
// minutes, and a conversion stopped early turns into the simpler fallback output.
inline constexpr std::chrono::seconds kLibreOfficeTimeout{300};

// The soffice program to start: the installation folders first, then "libreoffice" and "soffice" on PATH.
std::optional<std::string> find_libreoffice();

// Where soffice puts the result: the input's stem ("converted" when it has none or it is not UTF-8), a dot
// and the format text unchanged, in the output folder.
std::filesystem::path libreoffice_output_path(const std::filesystem::path& input, const std::string& format,
                                              const std::filesystem::path& out_dir);

// Converts input to format into out_dir and answers the output path; HTML files are opened as text
// documents. Errors: "blocked: LibreOffice is not installed or not on PATH", "convert_out_mkdir_failed: {}",
// "libreoffice_start_failed: {}", "libreoffice_convert_failed: {}", "libreoffice_output_missing:{}".
Result<std::filesystem::path> libreoffice_convert(const std::filesystem::path& input,
                                                  const std::string& format,
                                                  const std::filesystem::path& out_dir,
                                                  std::chrono::milliseconds timeout = kLibreOfficeTimeout);

}  // namespace varnok::artifacts
