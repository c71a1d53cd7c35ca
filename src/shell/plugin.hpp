#pragma once
// A plug-in of the shell: a named group of "plugin:NAME|COMMAND" commands. The shell checks the calling
// window's grants before a call reaches a plug-in.
//
// Adding one (for example "secret" with protect/unprotect):
//   1. src/shell/plugins/secret.cpp: a Plugin subclass whose handle() reads its arguments with
//      read_plugin_args (argument records as for native commands) and answers through call.respond, from
//      any thread; blocking work goes to context_ workers or a thread of its own, never the window loop.
//   2. A make_…_plugin() factory here, registered in product_plugins() (plugins/registry.cpp).
//   3. Its command names in the main window's grants (config/app_config.cpp); ungranted names are refused
//      with "Command {} not allowed by ACL" before the plug-in sees them.
//   4. A typed wrapper in web/src/shell/ipc.ts.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.hpp"
#include "dispatch.hpp"
#include "shell/config.hpp"

namespace varnok::shell {

class EventBus;
class Resources;
class DialogHost;
class Launcher;

// Who made a call: the window's label and the page (event sink) it came from; page 0 means none.
struct Caller {
  std::string label;
  std::uint64_t page = 0;
};

struct PluginCall {
  Caller caller;
  std::string name;     // "plugin:store|get"
  std::string command;  // "get"
  Payload args;
  Responder respond;  // exactly once, from any thread
  std::vector<std::string> grants;
};

// What plug-ins may use of the shell once the configuration is known.
struct ShellContext {
  const AppConfig* config = nullptr;
  std::filesystem::path data_dir;  // per-user data folder, named after the application identifier
  EventBus* events = nullptr;
  Resources* resources = nullptr;
  DialogHost* dialogs = nullptr;
  Launcher* launcher = nullptr;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Checked when the plug-in is registered; a text is the reason it is not valid.
  virtual std::optional<std::string> validate() const { return std::nullopt; }
  virtual void setup(const ShellContext& context) { context_ = context; }
  // Takes the call when the plug-in has that command (the responder then belongs to it); false otherwise.
  virtual bool handle(PluginCall& call) = 0;
  // Writes what must survive the process (called before exit).
  virtual void flush() {}

 protected:
  ShellContext context_;
};

// Reads a plug-in command's arguments like a native command's; on failure answers the call and gives false.
template <class A>
bool read_plugin_args(PluginCall& call, A& out) {
  if (auto line = read_command_args(call.args, call.name, out)) {
    call.respond(error_outcome(*line));
    return false;
  }
  return true;
}

inline void answer(PluginCall& call, const Answer& value) { call.respond(value_outcome(value)); }
inline void answer_error(PluginCall& call, std::string_view line) { call.respond(error_outcome(line)); }

// The product's plug-ins, in registration order: settings store, SQL, URL opener, dialogs, OAuth listener,
// secret protection.
std::vector<std::unique_ptr<Plugin>> product_plugins();
// The shell's own plug-ins: paths, events, application queries, resources.
std::vector<std::unique_ptr<Plugin>> core_plugins();

std::unique_ptr<Plugin> make_store_plugin();
std::unique_ptr<Plugin> make_sql_plugin();
std::unique_ptr<Plugin> make_opener_plugin();
std::unique_ptr<Plugin> make_dialog_plugin();
std::unique_ptr<Plugin> make_oauth_plugin();
std::unique_ptr<Plugin> make_secret_plugin();

}  // namespace varnok::shell
