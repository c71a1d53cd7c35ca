#pragma once
// Events between pages and from the shell: listeners per page, delivered to every page that listens
// (or to one window's pages when a target label is given).
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::shell {

class EventBus {
 public:
  // Runs a page's callback `handler` with the event object {event, id, payload} (JSON text). Called from
  // any thread; the page's transport hops to its own loop.
  using Deliver = std::function<void(std::uint32_t handler, const std::string& event_json)>;

  std::uint64_t add_page(std::string label, Deliver deliver);
  void remove_page(std::uint64_t page);
  // A page that reloads loses its callbacks, so its listeners go too.
  void clear_listeners(std::uint64_t page);

  std::uint32_t listen(std::uint64_t page, std::string event, std::uint32_t handler);
  void unlisten(std::string_view event, std::uint32_t id);
  // payload_json is encoded JSON. Without a target every listener gets it.
  void emit(std::string_view event, const std::string& payload_json,
            const std::optional<std::string>& target_label = std::nullopt);

  std::size_t listener_count() const;

 private:
  struct Page {
    std::string label;
    Deliver deliver;
  };
  struct Listener {
    std::uint64_t page;
    std::string event;
    std::uint32_t handler;
  };
  mutable std::mutex mutex_;
  std::uint64_t next_page_ = 1;
  std::uint32_t next_id_ = 1;
  std::map<std::uint64_t, Page> pages_;
  std::map<std::uint32_t, Listener> listeners_;
};

// Event names are letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

}  // namespace varnok::shell
