#pragma once
// The system command interpreter, for a command line the user gave.
#include <string>
#include <vector>

namespace varnok {

// The argument vector that runs `line` through the interpreter, the line passed whole as one argument.
std::vector<std::string> shell_command_argv(const std::string& line);

}  // namespace varnok
