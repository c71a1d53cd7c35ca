/*
 * Routes calls from pages to plug-ins or to one native command handler. Plug-ins are registered
 * with add_plugin, then start binds the configuration and sets them up; call_message parses a
 * page's JSON text and hands the result to call, which picks the route by name prefix. Failures
 * found while routing go to the responder as error outcomes, while registration faults are thrown.
 * The configuration is kept as a plain pointer, so it must outlive the core's use of it.
 */
#include "shell/core.hpp"

#include "core/json_read.hpp"
#include "platform/paths.hpp"

namespace varnok::shell {

std::string not_allowed_line(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::filesystem::path app_data_dir(const AppConfig& config) {
  return roaming_app_data_dir() / config.product.identifier;
}

ShellCore::ShellCore() : runtime_(std::make_unique<Runtime>()) {}

ShellCore::~ShellCore() = default;

void ShellCore::add_plugin(std::unique_ptr<Plugin> plugin) {
  if (!plugin) throw StartupFault("a plug-in could not be built");
  if (auto reason = plugin->validate())
    throw StartupFault("plug-in " + std::string(plugin->name()) + " is not valid: " + *reason);
  if (find_plugin(plugin->name()) != nullptr)
    throw StartupFault("plug-in " + std::string(plugin->name()) + " is already registered");
  plugins_.push_back(std::move(plugin));
}

Plugin* ShellCore::find_plugin(std::string_view name) const {
  for (const auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

void ShellCore::start(const AppConfig& config, DialogHost& dialogs, Launcher& launcher) {
  config_ = &config;
  // The shell's own plug-ins go through the same name check, so one registered earlier under the
  // same name makes start throw. Setup waits until all are registered.
  for (auto& p : core_plugins()) add_plugin(std::move(p));
  ShellContext context{&config, app_data_dir(config), &events_, &resources_, &dialogs, &launcher};
  for (auto& p : plugins_) p->setup(context);
}

void ShellCore::call(const Caller& caller, std::string name, Payload args, Responder respond) {
  if (!name.starts_with(kPluginPrefix)) {
    // name and respond are not moved, since the not-found answer below needs them.
    CommandCall native{name, std::move(args), respond,
                       config_ ? config_->grants_for(caller.label) : std::vector<std::string>{}};
    if (handler_ == nullptr || !handler_(*runtime_, std::move(native)))
      respond(error_outcome(not_found_line(name)));
    return;
  }
  // Checked before the lookup, so an ungranted name gets the same answer whether or not it exists;
  // before start no plug-in call passes.
  if (config_ == nullptr || !config_->allows(caller.label, name)) {
    respond(error_outcome(not_allowed_line(name)));
    return;
  }
  const std::string_view rest = std::string_view(name).substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  // For plugin:store|get, rest is store|get and bar is 5, giving plug-in store and command get.
  // Without a bar the null plug-in returns below, before bar + 1 is used.
  Plugin* plugin = bar == std::string_view::npos ? nullptr : find_plugin(rest.substr(0, bar));
  if (plugin == nullptr) {
    respond(error_outcome(not_found_line(name)));
    return;
  }
  PluginCall pc{caller,          name,    std::string(rest.substr(bar + 1)),
                std::move(args), respond, config_->grants_for(caller.label)};
  if (!plugin->handle(pc)) respond(error_outcome(not_found_line(name)));
}

void ShellCore::call_message(const Caller& caller, std::string_view message, Responder respond) {
  if (auto line = oversized_message_line(message)) {
    respond(error_outcome(*line));
    return;
  }
  auto parsed = parse_call_json(message);
  if (!parsed || !parsed->is_object()) {
    respond(error_outcome("invalid IPC message: " +
                          (parsed ? std::string("not an object") : parsed.error().line)));
    return;
  }
  std::string name;
  Payload payload;
  bool have_args = false;
  for (auto& [key, value] : parsed->items()) {
    if (key == "cmd" && value.is_string() && name.empty()) name = value.get<std::string>();
    // Whichever of args and bytes comes first wins; for bytes the value is not read, only the flag
    // is set.
    if (key == "args" && !have_args) {
      payload.json = std::move(value);
      have_args = true;
    }
    if (key == "bytes" && !have_args) {
      payload.is_bytes = true;
      have_args = true;
    }
  }
  if (name.empty()) {
    respond(error_outcome("invalid IPC message: no command name"));
    return;
  }
  if (!have_args || payload.json.is_null()) payload.json = OrderedJson::object();
  call(caller, std::move(name), std::move(payload), std::move(respond));
}

void ShellCore::flush() {
  for (auto& p : plugins_) p->flush();
}

}  // namespace varnok::shell
