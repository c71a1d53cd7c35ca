#pragma once
// The names of the running processes.
#include <optional>
#include <string>
#include <vector>

namespace varnok {

// For every process: its short command name, the file name of its executable and of its argv[0] (those
// that can be read), in process-id order. None when the table cannot be read.
std::optional<std::vector<std::string>> running_process_names();

}  // namespace varnok
