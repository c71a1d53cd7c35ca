#pragma once
// The shell without its windows: the registered plug-ins, the one native command handler, the worker
// runtime, events and resources, and the bridge that routes a page's call. The desktop shell (GTK) and
// the test harness (HTTP + WebSocket) both drive this.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch.hpp"
#include "shell/config.hpp"
#include "shell/events.hpp"
#include "shell/host.hpp"
#include "shell/plugin.hpp"
#include "shell/resources.hpp"

namespace varnok::shell {

// Handles every call whose name is not a plug-in command; false when it knows no such command.
using CommandHandler = bool (*)(Runtime& runtime, CommandCall&& call);

inline constexpr std::string_view kPluginPrefix = "plugin:";

std::string not_allowed_line(std::string_view name);

class ShellCore {
 public:
  ShellCore();
  ~ShellCore();
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;

  // Validates and registers a plug-in; throws StartupFault when it is not valid or its name is taken.
  void add_plugin(std::unique_ptr<Plugin> plugin);
  void set_command_handler(CommandHandler handler) { handler_ = handler; }

  // Binds the configuration and the host's services, adds the shell's own plug-ins and sets all up.
  void start(const AppConfig& config, DialogHost& dialogs, Launcher& launcher);

  // Routes one call: plug-in names after the caller's grant check, everything else to the handler.
  void call(const Caller& caller, std::string name, Payload args, Responder respond);
  // The same for a page's message, the JSON text {"cmd": NAME, "args": VALUE}.
  void call_message(const Caller& caller, std::string_view message, Responder respond);

  // Lets the plug-ins write what must outlive the process.
  void flush();

  const AppConfig& config() const { return *config_; }
  EventBus& events() { return events_; }
  Resources& resources() { return resources_; }
  Runtime& runtime() { return *runtime_; }
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }

 private:
  Plugin* find_plugin(std::string_view name) const;

  std::unique_ptr<Runtime> runtime_;
  CommandHandler handler_ = nullptr;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  const AppConfig* config_ = nullptr;
  EventBus events_;
  Resources resources_;
};

// The per-user data folder: the roaming application-data folder + the application identifier.
std::filesystem::path app_data_dir(const AppConfig& config);

}  // namespace varnok::shell
