#pragma once
// Each new file of a code run becomes an artifact of its own.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace varnok::code {

// The artifact store folder; a workspace inside it is refused.
std::filesystem::path artifact_store_root();

// The manifest as written to "artifact.json", or the error line of the step that failed.
Result<Json> register_run_output(const std::filesystem::path& run_dir, const std::filesystem::path& script,
                                 const std::filesystem::path& file, const std::string& name, const std::string& kind,
                                 const std::string& mime);

}  // namespace varnok::code
