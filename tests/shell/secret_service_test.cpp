// The data-protection key with a Secret Service running (a stand-in on a private session bus): the real
// start-up moves an earlier key file into the keyring, says so on stderr, and finds it there the next time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "platform/data_protection.hpp"
#include "support/support.hpp"

// Runs the harness program twice against a private session bus and a stub keyring, then opens a
// value sealed before the move with the key the stub recorded. Background starts each helper and
// lets the test wait for its first output line, which is the sign that it is ready. The order
// matters: the bus must print its address before the stub can join it, and the stub must be ready
// before the harness starts. DumpedKeyring finally replays the stub's JSON dump as a keyring.
extern char** environ;

namespace varnok {
namespace {

// A program running beside the test: its first stdout line can be read; stderr goes to a file.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::filesystem::path& err_file) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      // Inherited variables that env also sets are dropped here and added below, so each
      // overridden name reaches the child once, with the test's value.
      if (!env.contains(v.substr(0, v.find('=')))) vars.push_back(v);
    }
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    // On failure pid_ goes back to -1, which makes stop() do nothing and first_line() return an
    // empty string.
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or first_line() would never see end of file after the
    // child exits.
    close(fds[1]);
    close(err);
    out_ = fds[0];
  }
  ~Background() {
    stop();
    close(out_);
  }
  // The first line on stdout; empty when the program ended or said nothing for a long while.
  std::string first_line() {
    std::string line;
    pollfd p{out_, POLLIN, 0};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char c;
    while (std::chrono::steady_clock::now() < give_up) {
      // Waits in slices of 200 ms so that the deadline is checked even when the child stays
      // silent. A closed pipe also wakes the poll, and the read of 0 bytes then ends the loop.
      if (poll(&p, 1, 200) <= 0) continue;
      if (read(out_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waiting for the exit means the stderr file is complete once stop() returns. Resetting pid_
    // lets the destructor call it again without harm.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

class DumpedKeyring : public Keyring {
 public:
  explicit DumpedKeyring(const Json& items) : items_(items) {}
  std::expected<std::optional<std::string>, std::string> lookup(const std::filesystem::path& dir) override {
    for (const auto& item : items_)
      if (item["attributes"].value("folder", "") == dir.string())
        return std::optional<std::string>(item["secret"]);
    // Not found is a successful lookup with an empty optional, kept apart from the error string of
    // a failed one.
    return std::optional<std::string>{};
  }
  std::optional<std::string> store(const std::filesystem::path&, const std::string&) override {
    // Refusing to store means a key reported as held in the keyring can only have come from the
    // dump.
    return "read only";
  }

 private:
  Json items_;
};

TEST(SecretService, KeyFileMovesIntoTheKeyringAtStart) {
  testing::TempDir dir;
  const auto data = dir / "data" / "com.varnok.app";
  const auto key_file = data / std::string(kKeyFileName);
  auto before = DataProtector::open(data, nullptr);  // a run without a keyring
  ASSERT_TRUE(before.has_value()) << before.error().line;
  const std::string sealed = *before->protect("refresh-token");
  ASSERT_TRUE(std::filesystem::exists(key_file));

  Background bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, dir / "bus.err");
  const std::string address = bus.first_line();
  ASSERT_FALSE(address.empty()) << testing::read_file(dir / "bus.err");
  const std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", address},
                                                  {"XDG_DATA_HOME", (dir / "data").string()}};
  const auto dump = dir / "keyring.json";
  Background keyring({"/usr/bin/python3",
                      (testing::source_dir() / "tests/shell/secret_service_stub.py").string(), dump.string()},
                     env, dir / "keyring.err");
  ASSERT_EQ(keyring.first_line(), "ready") << testing::read_file(dir / "keyring.err");

  const std::string harness = std::string(VARNOK_BIN_DIR) + "/varnok-harness";
  struct Start {
    std::string notice;
  };
  const std::vector<Start> starts = {
      {"data protection: the key was moved from " + key_file.string() +
       " into the desktop keyring (Secret Service)\n"},
      {"data protection: the key is in the desktop keyring (Secret Service)\n"},
  };
  for (const auto& start : starts) {
    // Each start truncates harness.err, so the second pass cannot match the notice left by the
    // first.
    Background app({harness}, env, dir / "harness.err");
    ASSERT_FALSE(app.first_line().empty()) << testing::read_file(dir / "harness.err");
    // Stopped before stderr is read, so that everything the harness wrote is in the file.
    app.stop();
    EXPECT_NE(testing::read_file(dir / "harness.err").find(start.notice), std::string::npos)
        << testing::read_file(dir / "harness.err");
    EXPECT_FALSE(std::filesystem::exists(key_file));
  }

  const Json items = Json::parse(testing::read_file(dump));
  // Still one item after two starts: the second found the key and did not add another.
  ASSERT_EQ(items.size(), 1u) << items;
  EXPECT_EQ(items[0]["attributes"]["folder"], data.string());
  // The moved key still opens what the key file sealed.
  DumpedKeyring moved(items);
  auto after = DataProtector::open(data, &moved);
  ASSERT_TRUE(after.has_value()) << after.error().line;
  EXPECT_EQ(after->place(), KeyPlace::Keyring);
  EXPECT_EQ(*after->unprotect(sealed), "refresh-token");
}

}  // namespace
}  // namespace varnok
