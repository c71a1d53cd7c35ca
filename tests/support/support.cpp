/*
 * Gives the test suites scratch folders, file access, in-process commands, child programs and an X
 * display. A command travels as JSON text to the dispatcher with a promise as its reply; the
 * caller blocks until the outcome arrives, and small helpers decode it. Child programs are either
 * fed, drained and waited for, or left running for their owner to stop, which is how the X server
 * and window manager are held. DISPLAY belongs to the whole process, so nested X servers must end
 * in reverse order of creation.
 */
#include "support/support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "dispatch.hpp"
#include "core/json_read.hpp"
#include "platform/libreoffice_env.hpp"

extern char** environ;

namespace varnok::testing {

TempDir::TempDir() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("varnok-test-" + std::to_string(gen()));
    // create_directory returns false when the folder already exists, so a name in use is skipped
    // and never adopted, which matters because the destructor deletes the whole tree.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing; a folder that can't be removed is
  // left behind.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A file that can't be opened reads as an empty string, just like an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Outcome call(const std::string& name, const std::string& json_args) {
  // One runtime serves every call in the test process, so state it holds carries over from one
  // call to the next.
  static Runtime runtime;
  auto parsed = parse_call_json(json_args);
  if (!parsed) throw std::runtime_error("test arguments are not JSON: " + parsed.error().line);
  // The callback shares ownership of the promise, so the promise lives as long as the callback
  // does, whichever thread answers.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  CommandCall c{name, Payload{std::move(*parsed), false}, [promise](Outcome o) { promise->set_value(std::move(o)); },
                {"main"}};
  // A false return means the name was not dispatched, so the error is built here and the future is
  // not waited on.
  if (!dispatch(runtime, std::move(c))) return error_outcome(not_found_line(name));
  return future.get();
}

OrderedJson answer_of(const Outcome& outcome) { return OrderedJson::parse(outcome.json); }

std::string error_line(const Outcome& outcome) {
  if (outcome.ok) return "";
  return OrderedJson::parse(outcome.json).get<std::string>();
}

std::string command_text(const std::string& name, const Json& args) {
  const auto outcome = call(name, args.dump());
  if (!outcome.ok) return "ERR " + error_line(outcome);
  const auto value = answer_of(outcome);
  // The string "abc" comes back as abc without quotes, while a list comes back as its JSON text.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::vector<std::string> soffice_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {
      "env", "GLIBC_TUNABLES=" + libreoffice_glibc_tunables(std::getenv("GLIBC_TUNABLES")), "soffice"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Both outputs are drained while a thread feeds the input. Doing these in turn could deadlock: a
// child blocked on a full output pipe stops reading its input. The pipes are close-on-exec, so the
// child keeps only the copies made on descriptors 0, 1 and 2.
ProcessOutput run_program(const std::vector<std::string>& argv, const std::string& input) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends: while it held a write end itself, the reads below would
  // never see end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessOutput result;
  // A failed spawn keeps the default exit code of -1.
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = "spawn failed";
    return result;
  }
  std::thread writer([fd = in_pipe[1], input] {
    std::size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // Closing the pipe is what gives the child end of file on its input, also when the input is
    // empty.
    close(fd);
  });
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[k].fd);
        // poll ignores negative descriptors, so a finished pipe drops out while the other is still
        // read.
        fds[k].fd = -1;
        --open_fds;
      } else {
        (k == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  writer.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gets the shell's code: SIGKILL, number 9, gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string invoke_path() { return std::string(VARNOK_BIN_DIR) + "/varnok-invoke"; }
std::filesystem::path source_dir() { return VARNOK_SOURCE_DIR; }

namespace {
// Despite the name, the process stays a child of this one, so the caller must reap it. Returns -1
// when the spawn fails.
pid_t spawn_detached(const std::vector<std::string>& argv, int keep_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&actions, devnull, 0);
  posix_spawn_file_actions_adddup2(&actions, devnull, 2);
  if (keep_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, keep_fd, 1);
  } else {
    posix_spawn_file_actions_adddup2(&actions, devnull, 1);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(devnull);
  return rc == 0 ? pid : -1;
}
}  // namespace

bool window_manager_running();  // window_manager.cpp

XServer::XServer(bool with_window_manager) {
  if (const char* d = std::getenv("DISPLAY")) previous_display_ = d;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  // Xvfb writes the display number it chose to the descriptor given by -displayfd (here its stdout). Without
  // -noreset it resets whenever its last client leaves, and a client connecting meanwhile is dropped: openbox,
  // started while the check below opens and closes its own connections, then exits at once.
  xvfb_pid_ = spawn_detached(
      {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"}, fds[1]);
  // With this copy closed, an Xvfb that exits early shows up as end of file instead of a wait for
  // the deadline.
  close(fds[1]);
  std::string number;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline && poll(&p, 1, 200) >= 0) {
    // A poll that times out after 200 ms leaves revents at zero, so the loop goes round and checks
    // the deadline again.
    if (!(p.revents & (POLLIN | POLLHUP))) continue;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (xvfb_pid_ < 0 || number.empty()) throw std::runtime_error("Xvfb did not start");
  // The digits read up to the newline form the display name: "99" gives ":99".
  display_ = ":" + number;
  // Must come before openbox starts and before the check below, as both find the display through
  // this variable.
  setenv("DISPLAY", display_.c_str(), 1);
  if (with_window_manager) {
    wm_pid_ = spawn_detached({"openbox", "--sm-disable"});
    // Tests move and focus windows: wait until the window manager has taken the screen.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!window_manager_running()) {
      if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("openbox did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

XServer::~XServer() {
  // The window manager goes before the server it is connected to. The test for a positive pid
  // matters: kill with -1 would signal every process it may reach.
  for (pid_t pid : {wm_pid_, xvfb_pid_}) {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  if (previous_display_.empty()) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", previous_display_.c_str(), 1);
  }
}

}  // namespace varnok::testing
