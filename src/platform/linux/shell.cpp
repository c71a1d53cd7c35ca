/*
 * Hands the line to /bin/sh unsplit, so quotes, pipes and variables work.
 */
#include "platform/shell.hpp"

namespace varnok {

std::vector<std::string> shell_command_argv(const std::string& line) { return {"/bin/sh", "-c", line}; }

}  // namespace varnok
