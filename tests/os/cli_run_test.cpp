/*
 * Runs real programs through the cli_run command and checks the answer's output, exit code and
 * flags, or its error line when nothing could be started.
 */
#include <gtest/gtest.h>

#include "support/support.hpp"

namespace varnok {
namespace {

using testing::answer_of;
using testing::call;
using testing::error_line;

TEST(CliRun, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  // printf reuses its format for each remaining argument, so four arguments give four pieces
  // ending in "|". The empty one shows up as "||", which proves it was not dropped.
  const std::vector<std::string> args = {"%s|", "say \"hi\" & echo pwned", "100% $HOME `id`", "", "a;b"};
  Json request{{"program", "printf"}, {"args", args}};
  auto out = answer_of(call("cli_run", request.dump()));
  EXPECT_EQ(out["stdout"], "say \"hi\" & echo pwned|100% $HOME `id`||a;b|");
  EXPECT_EQ(out["exit_code"], 0);
  EXPECT_EQ(out["success"], true);
  EXPECT_EQ(out["timed_out"], false);
}

TEST(CliRun, ExitCodeAndStderr) {
  Json request{{"program", "sh"}, {"args", {"-c", "echo oops >&2; exit 4"}}};
  auto out = answer_of(call("cli_run", request.dump()));
  EXPECT_EQ(out["stderr"], "oops\n");
  EXPECT_EQ(out["exit_code"], 4);
  EXPECT_EQ(out["success"], false);
}

TEST(CliRun, TheTimeLimitEndsTheProgram) {
  // 200 ms against a 30 s sleep: only the limit can end it this early.
  Json request{{"program", "sleep"}, {"args", {"30"}}, {"timeoutMs", 200}};
  auto out = answer_of(call("cli_run", request.dump()));
  EXPECT_EQ(out["timed_out"], true);
  EXPECT_EQ(out["success"], false);
}

TEST(CliRun, AMissingProgramIsAnErrorLine) {
  Json request{{"program", "no-such-program-varnok"}, {"args", Json::array()}};
  EXPECT_EQ(error_line(call("cli_run", request.dump())),
            "cli_run: cannot start no-such-program-varnok: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace varnok
