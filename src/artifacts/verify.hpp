#pragma once
// The verification report of a produced file: existence, size, kind, pages, slides, words, expected texts.
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace varnok::artifacts {

// {containsExpectedText, errors, exists, pageCount, readable, slideCount, warnings, wordCount}. Never fails.
Json verify_artifact_file(const std::string& path, const std::vector<std::string>& expected_texts,
                          const std::optional<std::string>& expected_kind);

// Entries named "ppt/slides/slide*.xml"; 0 when the file is not a readable ZIP archive.
std::size_t pptx_slide_count(const std::string& path);

}  // namespace varnok::artifacts
