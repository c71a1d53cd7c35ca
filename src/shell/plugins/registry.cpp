/*
 * Builds the two plugin lists, product and core, by calling one factory per plugin in a fixed
 * order. Each call makes new instances and hands their ownership to the caller. The core factories
 * are declared here, so each declaration must match its definition or linking fails.
 */
#include "shell/plugin.hpp"

namespace varnok::shell {

std::unique_ptr<Plugin> make_path_plugin();
std::unique_ptr<Plugin> make_event_plugin();
std::unique_ptr<Plugin> make_app_plugin();
std::unique_ptr<Plugin> make_resources_plugin();

std::vector<std::unique_ptr<Plugin>> product_plugins() {
  std::vector<std::unique_ptr<Plugin>> p;
  p.push_back(make_store_plugin());
  p.push_back(make_sql_plugin());
  p.push_back(make_opener_plugin());
  p.push_back(make_dialog_plugin());
  p.push_back(make_oauth_plugin());
  p.push_back(make_secret_plugin());
  return p;
}

std::vector<std::unique_ptr<Plugin>> core_plugins() {
  std::vector<std::unique_ptr<Plugin>> p;
  p.push_back(make_path_plugin());
  p.push_back(make_event_plugin());
  p.push_back(make_app_plugin());
  p.push_back(make_resources_plugin());
  return p;
}

}  // namespace varnok::shell
