/*
 * Builds a JSON report on a produced file from three looks at it: stat for existence and size,
 * text extraction for words and expected texts, and a page or slide count chosen by extension.
 * Problems are collected as strings inside the report instead of being returned as a failure.
 * Every key is set on each call, with null for a page or slide count that does not apply or came
 * out as 0.
 */
#include "artifacts/verify.hpp"

#include <sys/stat.h>

#include "artifacts/text_extract.hpp"
#include "artifacts/text_util.hpp"
#include "commands/documents/extract.hpp"
#include "core/utf8.hpp"

namespace varnok::artifacts {

std::size_t pptx_slide_count(const std::string& path) {
  std::string bytes;
  if (read_whole_file(path, bytes)) return 0;
  auto names = fs::list_zip_entries_in(bytes);
  if (!names) return 0;
  std::size_t n = 0;
  // Both ends of the name are tested, so ppt/slides/slide3.xml counts while
  // ppt/slides/_rels/slide3.xml.rels does not.
  for (const auto& name : *names)
    if (name.starts_with("ppt/slides/slide") && name.ends_with(".xml")) ++n;
  return n;
}

Json verify_artifact_file(const std::string& path, const std::vector<std::string>& expected_texts,
                          const std::optional<std::string>& expected_kind) {
  Json errors = Json::array();
  Json warnings = Json::array();
  struct stat st{};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists) errors.push_back("file_missing");
  // Stays 0 for a folder or device as well, which is then reported as file_empty.
  std::uint64_t size = 0;
  if (exists && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
  if (exists && size == 0) errors.push_back("file_empty");

  const std::string ext = ascii_lower(file_extension(path));
  if (expected_kind && *expected_kind != ext)
    warnings.push_back("expected_kind_" + *expected_kind + "_but_extension_is_" + ext);

  std::string text;
  if (exists) {
    if (auto extracted = extract_artifact_text(path)) text = std::move(*extracted);
  }
  // Both sides are lowered by the same function, so the search ignores case; found keeps the
  // spelling the caller sent.
  const std::string lower_text = unicode_lower(text);
  Json found = Json::array();
  for (const auto& expected : expected_texts) {
    if (is_blank(expected)) continue;
    if (lower_text.find(unicode_lower(expected)) != std::string::npos) found.push_back(expected);
  }

  Json page_count = nullptr;
  if (ext == "pdf") {
    if (const auto pages = pdf_page_count(path); pages > 0) page_count = pages;
  }
  Json slide_count = nullptr;
  if (ext == "pptx") {
    if (const auto slides = pptx_slide_count(path); slides > 0) slide_count = slides;
  }

  Json report = Json::object();
  report["containsExpectedText"] = std::move(found);
  report["exists"] = exists;
  report["pageCount"] = std::move(page_count);
  report["readable"] = exists && size > 0 && errors.empty();
  report["slideCount"] = std::move(slide_count);
  report["warnings"] = std::move(warnings);
  report["wordCount"] = split_words(text).size();
  report["errors"] = std::move(errors);
  return report;
}

}  // namespace varnok::artifacts
