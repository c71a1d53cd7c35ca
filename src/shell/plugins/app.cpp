// Core application queries and resource handles.
#include "shell/plugin.hpp"
#include "shell/resources.hpp"

namespace varnok::shell {
namespace {

inline constexpr std::string_view kShellVersion = "0.1.0";

// Answers from the configuration the shell hands over in setup, so setup must run before the first
// call.
class AppPlugin : public Plugin {
 public:
  std::string_view name() const override { return "app"; }

  bool handle(PluginCall& call) override {
    const auto& product = context_.config->product;
    const std::string& c = call.command;
    // answer() returns nothing, so the comma expression sends the answer and then yields true to
    // mark the call as taken. The later branches work the same way.
    if (c == "name") return answer(call, product.name), true;
    if (c == "version") return answer(call, product.version), true;
    if (c == "identifier") return answer(call, product.identifier), true;
    if (c == "shell_version") return answer(call, std::string(kShellVersion)), true;
    if (c == "bundle_type") return answer(call, nullptr), true;
    if (c == "supports_multiple_windows") return answer(call, true), true;
    // No answer has been sent at this point, so the responder stays with the caller.
    return false;
  }
};

struct RidArgs {
  std::uint32_t rid = 0;
  static constexpr auto params() { return std::tuple{field("rid", &RidArgs::rid)}; }
};

class ResourcesPlugin : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }

  bool handle(PluginCall& call) override {
    if (call.command != "close") return false;
    RidArgs a;
    // A failed read has already answered the call. Returning true keeps it from being treated as
    // an unknown command and answered a second time.
    if (!read_plugin_args(call, a)) return true;
    // A close that reports false becomes an error naming the id, for example "resource id 7 is
    // invalid".
    if (!context_.resources->close(a.rid))
      return answer_error(call, "resource id " + std::to_string(a.rid) + " is invalid"), true;
    answer(call, nullptr);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_app_plugin() { return std::make_unique<AppPlugin>(); }
std::unique_ptr<Plugin> make_resources_plugin() { return std::make_unique<ResourcesPlugin>(); }

}  // namespace varnok::shell
