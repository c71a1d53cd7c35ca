#pragma once
// A deck model written as a 16:9 PresentationML package: content types, relationships, the presentation
// part, one slide part per slide (each draws its own background and shapes), and the one slide master,
// blank layout and theme that presentation programs require.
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
