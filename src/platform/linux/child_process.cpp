/*
 * Starts child programs through one shared function, launch, then either drives them to their end
 * or leaves them to the caller. run_child sets up the pipes, feeds input and collects output in a
 * single poll loop, and reaps the child afterwards. spawn_child returns just the process id, which
 * the caller follows with poll_child or wait_child; one of them has to reap, since an ended child
 * keeps its id until then. Failures come back as errno values inside the results.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace varnok {
namespace {

// The overrides are applied after the inherited variables, so they win in both directions: a value
// replaces and nullopt erases. The map leaves one value per name.
std::vector<std::string> build_env(const ChildOptions& o) {
  std::map<std::string, std::string> vars;
  if (!o.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  for (const auto& [k, v] : o.env) {
    if (v) {
      vars[k] = *v;
    } else {
      vars.erase(k);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

// With a cap of 10, 8 bytes held and 5 arriving, 2 are kept and `truncated` is set. A cap of 0
// keeps everything.
void append_capped(std::string& dst, bool& truncated, const char* data, std::size_t n, std::size_t cap) {
  if (cap == 0) {
    dst.append(data, n);
    return;
  }
  if (dst.size() >= cap) {
    truncated = truncated || n > 0;
    return;
  }
  std::size_t take = std::min(n, cap - dst.size());
  dst.append(data, take);
  if (take < n) truncated = true;
}

}  // namespace

// A name with a slash is tested as it stands and never searched for. Empty PATH parts are skipped,
// so they do not stand for the current folder.
std::optional<std::string> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto runnable = [](const std::string& p) {
    struct stat st{};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) return runnable(name) ? std::optional(name) : std::nullopt;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (runnable(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

// On failure `pid` stays -1 and `err` holds the errno; callers test the pid.
struct Launched {
  pid_t pid = -1;
  int err = 0;
};

// Forks and execs. The three fds become the child's 0/1/2; -1 keeps the caller's stream.
Launched launch(const ChildOptions& o, int child_in, int child_out, int child_err) {
  Launched l;
  if (o.argv.empty()) {
    l.err = EINVAL;
    return l;
  }
  auto program = find_program(o.argv[0]);
  if (!program) {
    l.err = ENOENT;
    return l;
  }
  // Carries the child's errno back. Both ends are close-on-exec, so a successful exec closes the
  // child's end and the parent reads end of file, while a failed chdir or exec writes an int
  // first.
  int exec_pipe[2];
  if (pipe2(exec_pipe, O_CLOEXEC)) {
    l.err = errno;
    return l;
  }
  // All strings and pointer arrays are built before the fork, because allocating memory in the
  // child could deadlock on a lock that another thread held. The pointers refer into `env` and
  // `o.argv`, which must not change until exec.
  std::vector<std::string> env = build_env(o);
  std::vector<char*> argv, envp;
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    l.err = errno;
    close(exec_pipe[0]);
    close(exec_pipe[1]);
    return l;
  }
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    if (o.new_process_group) setpgid(0, 0);
    // dup2 leaves the new descriptor without close-on-exec, so 0, 1 and 2 survive exec while the
    // original pipe ends close.
    if (child_in >= 0) dup2(child_in, 0);
    if (child_out >= 0) dup2(child_out, 1);
    if (child_err >= 0) dup2(child_err, 2);
    // An ignored signal and the signal mask both pass through exec, so they are reset here for the
    // new program.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (o.cwd && chdir(o.cwd->c_str()) != 0) {
      int e = errno;
      (void)!write(exec_pipe[1], &e, sizeof e);
      _exit(127);
    }
    execve(program->c_str(), argv.data(), envp.data());
    int e = errno;
    (void)!write(exec_pipe[1], &e, sizeof e);
    _exit(127);
  }
  // Set by both parent and child, so the group exists whichever runs first and a later kill of
  // -pid finds it.
  if (o.new_process_group) setpgid(pid, pid);
  // The parent's copy must be closed before the read, or end of file would never arrive after a
  // successful exec.
  close(exec_pipe[1]);
  int exec_errno = 0;
  ssize_t got;
  while ((got = read(exec_pipe[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
  }
  close(exec_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    // The child has already failed, so it is reaped here; the caller gets no pid to do it with.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    l.err = exec_errno;
    return l;
  }
  l.pid = pid;
  return l;
}

ChildExit exit_of(int status) {
  ChildExit e;
  if (WIFEXITED(status)) {
    e.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    e.term_signal = WTERMSIG(status);
  }
  return e;
}

}  // namespace

// The signal is blocked for this thread and a pending one is consumed.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t n) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t w = write(fd, data, n);
  int saved = errno;
  // The pending signal has to be taken before the old mask returns, or it would be delivered at
  // that moment. The zero timeout keeps this from waiting, and errno is saved because the later
  // calls may change it.
  if (w < 0 && saved == EPIPE) {
    timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

ChildResult run_child(const ChildOptions& o) {
  ChildResult r;
  int in_pipe[2], out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (pipe2(in_pipe, O_CLOEXEC)) {
    r.spawn_errno = errno;
    return r;
  }
  if (o.capture_output) {
    if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
      r.spawn_errno = errno;
      for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
        if (fd >= 0) close(fd);
      return r;
    }
  } else {
    out_pipe[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // A second descriptor, so that both can be closed separately below. dup does not copy
    // close-on-exec, hence the fcntl.
    err_pipe[1] = out_pipe[1] >= 0 ? dup(out_pipe[1]) : -1;
    if (err_pipe[1] < 0) {
      r.spawn_errno = errno;
      for (int fd : {in_pipe[0], in_pipe[1], out_pipe[1]})
        if (fd >= 0) close(fd);
      return r;
    }
    fcntl(err_pipe[1], F_SETFD, FD_CLOEXEC);
  }
  Launched l = launch(o, in_pipe[0], out_pipe[1], err_pipe[1]);
  // The child's ends are closed here, or the reads below would never see end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (l.pid < 0) {
    close(in_pipe[1]);
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    if (err_pipe[0] >= 0) close(err_pipe[0]);
    r.spawn_errno = l.err;
    return r;
  }
  const pid_t pid = l.pid;
  r.started = true;

  int in_fd = in_pipe[1];
  std::size_t in_done = 0;
  if (o.stdin_data.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write of large input could stall this loop while the child itself waits for its
    // output to be read.
    fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  }
  const bool has_deadline = o.timeout.has_value();
  const auto deadline = std::chrono::steady_clock::now() + o.timeout.value_or(std::chrono::milliseconds(0));
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  char buf[65536];
  bool killed = false;
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    int wait_ms = -1;
    if (has_deadline && !killed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Clamped so that a very long timeout still fits the int that poll takes.
      wait_ms = left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    int ready = poll(fds, n, wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0 && has_deadline && !killed) {
      // A negative pid addresses the whole process group. The loop then goes on draining until the
      // pipes close, and `killed` stops a second kill and turns the deadline off.
      kill(o.new_process_group ? -pid : pid, SIGKILL);
      killed = true;
      r.timed_out = true;
      continue;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write_no_sigpipe(in_fd, o.stdin_data.data() + in_done, o.stdin_data.size() - in_done);
        if (w > 0) in_done += static_cast<std::size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) {
          r.stdin_errno = errno;
          // Counting the input as done makes the test below close the pipe; the child carries on
          // and its output is still collected.
          in_done = o.stdin_data.size();
        }
        if (in_done >= o.stdin_data.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
        continue;
      }
      if (fds[i].fd == out_fd) {
        append_capped(r.out, r.out_truncated, buf, static_cast<std::size_t>(got), o.max_output_bytes);
        // The callback sees the output as capped by max_output_bytes, and is not asked again once
        // the child has been killed.
        if (o.stop_when && !killed && o.stop_when(r.out)) {
          kill(o.new_process_group ? -pid : pid, SIGKILL);
          killed = true;
          r.stopped = true;
        }
      } else {
        append_capped(r.err, r.err_truncated, buf, static_cast<std::size_t>(got), o.max_output_bytes);
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildExit e = exit_of(status);
  r.exit_code = e.exit_code;
  r.term_signal = e.term_signal;
  return r;
}

// The child shares the caller's streams, so stdin_data, the timeout, the output cap and stop_when
// have no effect here.
SpawnedChild spawn_child(const ChildOptions& o) {
  SpawnedChild c;
  Launched l = launch(o, -1, -1, -1);
  c.pid = l.pid;
  c.spawn_errno = l.err;
  return c;
}

ChildPoll poll_child(int pid, bool reap) {
  ChildPoll p;
  siginfo_t info{};
  int flags = WEXITED | WNOHANG | (reap ? 0 : WNOWAIT);
  int rc;
  while ((rc = waitid(P_PID, static_cast<id_t>(pid), &info, flags)) < 0 && errno == EINTR) {
  }
  if (rc < 0) {
    p.error = errno;
    return p;
  }
  // With WNOHANG a child that is still running leaves the zeroed `info` untouched, so a pid of 0
  // means it has not ended.
  if (info.si_pid == 0) return p;
  ChildExit e;
  // si_status holds an exit code or a signal number, and si_code tells which.
  if (info.si_code == CLD_EXITED) {
    e.exit_code = info.si_status;
  } else {
    e.term_signal = info.si_status;
  }
  p.ended = e;
  return p;
}

// Blocks until the child ends. A child already reaped through poll_child gives an error, as its
// status can be collected once.
ChildPoll wait_child(int pid) {
  ChildPoll p;
  int status = 0;
  int rc;
  while ((rc = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (rc < 0) {
    p.error = errno;
    return p;
  }
  p.ended = exit_of(status);
  return p;
}

}  // namespace varnok
