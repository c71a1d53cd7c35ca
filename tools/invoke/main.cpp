// varnok-invoke [--window LABEL] NAME [JSON|-]
// Runs one native command through the real dispatcher and runtime and prints its answer (exit 0) or its
// error value (exit 1). Exit 2 for a usage fault or arguments that are not JSON.
#include <cstdio>
#include <future>
#include <iostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/json_read.hpp"
#include "dispatch.hpp"

namespace {

// Read in one piece when stdin is a file, so that a large call does not sit in a buffer grown by doubling.
std::string read_stdin() {
  std::string text;
  struct stat st {};
  if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    text.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) text.append(chunk, n);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string window = "main";
  int i = 1;
  if (i + 1 < argc && std::string(argv[i]) == "--window") {
    window = argv[i + 1];
    i += 2;
  }
  if (i >= argc || argc - i > 2) {
    std::cerr << "usage: varnok-invoke [--window LABEL] NAME [JSON|-]\n";
    return 2;
  }
  const std::string name = argv[i];
  std::string text = "{}";
  if (i + 1 < argc) {
    text = argv[i + 1];
    if (text == "-") text = read_stdin();
  }
  if (auto line = varnok::oversized_call_line(name, text.size())) {
    const varnok::Outcome refused = varnok::error_outcome(*line);
    std::fwrite(refused.json.data(), 1, refused.json.size(), stdout);
    std::fputc('\n', stdout);
    return 1;
  }
  auto parsed = varnok::parse_call_json(text);
  if (!parsed) {
    std::cerr << "varnok-invoke: arguments are not JSON: " << parsed.error().line << "\n";
    return 2;
  }
  std::string().swap(text);  // decoded; a large call would otherwise be held twice while it runs

  varnok::Runtime runtime;
  std::promise<varnok::Outcome> answer;
  auto done = answer.get_future();
  varnok::CommandCall call{name, varnok::Payload{std::move(*parsed), false},
                           [&answer](varnok::Outcome o) { answer.set_value(std::move(o)); }, {window}};
  varnok::Outcome outcome;
  if (varnok::dispatch(runtime, std::move(call))) {
    outcome = done.get();
  } else {
    outcome = varnok::error_outcome(varnok::not_found_line(name));
  }
  std::fwrite(outcome.json.data(), 1, outcome.json.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // Background processes and the browser outlive the command, as they do in the application.
  std::_Exit(outcome.ok ? 0 : 1);
}
