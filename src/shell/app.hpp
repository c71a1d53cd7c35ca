#pragma once
// The process: start-up in its fixed order, the desktop shell's windows and event loop, and the fatal-error
// reports of start-up failures (exit code 101).
#include <expected>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "shell/config.hpp"
#include "shell/core.hpp"

namespace varnok {

inline constexpr int kStartupFailureExit = 101;

// Runs the application with the product's configuration; returns only on a start-up failure.
int run();
// The same start-up with another configuration builder (the smoke test's failing builder uses it).
int run_application(shell::ConfigBuilder builder);

}  // namespace varnok

namespace varnok::shell {

// "thread 'NAME' panicked at FILE:LINE:COLUMN:" and the message, on standard error.
void report_fatal(std::string_view thread, const std::source_location& where, std::string_view message);

// The desktop shell: GTK windows with WebKitGTK views over the shell core. Built first (without touching
// the display), given plug-ins and the command handler, then run with the finished configuration.
class DesktopShell {
 public:
  DesktopShell();
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  ShellCore& core() { return core_; }

  // Opens the configuration's windows and runs the event loop on this thread until the main window is
  // closed (closing it ends the process; the hidden overlay does not keep it alive). The loop's exit code,
  // or the reason the shell could not be built or run.
  std::expected<int, std::string> run(AppConfig config);

 private:
  ShellCore core_;
  std::unique_ptr<AppConfig> config_;
};

}  // namespace varnok::shell
