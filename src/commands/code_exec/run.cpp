/*
 * Runs one submitted Python script in a fresh folder, with limits on time, output and processes,
 * and returns what it printed and produced as JSON text. The interpreter and the workspace are
 * checked first; then the inputs are copied in, the code is checked, the script is written and the
 * folder is handed to the sandbox user. While the child runs, two reader threads drain its pipes
 * and the calling thread polls for its end or the deadline; they share the capture buffers and a
 * stop flag. New outputs are found by comparing two listings of the folder, so the process group
 * is killed before the second listing is taken.
 */
#include "commands/code_exec/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "commands/code_exec/policy.hpp"
#include "commands/code_exec/register.hpp"
#include "commands/code_exec/run_files.hpp"
#include "commands/code_exec/runtime.hpp"
#include "commands/code_exec/sandbox.hpp"
#include "platform/child_process.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace varnok::code {
namespace fsys = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
// Counted in UTF-8 characters, not bytes, for each text output.
constexpr std::size_t kExcerptChars = 64000;
// A larger image is still listed and registered, but its entry carries no "base64" field.
constexpr std::uintmax_t kMaxImageBytes = 4000000;
// The script is left out of the list of new files, and it replaces an input file that was copied
// in under this name.
constexpr const char* kScriptName = "_varnok_main.py";

// Shared by one reader thread and run_code. The reader appends under the lock; run_code reads the
// bytes without it, which is sound only after the reader's future has been waited for.
struct StreamCapture {
  std::mutex lock;
  std::string bytes;
};

// Drains one pipe in 8 KiB reads whatever the cap, so the interpreter never blocks on a full pipe; keeps at most
// `cap` bytes. Stops when the stream ends or, once `stop` is set, when nothing arrives for a moment (a
// grandchild that still holds the pipe must not hold the command).
std::future<bool> spawn_output_reader(int fd, std::size_t cap, std::shared_ptr<StreamCapture> capture,
                                      std::shared_ptr<std::atomic<bool>> stop) {
  // The future comes from std::async, so its destructor waits for the thread. Leaving run_code
  // while a reader is still running therefore blocks until that reader ends.
  return std::async(std::launch::async, [fd, cap, capture, stop] {
    bool truncated = false;
    char block[8192];
    auto idle_since = Clock::now();
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // The 100 ms limit lets the loop look at `stop` even when the pipe stays silent.
      const int ready = poll(&p, 1, 100);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) {
        // Idle time counts from the last bytes read, not from the moment `stop` was set, so a pipe
        // that has long been silent is given up at the next check.
        if (stop->load() && Clock::now() - idle_since > std::chrono::seconds(2)) break;
        continue;
      }
      const ssize_t n = read(fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      idle_since = Clock::now();
      std::lock_guard guard(capture->lock);
      // Cannot wrap below zero, because the append never takes more than what remains. With a cap
      // of 1000, 900 bytes held and 300 read, 100 are appended and the stream counts as truncated;
      // later reads append nothing but still empty the pipe.
      const std::size_t remaining = cap - capture->bytes.size();
      const auto got = static_cast<std::size_t>(n);
      capture->bytes.append(block, std::min(remaining, got));
      if (got > remaining) truncated = true;
    }
    // The reader owns the read end from the moment it starts, so run_code closes that end itself
    // only when no reader was started.
    close(fd);
    return truncated;
  });
}

std::string default_run_id() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before 1970 gives a negative count, which is raised to 0 so that the id
  // gets no second minus sign.
  const long long ms = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  return "run-" + std::to_string(getpid()) + "-" + std::to_string(ms);
}

// A run folder must lie strictly inside the runs root.
std::string safe_run_id(const std::optional<std::string>& requested) {
  std::string id = requested && !requested->empty() ? *requested : default_run_id();
  // "a/my run" becomes "my run" here and "my-run" after the loop below.
  id = sanitize_file_name(id);
  for (char& c : id)
    if (c == ' ') c = '-';
  if (id.empty() || id == "." || id == "..") id = sanitize_file_name(default_run_id());
  return id;
}

// Tells whether child lies strictly below parent once links in the existing part of both paths are
// resolved. Equal paths give false. The character after the prefix must be a separator, so
// "/data/store-2" is not inside "/data/store".
bool inside(const fsys::path& child, const fsys::path& parent) {
  std::error_code ec;
  const auto c = fsys::weakly_canonical(child, ec).lexically_normal().string();
  const auto p = fsys::weakly_canonical(parent, ec).lexically_normal().string();
  return c.size() > p.size() && c.starts_with(p) && (p.ends_with("/") || c[p.size()] == '/');
}

// Only the managed interpreter, or the machine's own Python, may run scripts.
bool interpreter_allowed(const fsys::path& python) {
  std::error_code ec;
  // Both sides are compared in resolved form, so another spelling of the same path, or a link to
  // the same program, also matches.
  const auto wanted = fsys::weakly_canonical(python, ec);
  if (fsys::weakly_canonical(managed_python(), ec) == wanted) return true;
  if (auto system = find_system_python()) {
    // The command is a bare word such as "python3" and must be turned into a path before it can be
    // compared. Looking for the system Python starts child processes, which is why the managed
    // interpreter is tried first.
    if (auto found = find_program(system->command.front())) {
      if (fsys::weakly_canonical(*found, ec) == wanted) return true;
    }
  }
  return false;
}

// Starts from a fixed list instead of copying the parent's variables. Home and temp folders point
// at the run folder, so files a script puts there land where the listing finds them. Unbuffered
// output means that text printed before a timeout has already reached the pipe, and the Agg
// backend lets matplotlib draw without a display.
std::vector<std::string> run_environment(const std::string& run_dir) {
  std::vector<std::string> env = {"PYTHONDONTWRITEBYTECODE=1", "PYTHONUNBUFFERED=1", "MPLBACKEND=Agg",
                                  "MPLCONFIGDIR=" + run_dir,   "HOME=" + run_dir,     "TMPDIR=" + run_dir,
                                  "TEMP=" + run_dir,           "TMP=" + run_dir};
  for (const char* name : {"SystemRoot", "PATH"}) {
    // A value that is not valid UTF-8 is left out rather than passed on altered.
    if (const char* v = std::getenv(name); v != nullptr && utf8_lossy(v) == v) env.push_back(std::string(name) + "=" + v);
  }
  return env;
}

}  // namespace

// An error line means that the run was refused, could not be set up or could not be waited for. A
// script that fails or runs out of time is still a result, with "success" false.
Result<std::string> run_code(const CodeExecRequest& req) {
  const auto started = Clock::now();
  // Without a request the limit is 45 seconds; otherwise 0 is raised to 1 and 1000 is lowered to
  // 300.
  const std::uint64_t limit_secs = !req.timeout_secs ? 45 : std::clamp<std::uint64_t>(*req.timeout_secs, 1, 300);
  // The cap applies to stdout and stderr separately, so a run can return up to twice this many
  // bytes.
  const std::size_t cap =
      !req.max_output_bytes ? 200000 : static_cast<std::size_t>(std::clamp<std::uint64_t>(*req.max_output_bytes, 1000, 5000000));
  const bool allow_network = req.allow_network.value_or(false);

  fsys::path python = managed_python();
  if (req.python_path && !trim(*req.python_path).empty()) python = trim(*req.python_path);
  std::error_code ec;
  if (!fsys::exists(python, ec))
    return fail("venv_not_ready: the Varnok Python environment is not set up at " + python.string() +
                ". Run python_ensure_runtime first.");
  if (!interpreter_allowed(python))
    return fail("blocked_unsafe_code: the interpreter '" + python.string() + "' is not allowed in the sandbox.");

  // inside() is false for equal paths, so the store folder itself needs the second comparison.
  if (req.workspace_root && !trim(*req.workspace_root).empty() &&
      (inside(trim(*req.workspace_root), artifact_store_root()) ||
       fsys::weakly_canonical(trim(*req.workspace_root), ec) == fsys::weakly_canonical(artifact_store_root(), ec)))
    return fail("blocked_fs: workspace_root '" + *req.workspace_root +
                "' lies inside the artifact store. Choose a workspace folder of your own.");
  const std::string run_id = safe_run_id(req.run_id);
  const fsys::path runs_root = code_runs_root(req.workspace_root);
  fsys::create_directories(runs_root, ec);
  if (ec) return fail("run_dir_create_failed: " + io_error_detail(ec));
  // A fresh folder per run: one left by an earlier run could hold links that redirect the writes below.
  auto made = make_run_dir(runs_root, run_id);
  if (!made) return std::unexpected(made.error());
  RunDir& dir = *made;
  const fsys::path& run_dir = dir.path;

  std::set<std::string> input_names;
  Json input_list = Json::array();
  for (const auto& input : req.input_files.value_or(std::vector<InputFile>{})) {
    // Different sources can come down to the same name, for instance "a/x.csv" and "b/x.csv"; the
    // later copy then replaces the earlier one in the folder.
    const std::string name = sanitize_file_name(input.name);
    if (name.empty() || name == "." || name == "..") continue;
    // "~" is the home folder here as in the file commands, so the file copied in is the one the check judged.
    if (auto copied = dir.copy_in(expand_tilde(input.src), name); !copied)
      return fail("input_copy_failed for '" + input.src + "': " + copied.error().line);
    input_names.insert(name);
    input_list.push_back(name);
  }

  // On refusal the inputs already copied go away with `dir`, as they do on the other error returns
  // below.
  if (auto refusal = check_code_policy(req.code, run_dir.string(), input_names, allow_network)) return fail(*refusal);

  // Taken after the inputs are in place, so an input is never reported as a new file, even when
  // the script rewrites it.
  const auto before = list_run_files(run_dir);
  const fsys::path script = run_dir / kScriptName;
  if (auto written = dir.write(kScriptName, req.code); !written)
    return fail("write_code_failed: " + written.error().line);
  // Must follow the last write, since it changes the owner of just those files that have been made
  // so far.
  if (auto handed = dir.hand_over(); !handed) return fail("run_dir_create_failed: " + handed.error().line);

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these descriptors out of other programs started meanwhile; a stray copy of
  // a write end would keep the reader from seeing the end of the stream.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return fail("python_spawn_failed: " + os_error_detail(errno));
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return fail("python_spawn_failed: " + os_error_detail(errno));
  }
  const CodeSandbox run{python.string(), script.string(), run_dir.string(), allow_network};
  std::unique_ptr<SandboxLaunch> launch;
  if (sandbox_available()) {
    auto prepared = prepare_sandbox(code_sandbox_spec(run));
    if (!prepared) {
      // No reader has started yet, so both ends of both pipes are still ours to close.
      for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
      return fail("python_spawn_failed: " + prepared.error().line);
    }
    launch = std::move(*prepared);
  } else {
    launch = std::make_unique<SandboxLaunch>();
    launch->argv = limits_only_argv(run);
  }
  const ProcessLimitGroup limit_group(256);
  // A program that cannot be found keeps its plain name, and the failure then shows when it is
  // started.
  launch->argv.front() = find_program(launch->argv.front()).value_or(launch->argv.front());
  launch->argv = limit_group.joining_argv(std::move(launch->argv));
  auto spawned = spawn_sandboxed(*launch, {-1, out_pipe[1], err_pipe[1], run_environment(run_dir.string()),
                                           run_dir.string()});
  // The parent must drop its write ends, or the readers would never see the end of the stream
  // while this process holds them open.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (!spawned) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return fail("python_spawn_failed: " + spawned.error().line);
  }
  const pid_t pid = *spawned;

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto out_capture = std::make_shared<StreamCapture>();
  auto err_capture = std::make_shared<StreamCapture>();
  auto out_reader = spawn_output_reader(out_pipe[0], cap, out_capture, stop);
  auto err_reader = spawn_output_reader(err_pipe[0], cap, err_capture, stop);
  // Counted from after the start, so copying inputs and preparing the sandbox do not use up the
  // script's time, though "duration_ms" includes them.
  const auto deadline = Clock::now() + std::chrono::seconds(limit_secs);

  std::optional<int> exit_code;
  bool timed_out = false;
  for (;;) {
    int status = 0;
    // Polls without blocking, so that the deadline below is checked about every 40 ms.
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w < 0 && errno != EINTR) {
      kill(-pid, SIGKILL);
      // Set before returning, because the futures' destructors wait for the readers.
      stop->store(true);
      return fail("wait_failed: " + os_error_detail(errno));
    }
    if (w == pid) {
      // A death by signal is reported the way shells do it: SIGKILL, number 9, gives 137.
      exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() >= deadline) {
      kill(-pid, SIGKILL);  // the whole group: the sandbox and everything the script started
      // Reaps the killed child so that no zombie stays behind. Its status is dropped, as a
      // timed-out run reports a null exit code.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  // The negative pid addresses the process group, which relies on the child leading a group of its
  // own. Processes the script left in it can still be there after the child itself has been
  // reaped.
  kill(-pid, SIGKILL);  // nothing of the run outlives it
  limit_group.wait_empty(std::chrono::seconds(2));  // nor changes the folder while it is read below
  stop->store(true);
  // get() waits for the reader to finish, which makes the captured bytes below complete and free
  // to read without the lock.
  const bool out_truncated = out_reader.get();
  const bool err_truncated = err_reader.get();

  const auto after = list_run_files(run_dir);
  Json new_files = Json::array();
  std::set<std::string> kept;  // outputs that could not be copied out stay in the run folder
  for (const auto& name : after) {  // std::set iterates in byte order
    if (before.contains(name) || name == kScriptName) continue;
    const fsys::path path = run_dir / name;
    const std::string kind = output_kind_for_name(name);
    const std::string mime = mime_type_for_name(name);
    // Separate from `ec`, so a file whose size cannot be read is listed with size 0 and the loop
    // goes on.
    std::error_code sec;
    const auto size = fsys::file_size(path, sec);
    Json entry = {{"kind", kind}, {"mime", mime}, {"name", name}, {"path", path.string()}, {"size", sec ? 0 : size}};
    // A file that is not valid UTF-8 yields no excerpt and is listed without the "text" fields.
    if (kind == "csv" || kind == "json" || kind == "text" || kind == "html") {
      if (auto excerpt = read_text_excerpt(path, kExcerptChars)) {
        entry["text"] = excerpt->text;
        entry["text_truncated"] = excerpt->truncated;
      }
    }
    if (kind == "image" && !sec && size <= kMaxImageBytes) {
      std::ifstream in(path, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (in.good() || in.eof()) entry["base64"] = base64_encode(bytes);
    }
    if (auto manifest = register_run_output(run_dir, req.code, path, name, kind, mime)) {
      // The run folder goes below; the artifact's copy is where the output lives on.
      const Json& outputs = (*manifest)["outputFiles"];
      if (outputs.is_array() && !outputs.empty() && outputs[0].contains("path")) entry["path"] = outputs[0]["path"];
      entry["artifact_manifest"] = *manifest;
    } else {
      kept.insert(name);
    }
    new_files.push_back(std::move(entry));
  }
  // Only after the loop, because registering an output copies it from the run folder.
  dir.remove_all_but(kept);

  const auto duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  // The byte cap can cut a character in two, so both streams pass through utf8_lossy before they
  // enter the JSON. The exit code is null after a timeout.
  Json result = {
      {"allow_network", allow_network},
      {"duration_ms", duration},
      {"exit_code", exit_code && !timed_out ? Json(static_cast<std::int32_t>(*exit_code)) : Json(nullptr)},
      {"input_files", input_list},
      {"new_files", new_files},
      {"python", python.string()},
      {"run_dir", run_dir.string()},
      {"run_id", run_id},
      {"stderr", utf8_lossy(err_capture->bytes)},
      {"stderr_truncated", err_truncated},
      {"stdout", utf8_lossy(out_capture->bytes)},
      {"stdout_truncated", out_truncated},
      {"success", !timed_out && exit_code == 0},
      {"timed_out", timed_out},
  };
  return result.dump();
}

}  // namespace varnok::code
