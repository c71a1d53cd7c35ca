#pragma once
// A deck model written as a 16:9 PresentationML package: content types, relationships, the presentation
// part and one self-contained slide part per slide (no master, layout or theme part).
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "artifacts/pptx/package.hpp"
#include "core/result.hpp"

namespace varnok::artifacts::pptx {

// Writes the package at output_path (its folder created when missing) and answers the number of slides,
// at least 1. Errors: "pptx_mkdir_failed: {}", "pptx_entry_failed:{}: {}", "pptx_write_entry_failed:{}: {}",
// "pptx_finish_failed: {}", "pptx_save_failed:{}: {}". The file is replaced only when the package is whole.
Result<std::size_t> write_pptx_deck(const std::string& output_path, const Json& model);

Result<std::monostate> write_pptx_entry(ooxml::MemoryZip& archive, const std::string& name, std::string_view content);

}  // namespace varnok::artifacts::pptx
