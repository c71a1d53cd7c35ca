#include "dispatch.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <boost/asio/post.hpp>

namespace varnok {
namespace {

std::size_t default_workers() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// Guarantees a single answer even if a command path tried to answer twice.
Responder once(Responder r) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [r = std::move(r), done](Outcome o) {
    if (!done->exchange(true)) r(std::move(o));
  };
}

}  // namespace

Runtime::Runtime() : workers_(default_workers()) {}
Runtime::Runtime(std::size_t workers) : workers_(workers == 0 ? 1 : workers) {}
Runtime::~Runtime() { join(); }

boost::asio::thread_pool& Runtime::pool(std::unique_ptr<boost::asio::thread_pool>& slot, std::size_t workers) {
  std::lock_guard lock(mutex_);
  if (!slot) slot = std::make_unique<boost::asio::thread_pool>(workers);
  return *slot;
}

void Runtime::post(std::function<void()> task) { boost::asio::post(pool(pool_, workers_), std::move(task)); }

void Runtime::post_long(std::function<void()> task) {
  boost::asio::post(pool(long_pool_, std::max(workers_, kLongWorkers)), std::move(task));
}

void Runtime::join() {
  boost::asio::thread_pool* started[2] = {nullptr, nullptr};
  {
    std::lock_guard lock(mutex_);
    started[0] = pool_.get();
    started[1] = long_pool_.get();
  }
  // Joined outside the lock: a task that is finishing may still post its follow-up.
  for (auto* p : started)
    if (p != nullptr) p->join();
}

std::string not_found_line(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void start_command(Runtime& runtime, const CommandEntry& entry, CommandCall&& call) {
  Responder respond = once(std::move(call.respond));
  if (entry.synchronous) {
    respond(entry.run(Payload{}, entry.name));
    return;
  }
  Payload args;
  if (entry.takes_args) args = std::move(call.args);  // otherwise dropped here, unread
  auto task = [&entry, args = std::move(args), respond = std::move(respond)]() mutable {
    respond(entry.run(args, entry.name));
  };
  if (entry.long_running)
    runtime.post_long(std::move(task));
  else
    runtime.post(std::move(task));
}

bool dispatch(Runtime& runtime, CommandCall&& call) {
  const CommandEntry* entry = find_command(call.name);
  if (entry == nullptr) return false;
  start_command(runtime, *entry, std::move(call));
  return true;
}

}  // namespace varnok
