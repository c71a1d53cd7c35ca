#pragma once
#include <string>

#include "commands/code_exec.hpp"

namespace varnok::code {

// One code run from its request to the compact JSON text of its result, or an error line.
Result<std::string> run_code(const CodeExecRequest& req);

}  // namespace varnok::code
