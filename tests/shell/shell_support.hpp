#pragma once
// A shell core with the product's plug-ins and configuration over a private data folder, for the tests.
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "core/json_read.hpp"
#include "shell/core.hpp"
#include "support/support.hpp"

namespace varnok::shell::testing {

// Answers file dialogs with `next_paths` (empty: cancelled) and records every request.
class ScriptedDialogs : public DialogHost {
 public:
  std::vector<std::string> next_paths;
  std::vector<FileDialogRequest> files;
  std::vector<MessageRequest> messages;
  void pick(const FileDialogRequest& request, std::function<void(std::vector<std::string>)> done) override {
    files.push_back(request);
    done(next_paths);
  }
  void message(const MessageRequest& request, std::function<void(std::string)> done) override {
    messages.push_back(request);
    done(request.ok_label.empty() ? "Ok" : request.ok_label);
  }
};

class RecordingLauncher : public Launcher {
 public:
  std::vector<std::string> opened;
  std::optional<std::string> open(const std::string& target) override {
    opened.push_back(target);
    return std::nullopt;
  }
  std::optional<std::string> reveal(const std::string& path) override {
    opened.push_back("reveal:" + path);
    return std::nullopt;
  }
};

// The error line of a failed call; empty for a success.
inline std::string error_of(const Outcome& o) {
  return o.ok ? "" : OrderedJson::parse(o.json).get<std::string>();
}

// Sets XDG_DATA_HOME to `data_home` for as long as it lives.
class DataHome {
 public:
  explicit DataHome(const std::filesystem::path& data_home) {
    if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  }
  ~DataHome() {
    if (previous_) {
      setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }

 private:
  std::optional<std::string> previous_;
};

struct TestShell {
  AppConfig config = build_app_config();
  ShellCore core;
  ScriptedDialogs dialogs;
  RecordingLauncher launcher;

  TestShell() {
    for (auto& p : product_plugins()) core.add_plugin(std::move(p));
    core.set_command_handler(&dispatch);
    core.start(config, dialogs, launcher);
  }

  // One call from a page of the window `label`; waits for the answer.
  Outcome call(const std::string& label, const std::string& name, const std::string& args = "{}",
               std::uint64_t page = 0) {
    auto parsed = parse_call_json(args);
    if (!parsed) throw std::runtime_error("test arguments are not JSON");
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    core.call(Caller{label, page}, name, Payload{std::move(*parsed), false},
              [promise](Outcome o) { promise->set_value(std::move(o)); });
    return future.get();
  }

  OrderedJson value(const std::string& name, const std::string& args = "{}") {
    Outcome o = call("main", name, args);
    if (!o.ok) throw std::runtime_error(name + " failed: " + o.json);
    return OrderedJson::parse(o.json);
  }
};

}  // namespace varnok::shell::testing
