#pragma once
// The harness's stand-ins for what a person does: dialogs answered from a scripted queue, and an opener
// that records what it was asked to open. Both keep a log that tests read back.
#include <deque>
#include <mutex>

#include "core/result.hpp"
#include "shell/host.hpp"

namespace varnok::harness {

class ActivityLog {
 public:
  void add(Json entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  Json snapshot() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  Json entries_ = Json::array();
};

// Each file dialog takes the next answer: a path, a list of paths, or null (cancelled). An empty queue
// cancels. Message boxes close with their OK button and take nothing from the queue.
class ScriptedDialogs : public shell::DialogHost {
 public:
  explicit ScriptedDialogs(ActivityLog& log) : log_(log) {}
  void push(Json answer);
  void pick(const shell::FileDialogRequest& request,
            std::function<void(std::vector<std::string>)> done) override;
  void message(const shell::MessageRequest& request, std::function<void(std::string)> done) override;

 private:
  ActivityLog& log_;
  std::mutex mutex_;
  std::deque<Json> answers_;
};

class RecordingLauncher : public shell::Launcher {
 public:
  explicit RecordingLauncher(ActivityLog& log) : log_(log) {}
  std::optional<std::string> open(const std::string& target) override;
  std::optional<std::string> reveal(const std::string& path) override;

 private:
  ActivityLog& log_;
};

}  // namespace varnok::harness
