// Start-up and the application run: the shell with its five plug-ins in order, the one command dispatcher,
// the configuration built on its own thread (8 MiB stack), then the window event loop on this thread.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "dispatch.hpp"
#include "startup_sweep.hpp"
#include "shell/app.hpp"

namespace varnok {
namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;
constexpr const char* kConfigThread = "varnok-config";

[[noreturn]] void exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

struct ConfigJob {
  shell::ConfigBuilder builder;
  std::optional<shell::AppConfig> config;
};

// The configuration thread: builds the record, or reports its fault and leaves the slot empty.
void* build_config(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  pthread_setname_np(pthread_self(), kConfigThread);
  try {
    job->config = job->builder();
  } catch (const shell::StartupFault& fault) {
    shell::report_fatal(kConfigThread, fault.where(), fault.what());
  } catch (const std::exception& e) {
    shell::report_fatal(kConfigThread, std::source_location::current(), e.what());
  }
  return nullptr;
}

}  // namespace

int run_application(shell::ConfigBuilder builder) {
  // 1. The shell with its default settings (nothing touches the display yet).
  shell::DesktopShell app;

  // 2. The plug-ins, in order; each is validated as it is registered.
  try {
    for (auto& plugin : shell::product_plugins()) app.core().add_plugin(std::move(plugin));
  } catch (const shell::StartupFault& fault) {
    shell::report_fatal("main", fault.where(), fault.what());
    exit_now(kStartupFailureExit);
  }

  // 3. The one handler of native command calls.
  app.core().set_command_handler(&dispatch);

  // 4. The configuration, on a thread of its own with an 8 MiB stack.
  ConfigJob job{builder, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  if (const int rc = pthread_create(&thread, &attr, &build_config, &job); rc != 0) {
    shell::report_fatal("main", std::source_location::current(),
                        std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    exit_now(kStartupFailureExit);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.config) {
    std::fputs("failed to create the application configuration\n", stderr);
    exit_now(kStartupFailureExit);
  }

  // What an earlier run that was killed left half-written, swept beside the start.
  start_startup_sweep(shell::app_data_dir(*job.config));

  // 5. The windows and the event loop, until the main window is closed.
  auto result = app.run(std::move(*job.config));
  if (!result) {
    shell::report_fatal("main", std::source_location::current(),
                        "error while running the application: " + result.error());
    exit_now(kStartupFailureExit);
  }
  // 6. Out at once: commands' background processes and open connections are left as they are.
  exit_now(*result);
}

int run() { return run_application(&shell::build_app_config); }

}  // namespace varnok
