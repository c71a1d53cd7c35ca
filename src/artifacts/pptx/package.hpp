#pragma once
// Pieces shared by the PPTX and DOCX writers: an in-memory ZIP package and XML-safe text.
#include <zip.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace varnok::artifacts::ooxml {

inline constexpr std::string_view kXmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// Why adding an entry failed: starting it (the archive's message) or copying its bytes (the system's).
struct EntryError {
  bool writing = false;
  std::string detail;
};

// A ZIP archive built in memory: Deflate at the default level, 1980-01-01 00:00:00, mode 0644.
class MemoryZip {
 public:
  // Fails with the archive library's message.
  static Result<MemoryZip> create();

  std::optional<EntryError> add(const std::string& name, std::string_view bytes);
  // Writes the central directory and answers the archive's bytes, or the library's message.
  std::expected<std::string, std::string> finish();

 private:
  struct SourceFree {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
  };
  struct ArchiveDiscard {
    void operator()(zip_t* z) const { zip_discard(z); }
  };
  MemoryZip() = default;
  std::unique_ptr<zip_source_t, SourceFree> buffer_;
  // Declared last so that it is discarded before the buffer it writes into.
  std::unique_ptr<zip_t, ArchiveDiscard> archive_;
};

// Drops the characters XML 1.0 cannot carry at all (most C0 controls, lone surrogates, U+FFFE/U+FFFF);
// one of them would make the whole part unreadable.
std::string xml_chars(std::string_view text);

// Creates the folder of `path` with its missing ancestors; the system's error text on failure.
std::optional<std::string> make_parent_folder(const std::filesystem::path& path);

}  // namespace varnok::artifacts::ooxml
