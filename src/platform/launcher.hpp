#pragma once
// Starting applications detached from us: their own session, standard streams on /dev/null, not waited for.
#include <optional>
#include <string>
#include <vector>

namespace varnok {

// Starts `program` (looked up on the search path when it has no slash) with these arguments.
// Returns the system error text ("No such file or directory (os error 2)") when it could not be started.
std::optional<std::string> launch_detached(const std::string& program, const std::vector<std::string>& args);

// Opens a document, folder or URI with the user's default application; a program name is started as above.
std::optional<std::string> launch_by_shell(const std::string& program, const std::vector<std::string>& args);

}  // namespace varnok
