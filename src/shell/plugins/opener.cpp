// URL opener: addresses within the configured scope, paths, and revealing items in the file manager.
#include "platform/os_error.hpp"
#include "shell/events.hpp"
#include "shell/host.hpp"
#include "shell/plugin.hpp"

namespace varnok::shell {
namespace {

struct UrlArgs {
  std::string url;
  std::optional<std::string> with;
  static constexpr auto params() {
    return std::tuple{field("url", &UrlArgs::url), field("with", &UrlArgs::with)};
  }
};
struct OpenArgs {
  std::string path;
  std::optional<std::string> with;
  static constexpr auto params() {
    return std::tuple{field("path", &OpenArgs::path), field("with", &OpenArgs::with)};
  }
};
// Takes a list, a single path or both; each field may be missing, and handle joins them into one
// list.
struct RevealArgs {
  std::optional<std::vector<std::string>> paths;
  std::optional<std::string> path;
  static constexpr auto params() {
    return std::tuple{field("paths", &RevealArgs::paths), field("path", &RevealArgs::path)};
  }
};

// Passes addresses and paths to the launcher and turns its result into the answer. A launcher
// result with text is an error; an empty one is answered with null, which says the opener was
// started, not that it succeeded.
class OpenerPlugin : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }

  bool handle(PluginCall& call) override {
    if (call.command == "open_url") {
      UrlArgs a;
      if (!read_plugin_args(call, a)) return true;
      // The scope test comes before the launcher is called, so a refused address starts no
      // program.
      if (!in_scope(a.url)) {
        answer_error(call, "Not allowed to open url " + a.url);
        return true;
      }
      // An opener that fails after it started (no browser, one that refuses to run) is told to the page.
      EventBus* events = context_.events;
      // The callback may run after handle has returned, from a thread of the launcher, so it holds
      // its own copies of the address and the bus pointer and does not refer to call or a.
      const std::string url = a.url;
      finish(call, context_.launcher->open_watched(url, [events, url](std::string why) {
        if (events) events->emit("opener://failed", encode(Json{{"url", url}, {"message", std::move(why)}}));
      }));
      return true;
    }
    if (call.command == "open_path") {
      OpenArgs a;
      if (!read_plugin_args(call, a)) return true;
      finish(call, context_.launcher->open(a.path));
      return true;
    }
    if (call.command == "reveal_item_in_dir") {
      RevealArgs a;
      if (!read_plugin_args(call, a)) return true;
      // The single path goes after the list: paths ["/a"] with path "/b" gives "/a", "/b".
      std::vector<std::string> paths = a.paths.value_or(std::vector<std::string>{});
      if (a.path) paths.push_back(*a.path);
      if (paths.empty()) {
        answer_error(call, "invalid args `paths` for command `" + call.name + "`: command " + call.name +
                               " missing required key paths");
        return true;
      }
      // All paths are checked before the first is shown, so one missing item means that no folder
      // opens at all.
      for (const auto& p : paths) {
        std::error_code ec;
        if (!std::filesystem::exists(p, ec)) {
          answer_error(call, "Failed to reveal " + p + ": " + os_error_detail(ENOENT));
          return true;
        }
      }
      // Stops at the first failure, and folders already opened stay open. Each exit from this
      // branch answers the call exactly once.
      for (const auto& p : paths) {
        if (auto err = context_.launcher->reveal(p)) {
          answer_error(call, *err);
          return true;
        }
      }
      answer(call, nullptr);
      return true;
    }
    return false;
  }

 private:
  // One matching pattern is enough, and an empty scope list matches nothing, so each address is
  // then refused.
  bool in_scope(const std::string& url) const {
    for (const auto& pattern : context_.config->opener_url_scope)
      if (glob_match(pattern, url)) return true;
    return false;
  }

  static void finish(PluginCall& call, const std::optional<std::string>& error) {
    if (error) {
      answer_error(call, *error);
    } else {
      answer(call, nullptr);
    }
  }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace varnok::shell
