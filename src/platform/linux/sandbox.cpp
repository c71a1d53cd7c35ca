/*
 * Runs a program inside a bubblewrap container with a read-only system view, resource limits and a
 * seccomp filter, with network access through slirp4netns if asked. prepare_sandbox builds the
 * bwrap command line and the descriptors it needs, spawn_sandboxed starts it, and
 * SandboxLaunch::started then connects the network and lets the program go. run_sandboxed joins
 * these steps, collects the output and kills what is left at the end. The SandboxLaunch object
 * owns the descriptors and the slirp process, so it has to outlive the run. ProcessLimitGroup caps
 * the number of processes through a cgroup where one can be made.
 */
#include "platform/sandbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/os_error.hpp"

extern char** environ;

namespace varnok {
namespace {

namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;

// Serves as both user id and group id inside the sandbox when this process is root.
constexpr uid_t kNobody = 65534;
// In bytes, 256 MiB for each tmpfs; kept as text because it goes straight into the argument list.
constexpr const char* kTmpfsSize = "268435456";

bool as_root() { return geteuid() == 0; }

// Read-only system pieces: the programs and libraries, and the parts of /etc an interpreter reads.
const std::vector<std::string> kSystemTops = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// Bound with --ro-bind-try, so entries this machine lacks are skipped and do not stop the launch.
const std::vector<std::string> kEtcPieces = {
    "/etc/ld.so.cache", "/etc/ld.so.conf",    "/etc/ld.so.conf.d", "/etc/localtime",  "/etc/timezone",
    "/etc/nsswitch.conf", "/etc/host.conf",   "/etc/gai.conf",     "/etc/services",   "/etc/protocols",
    "/etc/mime.types",  "/etc/ssl",           "/etc/ca-certificates", "/etc/alternatives", "/etc/fonts",
    "/etc/matplotlibrc", "/etc/locale.alias", "/etc/python3",      "/etc/python3.11",  "/etc/python3.12",
    "/etc/python3.13"};

// Every descriptor of ours is close-on-exec, so no other child of this process inherits it.
int data_fd(const char* name, const std::string& bytes) {
  // The bytes live in an anonymous memory file, so nothing is left on disk. The caller owns the
  // descriptor; -1 means failure.
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  // The offset is shared with the child's duplicate, so without this rewind bwrap would start
  // reading at the end and see nothing.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Refuses what would let code rebuild its view of the system or reach other processes: mounts, new
// namespaces, tracing and the kernel keyring.
int seccomp_filter_fd() {
  // Everything is allowed unless a rule below refuses it.
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (!ctx) return -1;
  bool ok = true;
  for (const char* name : {"mount", "umount", "umount2", "pivot_root", "chroot", "ptrace", "process_vm_readv",
                           "process_vm_writev", "keyctl", "add_key", "request_key", "unshare", "setns", "open_tree",
                           "move_mount", "fsopen", "fsconfig", "fsmount", "fspick", "mount_setattr", "bpf",
                           "perf_event_open", "kexec_load", "init_module", "finit_module", "userfaultfd"}) {
    const int nr = seccomp_syscall_resolve_name(name);
    // A name this libseccomp does not know is passed over, so an older library still yields a
    // filter.
    if (nr == __NR_SCMP_ERROR) continue;
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), nr, 0) == 0;
  }
  // clone with a namespace flag does what unshare does; clone3 hides its flags in memory, so it is
  // refused as unknown and the C library falls back to clone.
  for (const std::uint64_t flag : {CLONE_NEWNS, CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET, CLONE_NEWIPC,
                                   CLONE_NEWUTS, CLONE_NEWCGROUP})
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                                SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)) == 0;
  const int clone3 = seccomp_syscall_resolve_name("clone3");
  if (clone3 != __NR_SCMP_ERROR) ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), clone3, 0) == 0;
  // Any rule that could not be added leaves ok false, and no filter is handed out at all rather
  // than a partial one.
  int fd = ok ? memfd_create("varnok-seccomp", MFD_CLOEXEC) : -1;
  if (fd >= 0 && seccomp_export_bpf(ctx, fd) != 0) {
    close(fd);
    fd = -1;
  }
  seccomp_release(ctx);
  if (fd >= 0) lseek(fd, 0, SEEK_SET);
  return fd;
}

// Finding the programs is not enough, since the kernel may refuse the namespaces, so a real
// container is started once with "true" in it. The answer is kept for the life of the process; a
// tool installed later is not noticed.
bool bubblewrap_works() {
  static std::once_flag once;
  static bool works = false;
  std::call_once(once, [] {
    if (!find_program("bwrap") || !find_program("prlimit")) return;
    // Only the root path goes through setpriv to change user, so it is not demanded otherwise.
    if (as_root() && !find_program("setpriv")) return;
    ChildOptions o;
    o.argv = {"bwrap", "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "--", "true"};
    o.timeout = std::chrono::seconds(20);
    works = run_child(o).success();
  });
  return works;
}

// The folders between the root and `path` that the container has to make, outermost first.
std::vector<std::string> ancestors(const fsys::path& path) {
  // For "/home/u/work" the loop collects "/home/u" and "/home", and the reversal gives "/home",
  // "/home/u". The root and the path itself are left out.
  std::vector<std::string> out;
  for (fsys::path p = path.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path())
    out.push_back(p.string());
  std::reverse(out.begin(), out.end());
  return out;
}

// The character after the prefix must be a slash: "/usr/lib" is under "/usr", but "/usrlocal" is
// not.
bool under(const std::string& path, const std::string& top) {
  return path == top || (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/');
}

// The v2 entry begins with "0::", so "0::/user.slice/a" gives "/user.slice/a". Empty when there is
// no such line.
std::string own_cgroup_v2() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("0::")) return line.substr(3);
  return "";
}

// Waits until `fd` is readable, at most `limit`.
bool readable_within(int fd, std::chrono::milliseconds limit) {
  // The end time is fixed once, so a poll interrupted by a signal resumes with the time left and
  // not with the full limit.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    // A hang-up counts as readable too, so callers must read to tell data from end of file.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Setting the variable to -1 makes a second call do nothing, so the destructor can close members
// that started() has already closed.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// bwrap gives the sandbox's loopback its address itself, and slirp4netns --configure brings lo up too. When
// slirp comes first, the kernel has already addressed lo and bwrap's own set-up fails, so slirp waits until
// the address shows in the namespace's routes. False when the sandbox ended first or the limit passed.
bool loopback_addressed_within(long pid, std::chrono::milliseconds limit) {
  // The /proc entry of a process shows the network namespace that process is in, so the sandbox's
  // routes can be read from outside.
  const std::string routes = "/proc/" + std::to_string(pid) + "/net/fib_trie";
  const auto deadline = Clock::now() + limit;
  for (;;) {
    std::ifstream in(routes);
    // Unreadable while the sandbox still runs: it cannot be told here, so go on as before.
    if (!in) return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("127.0.0.1") != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

bool sandbox_available() { return bubblewrap_works(); }
uid_t sandbox_uid() { return as_root() ? kNobody : getuid(); }
gid_t sandbox_gid() { return as_root() ? kNobody : getgid(); }

// Covers every stage, including a launch that was prepared but never spawned. Closing slirp_exit_
// is the signal for slirp4netns to quit, so it comes before the wait. Slirp gets 50 tries of 20
// ms, about one second, and is then killed and reaped so that no zombie stays.
SandboxLaunch::~SandboxLaunch() {
  for (int fd : owned_) close(fd);
  close_fd(info_read_);
  close_fd(block_write_);
  close_fd(slirp_exit_);
  if (slirp_pid_ > 0) {
    int status = 0;
    for (int i = 0; i < 50; ++i) {
      if (waitpid(slirp_pid_, &status, WNOHANG) != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(slirp_pid_, SIGKILL);
    waitpid(slirp_pid_, &status, 0);
  }
}

// Starts nothing from the spec itself: it returns the argument list and the descriptors to pass
// on. Every descriptor is handed to the launch object once made, so an early return releases it
// through the destructor.
Result<std::unique_ptr<SandboxLaunch>> prepare_sandbox(const SandboxSpec& spec) {
  if (!bubblewrap_works()) return fail("bubblewrap cannot start on this machine");
  auto launch = std::make_unique<SandboxLaunch>();
  std::optional<std::string> slirp;
  // Looked up before anything is built, so a missing tool is reported without a sandbox having
  // been started.
  if (spec.allow_network) {
    slirp = find_program("slirp4netns");
    if (!slirp) return fail("slirp4netns is not installed, so the sandbox cannot be given network access");
  }

  // Descriptors are made first: their numbers in the child lie above all of ours, so no dup2 of the spawn
  // overwrites one still to be moved.
  struct Pass {
    // The number here and the number the same file gets in the child.
    int fd;
    int target = -1;
  };
  std::vector<Pass> passes;
  // Hands the descriptor to the launch and returns its index in passes. An index stays valid while
  // the vector grows, and the target number is filled in only later.
  auto own = [&](int fd) {
    launch->owned_.push_back(fd);
    passes.push_back({fd});
    return passes.size() - 1;
  };
  const int filter = seccomp_filter_fd();
  if (filter < 0) return fail("the seccomp filter cannot be built");
  const auto filter_i = own(filter);
  const std::string home = spec.writable_dir.empty() ? "/" : spec.writable_dir;
  const std::string name = as_root() ? "nobody" : "user";
  // Gives the sandbox's user id a name and a home, so that look-ups inside it find an entry.
  const int passwd = data_fd("varnok-passwd", name + ":x:" + std::to_string(sandbox_uid()) + ":" +
                                                  std::to_string(sandbox_gid()) + "::" + home + ":/usr/sbin/nologin\n");
  const int group = data_fd("varnok-group", name + ":x:" + std::to_string(sandbox_gid()) + ":\n");
  // Neither has been given to the launch yet, so whichever one succeeded has to be closed by hand.
  if (passwd < 0 || group < 0) {
    if (passwd >= 0) close(passwd);
    if (group >= 0) close(group);
    return fail("the sandbox's user files cannot be written: " + os_error_detail(errno));
  }
  const auto passwd_i = own(passwd);
  const auto group_i = own(group);
  std::size_t resolv_i = 0, info_i = 0, block_i = 0;
  if (spec.allow_network) {
    const int resolv = data_fd("varnok-resolv", "nameserver 10.0.2.3\n");
    if (resolv < 0) return fail("the sandbox's resolver file cannot be written: " + os_error_detail(errno));
    resolv_i = own(resolv);
    // Over info, bwrap reports to us; over block, we tell bwrap to go on. Our ends stay in the
    // launch and the other two go to the child.
    int info[2], block[2];
    if (pipe2(info, O_CLOEXEC) != 0) return fail("pipe: " + os_error_detail(errno));
    launch->info_read_ = info[0];
    info_i = own(info[1]);
    if (pipe2(block, O_CLOEXEC) != 0) return fail("pipe: " + os_error_detail(errno));
    launch->block_write_ = block[1];
    block_i = own(block[0]);
  }
  // With passes at 4, 5 and 6 and no pipes, next becomes 7 and the targets are 7, 8 and 9. An
  // unset pipe member is -1 and adds only 0 to the maximum.
  int next = 3;
  for (const auto& p : passes) next = std::max(next, p.fd + 1);
  next = std::max({next, launch->info_read_ + 1, launch->block_write_ + 1});
  for (auto& p : passes) {
    p.target = next++;
    launch->inherit.emplace_back(p.fd, p.target);
  }
  // The number to write into the arguments. It must be the child's number, as ours is closed on
  // exec.
  auto num = [&](std::size_t i) { return std::to_string(passes[i].target); };

  std::vector<std::string>& a = launch->argv;
  // bwrap carries out the file system options in the order given, so the order of the inserts
  // below matters: parents before children, and the read-only root last.
  a = {"bwrap", "--die-with-parent", "--new-session", "--unshare-pid", "--unshare-ipc", "--unshare-uts",
       "--unshare-cgroup-try", "--unshare-net", "--cap-drop", "ALL"};
  if (as_root()) {
    // Only what setpriv needs to become nobody; it drops these too before the program starts.
    a.insert(a.end(), {"--cap-add", "CAP_SETUID", "--cap-add", "CAP_SETGID", "--cap-add", "CAP_SETPCAP"});
  } else {
    // Without root, the other namespaces can be made only inside a user namespace of our own.
    a.push_back("--unshare-user");
  }
  std::error_code ec;
  for (const auto& top : kSystemTops) {
    // Tested before is_directory, which follows links. Where /bin points to usr/bin, the link
    // itself is made again and resolves inside the sandbox's /usr.
    if (fsys::is_symlink(top, ec)) {
      a.insert(a.end(), {"--symlink", fsys::read_symlink(top, ec).string(), top});
    } else if (fsys::is_directory(top, ec)) {
      a.insert(a.end(), {"--ro-bind", top, top});
    }
  }
  a.insert(a.end(), {"--perms", "0755", "--dir", "/etc"});  // made parents would be private to root
  for (const auto& piece : kEtcPieces) a.insert(a.end(), {"--ro-bind-try", piece, piece});
  // --perms applies only to the one option after it, so it is repeated for each file. Without it
  // the file would be readable by its owner alone.
  a.insert(a.end(), {"--perms", "0644", "--ro-bind-data", num(passwd_i), "/etc/passwd", "--perms", "0644",
                     "--ro-bind-data", num(group_i), "/etc/group"});
  if (spec.allow_network) a.insert(a.end(), {"--perms", "0644", "--ro-bind-data", num(resolv_i), "/etc/resolv.conf"});
  a.insert(a.end(), {"--proc", "/proc", "--dev", "/dev"});
  // /tmp is open to all users with the sticky bit; /var and /run can be written by their owner
  // only.
  for (const char* t : {"/tmp", "/var", "/run"})
    a.insert(a.end(), {"--size", kTmpfsSize, "--perms", std::string(t) == "/tmp" ? "1777" : "0755", "--tmpfs", t});
  a.insert(a.end(), {"--perms", "1777", "--dir", "/var/tmp"});

  // The folders on the way to each shown path, traversable, then the paths themselves.
  std::set<std::string> made;
  // The flag says whether the path is writable. The writable folder goes in last, so its bind lies
  // over a read-only path that contains it.
  std::vector<std::pair<std::string, bool>> shown;
  for (const auto& p : spec.read_only) shown.emplace_back(fsys::absolute(p, ec).lexically_normal().string(), false);
  if (!spec.writable_dir.empty())
    shown.emplace_back(fsys::absolute(spec.writable_dir, ec).lexically_normal().string(), true);
  for (const auto& [path, writable] : shown) {
    bool system = false;
    for (const auto& top : kSystemTops) system = system || under(path, top);
    // A read-only path such as "/usr/share/x" is already visible through the bind of /usr. A
    // writable one still needs its own bind on top.
    if (system && !writable) continue;
    for (const auto& dir : ancestors(path)) {
      bool in_system = false;
      for (const auto& top : kSystemTops) in_system = in_system || under(dir, top);
      // Skips folders that already exist: those inside the system binds, those made for an earlier
      // path, and the three tmpfs mounts. For "/home/u/a" and "/home/u/b", "/home" and "/home/u"
      // are made once.
      if (in_system || made.contains(dir) || dir == "/tmp" || dir == "/var" || dir == "/run") continue;
      made.insert(dir);
      a.insert(a.end(), {"--perms", "0755", "--dir", dir});
    }
    a.insert(a.end(), {writable ? "--bind" : "--ro-bind", path, path});
  }
  if (!spec.writable_dir.empty()) a.insert(a.end(), {"--chdir", spec.writable_dir});
  // The remount comes after every folder and mount point is made, since none could be added
  // afterwards. It covers the root mount alone; the tmpfs mounts and the writable bind keep their
  // own modes.
  a.insert(a.end(), {"--seccomp", num(filter_i), "--remount-ro", "/"});
  // With --block-fd, bwrap holds the program back until something can be read there, which gives
  // started() time to connect the network.
  if (spec.allow_network) a.insert(a.end(), {"--info-fd", num(info_i), "--block-fd", num(block_i)});
  a.push_back("--");
  if (as_root())
    a.insert(a.end(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                       "--clear-groups", "--inh-caps=-all", "--bounding-set=-all", "--"});
  // prlimit takes spec.limits as its own options, sets them on itself and then executes the
  // program, which inherits them.
  a.push_back("/usr/bin/prlimit");
  a.insert(a.end(), spec.limits.begin(), spec.limits.end());
  a.push_back("--");
  a.insert(a.end(), spec.argv.begin(), spec.argv.end());
  // The full path is needed because posix_spawn does not search PATH.
  a.front() = find_program("bwrap").value_or("bwrap");
  return launch;
}

Result<void> SandboxLaunch::started() {
  // The child holds its own copies now.
  for (int fd : owned_) close(fd);
  // Emptied so that the destructor does not close the same numbers again, which might belong to
  // other files by then.
  owned_.clear();
  // No info pipe means no network was asked for, and bwrap is not waiting for anything.
  if (info_read_ < 0) return {};
  std::string info;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  std::size_t at = std::string::npos;
  while (Clock::now() < deadline) {
    // Waits in slices of 200 ms, so the 10-second deadline is looked at between them.
    if (!readable_within(info_read_, std::chrono::milliseconds(200))) continue;
    char buf[256];
    const ssize_t n = read(info_read_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file: the sandbox went away, possibly without having reported anything.
    if (n <= 0) break;
    info.append(buf, static_cast<std::size_t>(n));
    // The id comes in one write; the rest of the report may follow only later.
    at = info.find("\"child-pid\"");
    if (at != std::string::npos && info.find_first_of("0123456789", at) != std::string::npos) break;
  }
  if (at == std::string::npos) return fail("the sandbox did not report its process id");
  const auto digits = info.find_first_of("0123456789", at);
  // From "child-pid": 4242 the search lands on the 4, and strtol reads 4242 and stops at the next
  // non-digit.
  const long child = digits == std::string::npos ? 0 : std::strtol(info.c_str() + digits, nullptr, 10);
  if (child <= 0) return fail("the sandbox did not report its process id");
  if (!loopback_addressed_within(child, std::chrono::seconds(10)))
    return fail("the sandbox ended or stalled before its network was set up");

  // slirp writes a byte to ready once the network is up, and it quits when our end of exit_pipe
  // closes.
  int ready[2], exit_pipe[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return fail("pipe: " + os_error_detail(errno));
  if (pipe2(exit_pipe, O_CLOEXEC) != 0) {
    close(ready[0]);
    close(ready[1]);
    return fail("pipe: " + os_error_detail(errno));
  }
  const std::string slirp = find_program("slirp4netns").value_or("slirp4netns");
  // Host loopback stays out of reach; the sandbox gets its own 10.0.2.0/24 with outbound NAT only.
  std::vector<std::string> args = {slirp, "--configure", "--mtu=65520", "--disable-host-loopback",
                                   "--enable-sandbox", "--enable-seccomp", "--ready-fd=3", "--exit-fd=4"};
  // Without root the sandbox's network belongs to its user namespace, so slirp has to enter that
  // one first.
  if (!as_root()) args.push_back("--userns-path=/proc/" + std::to_string(child) + "/ns/user");
  args.insert(args.end(), {std::to_string(child), "tap0"});
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  posix_spawn_file_actions_adddup2(&actions, exit_pipe[0], 4);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, slirp.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With our copy of the write end closed, a slirp that dies gives end of file at once instead of
  // costing the full 10 seconds.
  close(ready[1]);
  close(exit_pipe[0]);
  if (rc != 0) {
    close(ready[0]);
    close(exit_pipe[1]);
    return fail("slirp4netns: " + os_error_detail(rc));
  }
  // Stored before the readiness check, so on a failure below the destructor still stops and reaps
  // slirp.
  slirp_pid_ = pid;
  slirp_exit_ = exit_pipe[1];
  const bool up = readable_within(ready[0], std::chrono::seconds(10));
  char byte = 0;
  // Readable may also mean end of file; only a byte that really arrives counts as ready.
  const bool ok = up && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (!ok) return fail("the sandbox's network did not come up");
  const char go = '1';
  // A sandbox that ended meanwhile has closed the pipe; that must not end this process.
  if (write_no_sigpipe(block_write_, &go, 1) != 1)
    return fail("the sandbox could not be let go: " + os_error_detail(errno));
  close_fd(block_write_);
  return {};
}

// Returns the pid of a running sandbox, which the caller must reap. When the start fails after the
// spawn, the process is killed and reaped here. A negative descriptor in io stands for /dev/null.
Result<pid_t> spawn_sandboxed(SandboxLaunch& launch, const SandboxIo& io) {
  std::vector<char*> argv, envp;
  for (auto& a : launch.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = io.env;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (io.in >= 0)
    posix_spawn_file_actions_adddup2(&actions, io.in, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  for (auto [fd, n] : {std::pair{io.out, 1}, std::pair{io.err, 2}}) {
    if (fd >= 0)
      posix_spawn_file_actions_adddup2(&actions, fd, n);
    else
      posix_spawn_file_actions_addopen(&actions, n, "/dev/null", O_WRONLY, 0);
  }
  // dup2 clears close-on-exec on the new number, so just these copies survive the exec. They come
  // after the standard streams, so a target that equals one of the io numbers no longer matters.
  for (auto [fd, n] : launch.inherit) posix_spawn_file_actions_adddup2(&actions, fd, n);
  posix_spawn_file_actions_addchdir_np(&actions, io.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child leads a new process group whose id is its pid, so kill(-pid) reaches it and the
  // members of that group. It also starts with no signal blocked and default handling, whatever
  // this process has set.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, launch.argv.front().c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(os_error_detail(rc));
  // Must follow the spawn: with a network, the program stays blocked until started() lets it go.
  if (auto up = launch.started(); !up) {
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(up.error());
  }
  return pid;
}

// Ends in one of three ways: the program exits, the time limit passes, or standard output exceeds
// max_output. The exit code or signal is filled in only for the first.
Result<SandboxedRun> run_sandboxed(const SandboxSpec& spec, int input, std::chrono::milliseconds limit,
                                   std::size_t max_output, std::vector<std::string> env) {
  auto launch = prepare_sandbox(spec);
  if (!launch) return std::unexpected(launch.error());
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return fail(os_error_detail(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return fail(os_error_detail(errno));
  }
  // Made before the spawn because its shell wrapper has to be part of the argument list. A group
  // that could not be made leaves the list unchanged.
  const ProcessLimitGroup group(64);
  (*launch)->argv = group.joining_argv((*launch)->argv);
  auto pid = spawn_sandboxed(**launch, {input, out[1], err[1], std::move(env), "/"});
  // While we held the write ends, the reads below would never see end of file.
  close(out[1]);
  close(err[1]);
  if (!pid) {
    close(out[0]);
    close(err[0]);
    return std::unexpected(pid.error());
  }
  SandboxedRun run;
  const auto deadline = Clock::now() + limit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_streams = 2;
  char block[65536];
  while (open_streams > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      run.timed_out = true;
      break;
    }
    // Reads both streams together, so a program that fills one pipe while we wait on the other
    // cannot stall.
    const int r = poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
    if (r < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && r > 0; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so a finished stream drops out of the set.
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      std::string& to = i == 0 ? run.out : run.err;
      const std::size_t cap = i == 0 ? max_output : 65536;
      // With cap 100, 90 bytes held and 30 read, keep is min(30, 10) = 10. Extra standard output
      // ends the run, while extra error text is dropped and reading goes on.
      const std::size_t keep = std::min(static_cast<std::size_t>(n), cap - std::min(cap, to.size()));
      to.append(block, keep);
      if (keep < static_cast<std::size_t>(n) && i == 0) run.out_truncated = true;
    }
    if (run.out_truncated) break;
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  // Both streams closed: it may still run. Asked without reaping, so its group id stays ours to kill.
  while (!run.timed_out && !run.out_truncated) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) break;
    // si_pid stays 0 as long as the child has not exited.
    if (info.si_pid == *pid) break;
    if (Clock::now() >= deadline) run.timed_out = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Sent after a normal exit too, to end group members left behind. The child is not reaped yet,
  // so its id cannot have passed to another process.
  kill(-*pid, SIGKILL);
  int status = 0;
  while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!run.timed_out && !run.out_truncated) {
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.term_signal = WTERMSIG(status);
  }
  return run;
}

// Tries the pids controller of cgroup v1, then a folder below this process's own v2 cgroup. If
// neither works, dir_ stays empty and the other methods do nothing.
ProcessLimitGroup::ProcessLimitGroup(int max_processes) {
  static std::atomic<unsigned> counter{0};
  // The pid keeps names apart between processes and the counter within one.
  const std::string name = "varnok-run-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  std::vector<fsys::path> parents = {"/sys/fs/cgroup/pids"};
  // The leading slash is cut because joining an absolute path would replace the first part.
  if (auto own = own_cgroup_v2(); !own.empty()) parents.push_back(fsys::path("/sys/fs/cgroup") / own.substr(1));
  for (const auto& parent : parents) {
    std::error_code ec;
    const fsys::path dir = parent / name;
    if (!fsys::exists(parent / "cgroup.procs", ec) || !fsys::create_directory(dir, ec)) continue;
    std::ofstream max(dir / "pids.max");
    max << max_processes;
    max.close();
    // The kernel may refuse the value only when the buffer is flushed, so the stream is checked
    // after close. A group without its limit is removed again.
    if (!max) {
      fsys::remove(dir, ec);
      continue;
    }
    dir_ = dir.string();
    return;
  }
}

ProcessLimitGroup::~ProcessLimitGroup() {
  if (dir_.empty()) return;
  // The group can only go once it is empty; the run's processes are being reaped.
  for (int i = 0; i < 50; ++i) {
    // Tries for about a second while the group is busy; another error ends the attempt.
    if (rmdir(dir_.c_str()) == 0 || errno != EBUSY) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ProcessLimitGroup::wait_empty(std::chrono::milliseconds limit) const {
  if (dir_.empty()) return;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    std::ifstream procs(fsys::path(dir_) / "cgroup.procs");
    std::string any;
    // Not one pid to read, or no file any more, means the group is empty. Running out of time also
    // just returns, so the caller cannot tell the two apart.
    if (!procs || !(procs >> any)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> ProcessLimitGroup::joining_argv(std::vector<std::string> argv) const {
  if (dir_.empty()) return argv;
  // The shell takes the cgroup.procs path as $0 and the original command as "$@". It writes its
  // own pid there, then execs the command, which keeps that pid and so starts inside the group. If
  // the write fails, the command runs without the limit.
  std::vector<std::string> wrapped = {"/bin/sh", "-c", "echo $$ > \"$0\" 2>/dev/null; exec \"$@\"",
                                      (fsys::path(dir_) / "cgroup.procs").string()};
  wrapped.insert(wrapped.end(), std::make_move_iterator(argv.begin()), std::make_move_iterator(argv.end()));
  return wrapped;
}

}  // namespace varnok
