#pragma once
// Helpers shared by the fuzz targets: the readers under test take paths, so inputs go through a private file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace varnok::fuzz {

inline const std::filesystem::path& scratch_dir() {
  // Never destroyed: the removal at exit runs after the statics made before its registration are gone.
  static const std::filesystem::path* const dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "varnok-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    auto* made = new std::filesystem::path(tmpl);
    std::atexit([] { std::error_code ec; std::filesystem::remove_all(scratch_dir(), ec); });
    return made;
  }();
  return *dir;
}

// Writes the input to `name` in the private folder (the readers pick their format by the extension).
inline std::string scratch_file(std::string_view name, const std::uint8_t* data, std::size_t size) {
  const std::string path = (scratch_dir() / name).string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

// Puts outside programs out of reach of a target for the rest of the process: a write into a workbook with
// formulas would otherwise start LibreOffice for every input. Without it the results are dropped, which is
// the part that is our own code.
inline void without_outside_programs() {
  static const bool done = setenv("PATH", (scratch_dir() / "no-programs").c_str(), 1) == 0;
  (void)done;
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace varnok::fuzz
