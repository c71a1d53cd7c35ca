// Start-up failures of the real executables: each ends with exit code 101 and its report on stderr.
#include <gtest/gtest.h>

#include "support/support.hpp"

namespace varnok {
namespace {

using varnok::testing::run_program;

std::string bin(const std::string& name) { return std::string(VARNOK_BIN_DIR) + "/" + name; }

TEST(Startup, FailingConfigurationBuilderExits101WithTheOneLine) {
  const auto out = run_program({bin("varnok-config-fault"), "ignored-argument"});
  EXPECT_EQ(out.exit_code, 101) << out.err;
  // The search text stops at the colon, so the reported source line number may change freely.
  EXPECT_NE(out.err.find("thread 'varnok-config' panicked at src/shell/testing/config_fault_main.cpp:"),
            std::string::npos)
      << out.err;
  // The newline in the text demands that the message ends its line right after the fault.
  EXPECT_NE(out.err.find("the configuration could not be built: test fault\n"), std::string::npos);
  // The leading newline requires a whole line of its own, and ends_with requires it to be the last
  // one.
  EXPECT_TRUE(out.err.ends_with("\nfailed to create the application configuration\n")) << out.err;
  EXPECT_TRUE(out.out.empty());
}

TEST(Startup, NoDisplayMeansTheShellCannotRun) {
  // env drops both variables for the child alone, so the test also holds when run on a desktop.
  const auto out = run_program({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", bin("varnok")});
  EXPECT_EQ(out.exit_code, 101) << out.err;
  EXPECT_NE(out.err.find("thread 'main' panicked at src/lib.cpp:"), std::string::npos) << out.err;
  EXPECT_NE(out.err.find("error while running the application: failed to initialise GTK"), std::string::npos)
      << out.err;
}

}  // namespace
}  // namespace varnok
