/*
 * Writes a panic report with thread, source position and message to stderr, flushes it and returns
 * to the caller.
 */
#include <cstdio>
#include <string>

#include "shell/app.hpp"

namespace varnok::shell {

void report_fatal(std::string_view thread, const std::source_location& where, std::string_view message) {
  // Positions read from the source tree's root.
  std::string_view file = where.file_name();
  // The first root in this order that occurs wins, at its last occurrence:
  // "/home/src/varnok/src/shell/app.cpp" becomes "src/shell/app.cpp". A path with none of them is
  // printed whole.
  for (std::string_view root : {"/src/", "/config/", "/tools/"}) {
    if (auto at = file.rfind(root); at != std::string_view::npos) {
      file = file.substr(at + 1);
      break;
    }
  }
  std::fprintf(stderr, "thread '%.*s' panicked at %.*s:%u:%u:\n%.*s\n", static_cast<int>(thread.size()),
               thread.data(), static_cast<int>(file.size()), file.data(), static_cast<unsigned>(where.line()),
               static_cast<unsigned>(where.column()), static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

}  // namespace varnok::shell
