// Native dialogs: file open and save, and message boxes. The host shows them (GTK in the desktop shell, a
// scripted queue in the harness); the page's promise settles when the user closes the dialog.
#include "shell/host.hpp"
#include "shell/plugin.hpp"

namespace varnok::shell {
namespace {

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
  static constexpr std::string_view record_name = "DialogFilter";
  static constexpr std::size_t min_array_len = 2;
  static constexpr auto fields() {
    return std::tuple{field("name", &Filter::name), field("extensions", &Filter::extensions)};
  }
};

// One record serves both open and save. Each field is optional, so an absent one can be told from
// an empty or false one and gets its default in handle.
struct DialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> defaultPath;
  std::optional<std::vector<Filter>> filters;
  std::optional<bool> multiple;
  std::optional<bool> directory;
  std::optional<bool> recursive;
  std::optional<bool> canCreateDirectories;
  static constexpr std::string_view record_name = "OpenDialogOptions";
  static constexpr std::size_t min_array_len = 0;
  static constexpr auto fields() {
    return std::tuple{field("title", &DialogOptions::title),
                      field("defaultPath", &DialogOptions::defaultPath),
                      field("filters", &DialogOptions::filters),
                      field("multiple", &DialogOptions::multiple),
                      field("directory", &DialogOptions::directory),
                      field("recursive", &DialogOptions::recursive),
                      field("canCreateDirectories", &DialogOptions::canCreateDirectories)};
  }
};

struct FileArgs {
  std::optional<DialogOptions> options;
  static constexpr auto params() { return std::tuple{field("options", &FileArgs::options)}; }
};

struct MessageArgs {
  std::string message;
  std::optional<std::string> title;
  std::optional<std::string> kind;
  std::optional<std::string> okButtonLabel;
  static constexpr auto params() {
    return std::tuple{field("message", &MessageArgs::message), field("title", &MessageArgs::title),
                      field("kind", &MessageArgs::kind), field("okButtonLabel", &MessageArgs::okButtonLabel)};
  }
};

// Turns a call into a request for the dialog host and returns at once. The answer is sent later
// from the callback, so a true from handle here means the call was taken, not that the user has
// chosen.
class DialogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  bool handle(PluginCall& call) override {
    if (call.command == "open" || call.command == "save") {
      FileArgs args;
      if (!read_plugin_args(call, args)) return true;
      // A call without options is treated like one with an empty record, so the defaults below
      // cover both.
      const DialogOptions a{args.options.value_or(DialogOptions{})};
      FileDialogRequest req;
      req.window = call.caller.label;
      req.save = call.command == "save";
      req.title = a.title.value_or("");
      req.default_path = a.defaultPath;
      for (auto& f : a.filters.value_or(std::vector<Filter>{})) req.filters.push_back({f.name, f.extensions});
      // A save names one target, so multiple and directory are forced to false for it even when
      // the page sends true.
      req.multiple = !req.save && a.multiple.value_or(false);
      req.directory = !req.save && a.directory.value_or(false);
      // Copied out so that the callback can hold the flag by value without keeping the whole
      // request.
      const bool multiple = req.multiple;
      // The callback owns a copy of the responder because call is only a reference and may be gone
      // by the time the dialog closes.
      context_.dialogs->pick(req, [respond = call.respond, multiple](std::vector<std::string> paths) {
        // The shape of the answer follows the request, not the number of paths. No path gives
        // null; one path gives a plain string without multiple, but a list of one with it. A page
        // that asked for multiple can thus rely on a list or null.
        if (paths.empty()) return respond(value_outcome(nullptr));
        if (!multiple) return respond(value_outcome(paths.front()));
        respond(value_outcome(Answer(paths)));
      });
      return true;
    }
    if (call.command == "message") {
      MessageArgs a;
      if (!read_plugin_args(call, a)) return true;
      // The values are positional: window label, title, text, kind, button label. A missing title
      // falls back to the product name and a missing kind to "info"; a missing button label is
      // passed as empty text.
      MessageRequest req{call.caller.label, a.title.value_or(context_.config->product.name), a.message,
                         a.kind.value_or("info"), a.okButtonLabel.value_or("")};
      context_.dialogs->message(req, [respond = call.respond](std::string button) {
        // The answer is the button text as the host reports it.
        respond(value_outcome(Answer(std::move(button))));
      });
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace varnok::shell
