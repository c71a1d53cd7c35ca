/*
 * Answers dialog requests from queued values and turns open and reveal requests into log entries,
 * with nothing shown or launched. Callbacks run on the calling thread before pick or message
 * returns. Answers must be pushed before the pick that is to consume them, as pick never waits for
 * one.
 */
#include "scripted.hpp"

namespace varnok::harness {

void ScriptedDialogs::push(Json answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

void ScriptedDialogs::pick(const shell::FileDialogRequest& request,
                           std::function<void(std::vector<std::string>)> done) {
  Json answer = nullptr;
  {
    // The lock covers only the queue and is released before done runs, so a callback can push or
    // pick again without deadlocking on this non-recursive mutex.
    std::lock_guard lock(mutex_);
    if (!answers_.empty()) {
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
  }
  Json filters = Json::array();
  for (const auto& f : request.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
  // Logged before done runs, so a callback already sees this entry; the answer is recorded raw,
  // before non-string items are dropped.
  log_.add({{"kind", request.save ? "save" : "open"},
            {"window", request.window},
            {"title", request.title},
            {"defaultPath", request.default_path ? Json(*request.default_path) : Json(nullptr)},
            {"filters", filters},
            {"multiple", request.multiple},
            {"directory", request.directory},
            {"answer", answer}});
  // For example, ["/a", 3, "/b"] yields two paths, while null, a number or an object yields none.
  std::vector<std::string> paths;
  if (answer.is_string()) paths.push_back(answer.get<std::string>());
  if (answer.is_array())
    for (const auto& p : answer)
      if (p.is_string()) paths.push_back(p.get<std::string>());
  done(std::move(paths));
}

void ScriptedDialogs::message(const shell::MessageRequest& request, std::function<void(std::string)> done) {
  log_.add({{"kind", "message"},
            {"window", request.window},
            {"title", request.title},
            {"message", request.message},
            {"level", request.kind}});
  done(request.ok_label.empty() ? "Ok" : request.ok_label);
}

std::optional<std::string> RecordingLauncher::open(const std::string& target) {
  // The log entry is the only effect; the target is not checked or opened.
  log_.add({{"kind", "launch"}, {"target", target}});
  return std::nullopt;
}

std::optional<std::string> RecordingLauncher::reveal(const std::string& path) {
  log_.add({{"kind", "reveal"}, {"path", path}});
  return std::nullopt;
}

}  // namespace varnok::harness
