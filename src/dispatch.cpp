#include "dispatch.hpp"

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

Runtime::Runtime() : pool_(default_workers()) {}
Runtime::Runtime(std::size_t workers) : pool_(workers == 0 ? 1 : workers) {}
Runtime::~Runtime() { pool_.join(); }

void Runtime::post(std::function<void()> task) { boost::asio::post(pool_, std::move(task)); }
void Runtime::join() { pool_.join(); }

std::string not_found_line(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void start_command(Runtime& runtime, const CommandEntry& entry, CommandCall&& call) {
  Responder respond = once(std::move(call.respond));
  if (entry.synchronous) {
    respond(entry.run(Payload{}, entry.name));
    return;
  }
  Payload args;
  if (entry.takes_args) args = std::move(call.args);  // otherwise dropped here, unread
  runtime.post([&entry, args = std::move(args), respond = std::move(respond)]() mutable {
    respond(entry.run(args, entry.name));
  });
}

bool dispatch(Runtime& runtime, CommandCall&& call) {
  const CommandEntry* entry = find_command(call.name);
  if (entry == nullptr) return false;
  start_command(runtime, *entry, std::move(call));
  return true;
}

}  // namespace varnok
