#pragma once
// Routes a native command call to its command and answers it exactly once.
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "command_table.hpp"

namespace varnok {

// Called once with the call's outcome, from whichever thread finished it.
using Responder = std::function<void(Outcome)>;

struct CommandCall {
  std::string name;
  Payload args;
  Responder respond;
  std::vector<std::string> grants;  // matched grants of the calling window; native commands ignore them
};

// The worker pools the asynchronous commands run on, one per lane, each started by its first call, so a
// window that runs no command holds no threads: one worker per processor for the commands that end soon,
// and for each of the two waiting lanes a pool of at least kWaitingWorkers, so any number of long runs
// never holds back a file check or a request.
class Runtime {
 public:
  static constexpr std::size_t kWaitingWorkers = 8;
  Runtime();
  explicit Runtime(std::size_t workers);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void post(std::function<void()> task, Lane lane = Lane::quick);
  void join();

 private:
  boost::asio::thread_pool& pool(Lane lane);

  std::size_t workers_;
  std::mutex mutex_;
  std::array<std::unique_ptr<boost::asio::thread_pool>, kLaneCount> pools_;
};

// True when a command took the call (its responder then belongs to the command); false when the name
// matches no command, and the caller answers "Command {} not found" itself.
bool dispatch(Runtime& runtime, CommandCall&& call);

// Starts a call of one known command: synchronous ones answer before this returns, others on a worker.
void start_command(Runtime& runtime, const CommandEntry& entry, CommandCall&& call);

std::string not_found_line(std::string_view name);

// Measured before anything is read: the error line when a call of `name` with `bytes` of argument text is
// larger than that command takes. Plug-in calls take as much as the content commands.
std::optional<std::string> oversized_call_line(std::string_view name, std::size_t bytes);
// The same for a page message ({"cmd": …, "args": …}), whose command name is found without parsing it.
std::optional<std::string> oversized_message_line(std::string_view message);

}  // namespace varnok
