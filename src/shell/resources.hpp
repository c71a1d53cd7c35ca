/*
 * Keeps shared native objects in a mutex-guarded table under numbers counted up from 1. get()
 * gives null when the number is unknown or its object has another type. close() drops only the
 * table's reference, so an object in use elsewhere lives on.
 */
#pragma once
// Handles the page holds to native objects (a loaded store): numbered, closed with plugin:resources|close.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace varnok::shell {

struct Resource {
  // Being virtual, it also makes the dynamic cast in get() possible.
  virtual ~Resource() = default;
};

class Resources {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    const auto rid = next_++;
    table_.emplace(rid, std::move(resource));
    return rid;
  }
  template <class T>
  std::shared_ptr<T> get(std::uint32_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = table_.find(rid);
    return it == table_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }
  bool close(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    return table_.erase(rid) > 0;
  }

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Resource>> table_;
};

}  // namespace varnok::shell
