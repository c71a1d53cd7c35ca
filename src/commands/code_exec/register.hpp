#pragma once
// Each new file of a code run becomes an artifact of its own.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace varnok::code {

// The artifact store folder; a workspace inside it is refused.
std::filesystem::path artifact_store_root();

// The manifest as written to "artifact.json", or the error line of the step that failed. The source is the
// code as submitted (the run could have replaced its script file), and the output is copied without following
// a link the run left in its place.
Result<Json> register_run_output(const std::filesystem::path& run_dir, const std::string& code,
                                 const std::filesystem::path& file, const std::string& name, const std::string& kind,
                                 const std::string& mime);

}  // namespace varnok::code
