/*
 * Finds the command a call names and runs it, either on the calling thread or on the worker pool
 * of its lane, with the answer passing through a one-shot responder. dispatch does the lookup and
 * start_command the rest, while Runtime creates each pool on first use under its mutex. The size
 * checks stand apart from that path: dispatch does not apply them, so a caller has to ask for them
 * beforehand.
 */
#include "dispatch.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <boost/asio/post.hpp>

#include "core/json_read.hpp"

namespace varnok {
namespace {

std::size_t default_workers() {
  const unsigned n = std::thread::hardware_concurrency();
  // The standard library reports 0 when the processor count is unknown, and a pool needs at least
  // one thread.
  return n == 0 ? 1 : n;
}

// Guarantees a single answer even if a command path tried to answer twice.
Responder once(Responder r) {
  // Shared by all copies of the returned function; the atomic exchange lets only the first answer
  // through, even when two threads answer at once.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [r = std::move(r), done](Outcome o) {
    if (!done->exchange(true)) r(std::move(o));
  };
}

}  // namespace

Runtime::Runtime() : workers_(default_workers()) {}
Runtime::Runtime(std::size_t workers) : workers_(workers == 0 ? 1 : workers) {}
Runtime::~Runtime() { join(); }

// The lock keeps two first calls from creating two pools for one lane. The reference stays usable
// after unlocking because a filled slot is not replaced while the Runtime lives.
boost::asio::thread_pool& Runtime::pool(Lane lane) {
  std::lock_guard lock(mutex_);
  auto& slot = pools_[static_cast<std::size_t>(lane)];
  if (!slot)
    slot = std::make_unique<boost::asio::thread_pool>(
        lane == Lane::quick ? workers_ : std::max(workers_, kWaitingWorkers));
  return *slot;
}

void Runtime::post(std::function<void()> task, Lane lane) { boost::asio::post(pool(lane), std::move(task)); }

void Runtime::join() {
  std::array<boost::asio::thread_pool*, kLaneCount> started{};
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < kLaneCount; ++i) started[i] = pools_[i].get();
  }
  // Joined outside the lock: a task that is finishing may still post its follow-up.
  for (auto* p : started)
    if (p != nullptr) p->join();
}

std::string not_found_line(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::optional<std::string> oversized_call_line(std::string_view name, std::size_t bytes) {
  std::size_t limit = kArgBytes;
  // The prefix is tested before the table, and a name found in neither keeps the kArgBytes limit.
  if (name.starts_with("plugin:")) limit = kContentArgBytes;
  else if (const CommandEntry* entry = find_command(name)) limit = entry->max_arg_bytes;
  if (bytes <= limit) return std::nullopt;
  const std::string shown = name.empty() ? std::string("a call") : std::string(name);
  return "arguments_too_large: " + shown + " takes at most " + std::to_string(limit >> 20) +
         " MiB of arguments; this call holds " + std::to_string(bytes) + " bytes";
}

std::optional<std::string> oversized_message_line(std::string_view message) {
  // The name and the frame around the arguments; a message within the smallest bound is never looked into.
  constexpr std::size_t kEnvelope = 4096;
  if (message.size() <= kArgBytes + kEnvelope) return std::nullopt;
  const std::string_view name = peek_top_level_string(message, "cmd").value_or(std::string_view{});
  // Everything past the allowance counts as arguments: a message of 5000000 bytes is measured as
  // 4995904.
  return oversized_call_line(name, message.size() > kEnvelope ? message.size() - kEnvelope : 0);
}

void start_command(Runtime& runtime, const CommandEntry& entry, CommandCall&& call) {
  Responder respond = once(std::move(call.respond));
  if (entry.synchronous) {
    // Runs on the calling thread with an empty payload; the call's arguments are not passed on.
    respond(entry.run(Payload{}, entry.name));
    return;
  }
  Payload args;
  if (entry.takes_args) args = std::move(call.args);  // otherwise dropped here, unread
  // The entry is captured by reference, so it must outlive the queued task; arguments and
  // responder are moved into the task, which owns them.
  auto task = [&entry, args = std::move(args), respond = std::move(respond)]() mutable {
    respond(entry.run(args, entry.name));
  };
  runtime.post(std::move(task), entry.lane);
}

bool dispatch(Runtime& runtime, CommandCall&& call) {
  const CommandEntry* entry = find_command(call.name);
  // Nothing has been moved out of the call yet, so the caller can still use its responder.
  if (entry == nullptr) return false;
  start_command(runtime, *entry, std::move(call));
  return true;
}

}  // namespace varnok
