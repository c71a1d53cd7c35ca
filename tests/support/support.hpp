#pragma once
// Helpers shared by the native test suites.
#include <filesystem>
#include <string>
#include <vector>

#include "command_table.hpp"
#include "core/result.hpp"

namespace varnok::testing {

// A fresh folder under the system temp folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// Runs one command through the real dispatcher and worker pool and waits for its answer.
Outcome call(const std::string& name, const std::string& json_args = "{}");

// The answer value (ok) or the error line (not ok), decoded from the outcome's JSON.
OrderedJson answer_of(const Outcome& outcome);
std::string error_line(const Outcome& outcome);
// One command's answer as text (a string as it stands, other values as JSON), or "ERR " and its error line.
std::string command_text(const std::string& name, const Json& args);

struct ProcessOutput {
  int exit_code = -1;
  std::string out;
  std::string err;
};
// Runs a program with explicit arguments (no shell) and collects both pipes.
ProcessOutput run_program(const std::vector<std::string>& argv, const std::string& input = "");
// `soffice args...` with the malloc settings the application's own conversions give it (a quarter of the
// start time), for a test's own conversions.
std::vector<std::string> soffice_argv(const std::vector<std::string>& args);

// Path of build/bin/varnok-invoke and of the source tree.
std::string invoke_path();
std::filesystem::path source_dir();

// A private X server (Xvfb) for tests that need a display; optional window manager. Sets DISPLAY while alive.
class XServer {
 public:
  explicit XServer(bool with_window_manager = false);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  const std::string& display() const { return display_; }

 private:
  int xvfb_pid_ = -1;
  int wm_pid_ = -1;
  std::string display_;
  std::string previous_display_;
};

}  // namespace varnok::testing
