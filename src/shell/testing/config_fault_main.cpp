// The application's start-up with a configuration builder that fails: for the test of the start-up
// failure report and exit code. Never part of the product binary.
#include "shell/app.hpp"

namespace {

varnok::shell::AppConfig failing_builder() {
  throw varnok::shell::StartupFault("the configuration could not be built: test fault");
}

}  // namespace

int main() { return varnok::run_application(&failing_builder); }
