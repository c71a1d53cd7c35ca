#include "commands/process.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>

#include "platform/child_process.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/shell.hpp"

namespace varnok::os {

namespace {

// Background processes by id. An ended child stays unreaped until it is killed, so its process id and
// process group cannot be reused while the entry refers to them.
struct Registry {
  std::mutex mutex;
  std::map<std::string, int> children;
  std::string last_base;
  unsigned same_base = 0;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::string id_base() {
  using namespace std::chrono;
  const long long ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return "proc-" + std::to_string(getpid()) + "-" + std::to_string(ms < 0 ? 0 : ms);
}

// Unique even within one millisecond: a repeated base gets a counter. Call with the lock held.
std::string next_id(Registry& r) {
  std::string base = id_base();
  if (base == r.last_base) {
    ++r.same_base;
  } else {
    r.last_base = base;
    r.same_base = 0;
  }
  std::string id = r.same_base == 0 ? base : base + "-" + std::to_string(r.same_base);
  while (r.children.count(id)) id = base + "-" + std::to_string(++r.same_base);
  return id;
}

std::string answer_text(const Json& value) { return value.dump(); }

}  // namespace

Result<Answer> process_start(const ProcessStartArgs& a) {
  ChildOptions o;
  o.argv = shell_command_argv(a.command);
  o.cwd = a.working_dir ? a.working_dir : home_folder();
  SpawnedChild child = spawn_child(o);
  if (!child.started()) return fail("process_start failed: " + os_error_detail(child.spawn_errno));
  Registry& r = registry();
  if (a.background.value_or(true)) {
    std::string id;
    {
      std::lock_guard lock(r.mutex);
      id = next_id(r);
      r.children.emplace(id, child.pid);
    }
    return Answer(answer_text(Json{{"background", true}, {"process_id", id}}));
  }
  std::string id;
  {
    std::lock_guard lock(r.mutex);
    id = next_id(r);
  }
  ChildPoll end = wait_child(child.pid);
  if (end.error) return fail(os_error_detail(end.error));
  return Answer(answer_text(Json{{"exit_code", end.ended->code()}, {"finished", true}, {"process_id", id}}));
}

Result<Answer> process_status(const ProcessStatusArgs& a) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.children.find(a.process_id);
  if (found == r.children.end()) return fail("unknown_process:" + a.process_id);
  ChildPoll state = poll_child(found->second, false);
  if (state.error) return fail(os_error_detail(state.error));
  if (!state.ended) return Answer(answer_text(Json{{"process_id", a.process_id}, {"running", true}}));
  return Answer(
      answer_text(Json{{"exit_code", state.ended->code()}, {"process_id", a.process_id}, {"running", false}}));
}

Result<Answer> process_kill(const ProcessKillArgs& a) {
  Registry& r = registry();
  int pid;
  {
    std::lock_guard lock(r.mutex);
    auto found = r.children.find(a.process_id);
    if (found == r.children.end()) return fail("unknown_process:" + a.process_id);
    pid = found->second;
    r.children.erase(found);
  }
  // The child is ours and unreaped, so the group id still names the group it leads. ESRCH: nothing is left.
  if (kill(-pid, SIGKILL) != 0 && errno != ESRCH) {
    const int e = errno;
    return fail(os_error_detail(e));
  }
  ChildPoll end = wait_child(pid);
  if (end.error) return fail(os_error_detail(end.error));
  return Answer(answer_text(Json{{"killed", true}, {"process_id", a.process_id}}));
}

}  // namespace varnok::os
