#pragma once
// The text screen a script passes before it runs. It is a blocklist, so it is never the only barrier:
// runs also execute inside the sandbox (see sandbox.hpp).
#include <optional>
#include <set>
#include <string>

namespace varnok::code {

std::string normalize_policy_path(const std::string& text);

// Nothing when the code passes; otherwise the refusal line.
std::optional<std::string> check_code_policy(const std::string& code, const std::string& run_dir,
                                             const std::set<std::string>& input_names, bool allow_network);

}  // namespace varnok::code
