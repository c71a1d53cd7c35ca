// Core events: a page subscribes a callback to an event name; emit reaches every listening page, emit_to
// the pages of one window.
#include "shell/events.hpp"
#include "shell/plugin.hpp"

namespace varnok::shell {
namespace {

struct ListenArgs {
  std::string event;
  std::uint32_t handler = 0;
  static constexpr auto params() {
    return std::tuple{field("event", &ListenArgs::event), field("handler", &ListenArgs::handler)};
  }
};
struct UnlistenArgs {
  std::string event;
  std::uint32_t eventId = 0;
  static constexpr auto params() {
    return std::tuple{field("event", &UnlistenArgs::event), field("eventId", &UnlistenArgs::eventId)};
  }
};
// The payload is optional: an event sent without one carries JSON null, so listeners still get a
// valid value.
struct EmitArgs {
  std::string event;
  std::optional<Json> payload;
  static constexpr auto params() {
    return std::tuple{field("event", &EmitArgs::event), field("payload", &EmitArgs::payload)};
  }
};
struct EmitToArgs {
  Json target;
  std::string event;
  std::optional<Json> payload;
  static constexpr auto params() {
    return std::tuple{field("target", &EmitToArgs::target), field("event", &EmitToArgs::event),
                      field("payload", &EmitToArgs::payload)};
  }
};

constexpr std::string_view kBadName = "only alphanumeric, '-', '/', ':', '_' permitted for event names";

// A target is a label, or {kind, label}; {kind: "Any"} (or no label) means every window.
std::optional<std::string> target_label(const Json& target) {
  // The plain form, such as "main", is itself the label.
  if (target.is_string()) return target.get<std::string>();
  if (target.is_object()) {
    // Only the label is looked at: {kind: "Window", label: "main"} gives "main", and a label that
    // is not a string counts as absent.
    if (auto it = target.find("label"); it != target.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// Checks names and arguments, then passes the work to the event bus in the shell context. The
// plug-in keeps no subscriptions of its own.
class EventPlugin : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  bool handle(PluginCall& call) override {
    const std::string& c = call.command;
    if (c == "listen") {
      ListenArgs a;
      if (!read_plugin_args(call, a)) return true;
      // The name is tested before the bus is touched, so a refused listen leaves no subscription
      // behind.
      if (!valid_event_name(a.event)) return answer_error(call, kBadName), true;
      // A subscription is tied to the page that receives the events, and page 0 means there is
      // none to deliver to.
      if (call.caller.page == 0) return answer_error(call, "the calling page cannot receive events"), true;
      // The page gets back what the bus returned for this subscription.
      answer(call, context_.events->listen(call.caller.page, a.event, a.handler));
      return true;
    }
    if (c == "unlisten") {
      UnlistenArgs a;
      if (!read_plugin_args(call, a)) return true;
      // The name is not checked here as it is for listen and emit, and the answer is null whatever
      // the bus finds.
      context_.events->unlisten(a.event, a.eventId);
      answer(call, nullptr);
      return true;
    }
    if (c == "emit") {
      EmitArgs a;
      if (!read_plugin_args(call, a)) return true;
      if (!valid_event_name(a.event)) return answer_error(call, kBadName), true;
      // The payload is encoded once here, and the bus receives the finished text. Without a target
      // the event is not limited to one window.
      context_.events->emit(a.event, encode(a.payload.value_or(Json(nullptr))));
      answer(call, nullptr);
      return true;
    }
    if (c == "emit_to") {
      EmitToArgs a;
      if (!read_plugin_args(call, a)) return true;
      if (!valid_event_name(a.event)) return answer_error(call, kBadName), true;
      // The same path as emit with a window label added; when target_label gives none, the event
      // goes out as a plain emit does.
      context_.events->emit(a.event, encode(a.payload.value_or(Json(nullptr))), target_label(a.target));
      answer(call, nullptr);
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin() { return std::make_unique<EventPlugin>(); }

}  // namespace varnok::shell
