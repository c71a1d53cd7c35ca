#pragma once
// Names, folders and file descriptions of code runs.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "core/result.hpp"

namespace varnok::code {

// A run folder made fresh for one run (never reused) and written only through descriptors that follow no link.
class RunDir {
 public:
  RunDir() = default;
  RunDir(RunDir&& other) noexcept;
  RunDir& operator=(RunDir&&) = delete;
  ~RunDir();
  std::filesystem::path path;
  // Errors are the detail of the failure ("... (os error N)").
  Result<void> copy_in(const std::string& src, const std::string& name);
  Result<void> write(const std::string& name, const std::string& bytes);
  // What we put into the folder becomes the sandbox user's, and the folder writable for its group, so the run
  // can change them.
  Result<void> hand_over();
  // Everything but the named files goes; the folder too when nothing is kept. Without this call the whole
  // folder goes with the object (a refused or failed run leaves nothing behind).
  void remove_all_but(const std::set<std::string>& keep);

 private:
  friend Result<RunDir> make_run_dir(const std::filesystem::path&, const std::string&);
  int fd_ = -1;
  bool finished_ = false;
  std::set<std::string> made_;
};
// "<run id>-XXXXXX" under the runs root, or the "run_dir_create_failed" line.
Result<RunDir> make_run_dir(const std::filesystem::path& runs_root, const std::string& run_id);

std::string sanitize_file_name(const std::string& text);
std::filesystem::path code_runs_root(const std::optional<std::string>& workspace_root);
std::set<std::string> list_run_files(const std::filesystem::path& dir);

std::string output_kind_for_name(const std::string& name);
std::string mime_type_for_name(const std::string& name);

struct TextExcerpt {
  std::string text;
  bool truncated = false;
};
// The first max_chars characters of a UTF-8 file, read as a bounded stream; none when the bytes read are not
// UTF-8 or the file cannot be read.
std::optional<TextExcerpt> read_text_excerpt(const std::filesystem::path& path, std::size_t max_chars);

// Lossy UTF-8: each invalid sequence becomes U+FFFD.
std::string utf8_lossy(const std::string& bytes);
std::string base64_encode(const std::string& bytes);

// Descriptor copies for run inputs and registered outputs; a short write or read error is the failure line.
Result<void> write_all(int fd, const char* data, std::size_t size);
Result<void> copy_descriptor(int in, int out);
// The lower-case text after the last dot (the whole name when it has none).
std::string lower_extension(const std::string& name);

}  // namespace varnok::code
