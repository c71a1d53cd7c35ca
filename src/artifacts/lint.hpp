#pragma once
// The house rules for designed documents, held against a produced file and the model it came from.
#include <string>

#include "core/result.hpp"

namespace varnok::artifacts {

// {checks: [{detail, id, ok, severity}], failures: [ids], status: "pass"|"warn"|"fail", warnings: [ids]}.
// Never fails: an unreadable file reads as empty.
Json run_design_lint(const std::string& path, const std::string& kind, const Json& model);

}  // namespace varnok::artifacts
