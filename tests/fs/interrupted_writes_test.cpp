// Writes that die part-way, each in a child process running the command through the real dispatcher
// (varnok-invoke): killed at random moments, killed by the file-size limit in the middle of its bytes, and
// refused by a full disk (the same limit, its signal ignored, so each write fails as on a full disk). After
// each, the target is the old file or the whole new one, the error is one clear line, and once the next write
// of the target has run no temporary or journal is left beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include "support/support.hpp"

namespace varnok {
namespace {

namespace sfs = std::filesystem;
using testing::call;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A folder on another file system than the temporary folder, for moves that must copy; empty when there is
// none.
class OtherFsDir {
 public:
  OtherFsDir() {
    struct stat shm {
    }, tmp{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(sfs::temp_directory_path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev)
      return;
    std::string tmpl = "/dev/shm/varnok-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~OtherFsDir() {
    std::error_code ec;
    if (!path_.empty()) sfs::remove_all(path_, ec);
  }
  const sfs::path& path() const { return path_; }

 private:
  sfs::path path_;
};

enum class Limit { none, dies, refused };

struct ChildEnd {
  int status = 0;
  std::string out;
};

// varnok-invoke NAME - with the arguments on standard input; with a file-size limit the write past it either
// kills the child (the signal's default) or fails as a full disk does.
pid_t start_invoke(const std::string& name, const sfs::path& args_file, int out_fd, Limit limit = Limit::none,
                   rlim_t limit_bytes = 0) {
  const std::string invoke = testing::invoke_path();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(args_file.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(in, 0);
    ::dup2(out_fd >= 0 ? out_fd : null, 1);
    ::dup2(null, 2);
    if (limit != Limit::none) {
      const rlimit core{0, 0};
      ::setrlimit(RLIMIT_CORE, &core);
      const rlimit size{limit_bytes, limit_bytes};
      ::setrlimit(RLIMIT_FSIZE, &size);
      ::signal(SIGXFSZ, limit == Limit::refused ? SIG_IGN : SIG_DFL);
    }
    ::execl(invoke.c_str(), invoke.c_str(), name.c_str(), "-", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

ChildEnd run_invoke(const std::string& name, const sfs::path& args_file, Limit limit = Limit::none,
                    rlim_t limit_bytes = 0) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = start_invoke(name, args_file, fds[1], limit, limit_bytes);
  ::close(fds[1]);
  ChildEnd end;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) end.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, &end.status, 0);
  return end;
}

void write_args(const sfs::path& file, const Json& args) { write_file(file, args.dump()); }

// Names beside a target that a write of it uses for itself: ".{name}.tmp-XXXXXX" and ".{name}.append".
std::vector<std::string> leftovers_of(const sfs::path& target) {
  const std::string prefix = "." + target.filename().string() + ".";
  std::vector<std::string> out;
  for (const auto& e : sfs::directory_iterator(target.parent_path())) {
    const std::string n = e.path().filename().string();
    if (n.starts_with(prefix + "tmp-") || n == prefix + "append") out.push_back(n);
  }
  return out;
}

std::string patterned(std::size_t size, char salt) {
  std::string s(size, '\0');
  std::mt19937 gen(static_cast<unsigned>(salt));
  for (auto& c : s) c = static_cast<char>('a' + gen() % 26);
  return s;
}

Json csv_rows(std::size_t n, const std::string& tag) {
  Json rows = Json::array();
  for (std::size_t i = 0; i < n; ++i)
    rows.push_back({tag + std::to_string(i), std::to_string(i * 7), "text, with a comma", "\"quoted\"", "z"});
  return rows;
}

// A number from a sheet command's answer (a text holding JSON); UINT64_MAX when the command failed.
std::uint64_t answered_number(const std::string& command, const Json& args, const std::string& key) {
  const auto outcome = call(command, args.dump());
  if (!outcome.ok) return UINT64_MAX;
  const auto answer = testing::answer_of(outcome);
  const auto value = answer.is_string() ? OrderedJson::parse(answer.get<std::string>()) : answer;
  return value.value(key, UINT64_MAX);
}

std::uint64_t matched_rows(const sfs::path& csv) {
  return answered_number("sheet_query", {{"path", csv.string()}, {"query", {{"aggregate", Json::array()}}}},
                         "matched_rows");
}

std::uint64_t total_rows(const sfs::path& sheet) {
  return answered_number("sheet_read", {{"path", sheet.string()}, {"maxRows", 1}}, "total_rows");
}

// One case: how to put the old target in place, the command that replaces or extends it, and what the
// target may be afterwards.
struct WriteCase {
  std::string name;
  std::string command;
  sfs::path target;
  std::function<void()> prepare;
  Json args;
  // Called after the child ended however it ended; checks the target is old or whole-new.
  std::function<void(const std::string& when)> check;
};

// Waits until the child has begun working on the target: the target itself, or a temporary or journal
// beside it, is opened, made or written (seen through inotify, so one that lives a moment is not missed);
// false when the child ended first. Opening counts: a write into the target itself is reported only once
// its bytes are in, after the moment a kill could tear it. The watch is made before the child starts. A
// bound for a hang only.
class WriteWatch {
 public:
  explicit WriteWatch(const sfs::path& target)
      : name_(target.filename().string()), prefix_("." + target.filename().string() + ".") {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ >= 0)
      ::inotify_add_watch(fd_, target.parent_path().c_str(), IN_OPEN | IN_CREATE | IN_MODIFY | IN_MOVED_TO);
  }
  ~WriteWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool begun(pid_t pid, bool& reaped, int& status) {
    reaped = false;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < bound) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        alignas(inotify_event) char buf[8192];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          if (e->len > 0) {
            const std::string name = e->name;
            if (name == name_ || name.starts_with(prefix_)) return true;
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        reaped = true;
        return false;
      }
    }
    return false;
  }

 private:
  int fd_ = -1;
  std::string name_;
  std::string prefix_;
};

// How long a whole write of the case takes from its first change to the child's end: the middle one of
// three runs, in microseconds.
std::int64_t whole_write_span(const WriteCase& c, const sfs::path& args_file) {
  std::vector<std::int64_t> spans;
  for (int i = 0; i < 3; ++i) {
    c.prepare();
    WriteWatch watch(c.target);
    bool reaped = false;
    int status = 0;
    const pid_t pid = start_invoke(c.command, args_file, -1);
    const bool begun = watch.begun(pid, reaped, status);
    const auto t0 = std::chrono::steady_clock::now();
    if (!reaped) ::waitpid(pid, &status, 0);
    spans.push_back(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    EXPECT_TRUE(begun) << c.name << ": the write changed nothing at its target";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": the whole write failed";
    if (!begun) return 0;
  }
  std::sort(spans.begin(), spans.end());
  return spans[1];
}

// Kills the child `tries` times while it writes. The moments are spread over the span a whole write takes,
// one at a random point of each of `tries` equal slices of it, so that a few kills still reach every part
// of the write. Answers how many kills found the child still running.
int kill_at_random(const WriteCase& c, const sfs::path& args_file, int tries) {
  const std::int64_t span_us = whole_write_span(c, args_file);
  if (span_us == 0) return 0;
  std::mt19937_64 gen(std::random_device{}());
  std::uniform_real_distribution<double> within(0.0, 1.0);
  int landed = 0;
  for (int i = 0; i < tries; ++i) {
    c.prepare();
    WriteWatch watch(c.target);
    bool reaped = false;
    int status = 0;
    const pid_t pid = start_invoke(c.command, args_file, -1);
    if (watch.begun(pid, reaped, status)) {
      const double at = (i + within(gen)) / tries;
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(at * span_us)));
      ::kill(pid, SIGKILL);
    }
    if (!reaped) ::waitpid(pid, &status, 0);
    landed += WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    c.check(c.name + ", kill " + std::to_string(i + 1) + " of " + std::to_string(tries));
  }
  return landed;
}

enum class Target { copy, move, append, xlsx };

// One instance per target kind, so the move across file systems shows as skipped on its own where there is
// no second file system, and the other kinds' results stand.
class InterruptedWrites : public ::testing::TestWithParam<Target> {
 protected:
  TempDir tmp;
  OtherFsDir other;
  sfs::path args_file = tmp / "args.json";

  void SetUp() override {
    if (GetParam() == Target::move && other.path().empty())
      GTEST_SKIP() << "no second file system (/dev/shm) for the move across file systems";
  }

  // The case for the random kills: large enough that a write lasts a while.
  WriteCase large_case(std::string* whole) {
    switch (GetParam()) {
      case Target::copy:
        return copy_case(2 << 20);
      case Target::move:
        return move_case(2 << 20);
      case Target::append:
        return append_case(200, 3000, whole);
      case Target::xlsx:
        return xlsx_case(3000);
    }
    return {};
  }

  // The case for a write stopped by the file-size limit: the limit (0: a little past the old CSV, so the
  // append's first write stops at it), and the line a full disk gives.
  struct LimitedCase {
    WriteCase c;
    rlim_t limit;
    std::string error;
  };
  LimitedCase limited_case(std::string* whole) {
    switch (GetParam()) {
      case Target::copy:
        return {copy_case(256 << 10), 64 << 10, "copy failed: File too large (os error 27)"};
      case Target::move:
        return {move_case(256 << 10), 64 << 10, "move failed: File too large (os error 27)"};
      case Target::append:
        return {append_case(200, 2000, whole), 0, "Failed to write csv row: File too large (os error 27)"};
      case Target::xlsx:
        return {xlsx_case(4000), 48 << 10, "I/O error: File too large (os error 27)"};
    }
    return {};
  }

  // fs_copy of an 8 MiB file over an existing one.
  WriteCase copy_case(std::size_t size) {
    const sfs::path src = tmp / "src.bin", dst = tmp / "dst.bin";
    const std::string fresh = patterned(size, 'n');
    write_file(src, fresh);
    WriteCase c{"fs_copy over a file",
                "fs_copy",
                dst,
                [dst] { write_file(dst, "old content\n"); },
                {{"from", src.string()}, {"to", dst.string()}},
                nullptr};
    c.check = [dst, fresh](const std::string& when) {
      const std::string now = read_file(dst);
      EXPECT_TRUE(now == "old content\n" || now == fresh) << when << ": " << now.size() << " bytes";
    };
    return c;
  }

  // fs_move from another file system over an existing file: the source stays until the copy is whole.
  WriteCase move_case(std::size_t size) {
    const sfs::path src = other.path() / "moving.bin", dst = tmp / "moved.bin";
    const std::string fresh = patterned(size, 'm');
    WriteCase c{"fs_move across file systems",
                "fs_move",
                dst,
                [src, dst, fresh] {
                  write_file(src, fresh);
                  write_file(dst, "old content\n");
                },
                {{"from", src.string()}, {"to", dst.string()}},
                nullptr};
    c.check = [src, dst, fresh](const std::string& when) {
      const std::string now = read_file(dst);
      EXPECT_TRUE(now == "old content\n" || now == fresh) << when << ": " << now.size() << " bytes";
      if (now != fresh) {
        EXPECT_EQ(read_file(src), fresh) << when << ": the source went before the copy was whole";
      }
    };
    return c;
  }

  // A CSV append: old rows, or old rows and every new one, for every reader.
  WriteCase append_case(std::size_t old_rows, std::size_t new_rows, std::string* whole_after) {
    const sfs::path csv = tmp / "log.csv";
    std::string old = "id,n,note,q,z\n";
    for (std::size_t i = 0; i < old_rows; ++i)
      old += "old" + std::to_string(i) + "," + std::to_string(i) + ",x,y,z\n";
    const Json args = {{"path", csv.string()}, {"mode", "append"}, {"rows", csv_rows(new_rows, "new")}};
    // What a whole append makes of the old file, learnt from one run in a folder of its own.
    {
      TempDir probe;
      write_file(probe / "log.csv", old);
      Json probe_args = args;
      probe_args["path"] = (probe / "log.csv").string();
      EXPECT_TRUE(call("sheet_write", probe_args.dump()).ok);
      *whole_after = read_file(probe / "log.csv");
    }
    WriteCase c{"CSV append", "sheet_write", csv, [csv, old] { write_file(csv, old); }, args, nullptr};
    const std::string whole = *whole_after;
    c.check = [csv, old, whole, old_rows, new_rows, new_texts = csv_rows(new_rows, "new")](const std::string& when) {
      // Another program reads first, before any reader of ours could mend the file: Python's csv module sees
      // the old rows, or the old rows and every new one.
      const auto seen = testing::run_program({"/usr/bin/python3", "-c", R"(
import csv, json, sys
with open(sys.argv[1], newline="") as f:
    rows = list(csv.reader(f))[1:]
new = json.loads(sys.stdin.read())
old = int(sys.argv[2])
if len(rows) == old and all(r[0] == "old%d" % i for i, r in enumerate(rows)):
    print("old")
elif len(rows) == old + len(new) and rows[old:] == new:
    print("whole")
else:
    print("torn: %d rows, the last %r" % (len(rows), rows[-1] if rows else None))
)", csv.string(), std::to_string(old_rows)}, new_texts.dump());
      EXPECT_TRUE(seen.out == "old\n" || seen.out == "whole\n") << when << ": " << seen.out << seen.err;
      const std::uint64_t counted = matched_rows(csv);
      EXPECT_TRUE(counted == old_rows || counted == old_rows + new_rows)
          << when << ": " << counted << " rows";
      // The reader above cut a torn tail off: the bytes are the old file or the whole append.
      const std::string now = read_file(csv);
      EXPECT_TRUE(now == old || now == whole) << when << ": " << now.size() << " bytes";
    };
    return c;
  }

  // An XLSX write replacing an existing workbook.
  WriteCase xlsx_case(std::size_t new_rows) {
    const sfs::path book = tmp / "book.xlsx";
    const sfs::path old_copy = tmp / "old-book.bin";
    EXPECT_TRUE(
        call("sheet_write", Json{{"path", old_copy.string() + ".xlsx"}, {"rows", csv_rows(3, "old")}}.dump())
            .ok);
    const std::string old = read_file(old_copy.string() + ".xlsx");
    WriteCase c{"XLSX write",
                "sheet_write",
                book,
                [book, old] { write_file(book, old); },
                {{"path", book.string()}, {"mode", "new"}, {"rows", csv_rows(new_rows, "new")}},
                nullptr};
    c.check = [book, old, new_rows](const std::string& when) {
      if (read_file(book) == old) return;
      EXPECT_EQ(total_rows(book), new_rows) << when << ": neither the old workbook nor a whole new one";
    };
    return c;
  }

  // The next write of the target, whole: it removes what the interrupted one left.
  void next_write_cleans(const WriteCase& c) {
    c.prepare();
    write_args(args_file, c.args);
    const ChildEnd end = run_invoke(c.command, args_file);
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << c.name << ": " << end.out;
    EXPECT_EQ(leftovers_of(c.target), std::vector<std::string>{}) << c.name;
  }
};

// As many as the kill drill that found the torn CSV used; a case takes well under a minute in the sanitized
// build on one loaded core.
constexpr int kKills = 50;

TEST_P(InterruptedWrites, KilledAtRandomLeavesTheOldOrTheWholeNewTarget) {
  std::string whole;
  const WriteCase c = large_case(&whole);
  write_args(args_file, c.args);
  const int landed = kill_at_random(c, args_file, kKills);
  std::cout << c.name << ": " << landed << " of " << kKills << " kills found the write running\n";
  // Most moments lie inside a whole write's span; none landing means the drill never hit the write.
  EXPECT_GT(landed, 0) << c.name;
  next_write_cleans(c);
}

// The write dies of the file-size limit in the middle of its bytes: the target is the old file, and the next
// write removes what it left.
TEST_P(InterruptedWrites, DyingInTheMiddleOfTheBytesLeavesTheOldTarget) {
  std::string whole;
  auto [c, limit, error] = limited_case(&whole);
  c.prepare();
  if (limit == 0) limit = static_cast<rlim_t>(sfs::file_size(c.target) + 1000);
  const std::string before = read_file(c.target);
  write_args(args_file, c.args);
  const ChildEnd end = run_invoke(c.command, args_file, Limit::dies, limit);
  ASSERT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGXFSZ) << c.name << " did not die: " << end.out;
  c.check(c.name);
  EXPECT_EQ(read_file(c.target), before) << c.name;
  next_write_cleans(c);
}

// A full disk: one clear error line, the old target intact, nothing left beside it.
TEST_P(InterruptedWrites, FullDiskAnswersOneLineAndKeepsTheTarget) {
  std::string whole;
  auto [c, limit, error] = limited_case(&whole);
  c.prepare();
  if (limit == 0) limit = static_cast<rlim_t>(sfs::file_size(c.target) + 1000);
  const std::string before = read_file(c.target);
  write_args(args_file, c.args);
  const ChildEnd end = run_invoke(c.command, args_file, Limit::refused, limit);
  EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 1) << c.name;
  const std::string line = end.out.empty() ? "" : Json::parse(end.out).get<std::string>();
  EXPECT_TRUE(line.ends_with(error)) << c.name << ": " << line;
  EXPECT_EQ(line.find('\n'), std::string::npos) << c.name;
  EXPECT_EQ(read_file(c.target), before) << c.name;
  EXPECT_EQ(leftovers_of(c.target), std::vector<std::string>{}) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, InterruptedWrites,
                         ::testing::Values(Target::copy, Target::move, Target::append, Target::xlsx),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           switch (info.param) {
                             case Target::copy:
                               return "CopyOverAFile";
                             case Target::move:
                               return "MoveAcrossFileSystems";
                             case Target::append:
                               return "CsvAppend";
                             case Target::xlsx:
                               return "XlsxWrite";
                           }
                           return "";
                         });

}  // namespace
}  // namespace varnok
