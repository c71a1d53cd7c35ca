/*
 * Keeps pages and their listeners in two maps under one mutex and hands each emitted event to the
 * listeners that match it. A page is added first, and the number it receives ties its listeners to
 * it; emit skips a listener whose page number is not registered. Matching and JSON building happen
 * under the lock, while the deliver calls come after it is released, on the emitting thread.
 */
#include "shell/events.hpp"

#include <cctype>

#include "core/result.hpp"

namespace varnok::shell {

std::uint64_t EventBus::add_page(std::string label, Deliver deliver) {
  std::lock_guard lock(mutex_);
  const auto id = next_page_++;
  pages_.emplace(id, Page{std::move(label), std::move(deliver)});
  return id;
}

void EventBus::remove_page(std::uint64_t page) {
  std::lock_guard lock(mutex_);
  pages_.erase(page);
  std::erase_if(listeners_, [page](const auto& kv) { return kv.second.page == page; });
}

void EventBus::clear_listeners(std::uint64_t page) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [page](const auto& kv) { return kv.second.page == page; });
}

std::uint32_t EventBus::listen(std::uint64_t page, std::string event, std::uint32_t handler) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  listeners_.emplace(id, Listener{page, std::move(event), handler});
  return id;
}

void EventBus::unlisten(std::string_view event, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(id);
  // Both id and name must match: a known id given with another event's name removes nothing, and
  // neither does an unknown id.
  if (it != listeners_.end() && it->second.event == event) listeners_.erase(it);
}

void EventBus::emit(std::string_view event, const std::string& payload_json,
                    const std::optional<std::string>& target_label) {
  struct Delivery {
    Deliver deliver;
    std::uint32_t handler;
    std::string json;
  };
  // Copies of the callbacks, so that they run after the unlock: the mutex is not recursive, and a
  // deliver that called back into the bus would otherwise deadlock. A page removed in between can
  // still get this event.
  std::vector<Delivery> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, l] : listeners_) {
      if (l.event != event) continue;
      auto page = pages_.find(l.page);
      if (page == pages_.end()) continue;
      if (target_label && page->second.label != *target_label) continue;
      // The payload goes in as it stands, so it must already be valid JSON: event "a/b", id 3 and
      // payload [1] give {"event":"a/b","id":3,"payload":[1]}.
      std::string json = "{\"event\":" + encode(Json(std::string(event))) + ",\"id\":" + std::to_string(id) +
                         ",\"payload\":" + payload_json + "}";
      out.push_back({page->second.deliver, l.handler, std::move(json)});
    }
  }
  for (auto& d : out) d.deliver(d.handler, d.json);
}

std::size_t EventBus::listener_count() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // Unsigned, because std::isalnum is undefined for negative char values such as UTF-8 bytes.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

}  // namespace varnok::shell
