/*
 * Judges a finished document file by its bytes, the text extracted from it and the model it came
 * from, and answers a JSON verdict. The entry point gathers these inputs, settles whether the
 * document is an invoice and whether it is held to the Hungarian rules, then appends one entry per
 * check to a shared array. Severity is fixed for each check, and the overall status follows from
 * the severities of the failed ones. The colour helpers serve the table header check, which works
 * from the report palette and not from the rendered file.
 */
#include "artifacts/lint.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <string_view>

#include "artifacts/html_report.hpp"
#include "artifacts/json_lookup.hpp"
#include "artifacts/text_extract.hpp"
#include "artifacts/text_util.hpp"
#include "core/utf8.hpp"

namespace varnok::artifacts {
namespace {

// Both helpers accept null, so the result of member() can be passed in unchecked and an absent key
// simply fails the test.
bool non_empty_string(const Json* v) { return v && v->is_string() && !v->get_ref<const std::string&>().empty(); }
bool non_empty_array(const Json* v) { return v && v->is_array() && !v->empty(); }

void push_lint_check(Json& checks, const std::string& id, bool ok, const std::string& severity,
                     const std::string& detail) {
  checks.push_back(Json{{"detail", detail}, {"id", id}, {"ok", ok}, {"severity", severity}});
}

// Ids of the failed checks of one severity, in the order they were pushed. An id stands here once
// for each failed entry, so it can repeat. An entry without "ok" counts as passed.
Json check_ids(const Json& checks, const std::string& severity) {
  Json ids = Json::array();
  for (const auto& c : checks)
    if (c.value("ok", true) == false && c.value("severity", "") == severity) ids.push_back(c.value("id", Json()));
  return ids;
}

// A plain byte search is enough: in valid UTF-8 the encoding of one letter never matches in the
// middle of another.
bool has_hungarian_accent(const std::string& text) {
  static const char* kLetters[] = {"á", "é", "í", "ó", "ö", "ő", "ú", "ü", "ű",
                                   "Á", "É", "Í", "Ó", "Ö", "Ő", "Ú", "Ü", "Ű"};
  for (const char* l : kLetters)
    if (text.find(l) != std::string::npos) return true;
  return false;
}

// Common function words; a text counts as English only when it plainly reads as English, so a Hungarian
// text that lost its accents is still held to the accent rules.
std::string guess_language(const std::string& lower) {
  static const std::set<std::string_view> kEnglish = {"the", "and", "of", "to", "for", "with", "this", "that",
                                                      "are", "from", "by", "on", "our", "we", "be", "was"};
  static const std::set<std::string_view> kHungarian = {"a",   "az",   "és",  "es",   "hogy", "nem",
                                                        "egy", "van",  "de",  "meg",  "ez",   "mint",
                                                        "vagy", "csak", "még", "volt", "kell", "szerint"};
  int english = 0, hungarian = 0;
  std::size_t i = 0;
  while (i < lower.size()) {
    // Every byte of a multi-byte UTF-8 character is 0x80 or above, so "és" stays one word and is
    // not cut at the accent. Capitals are not letters here, hence the lower-cased input.
    const auto letter = [&](std::size_t k) {
      const unsigned char c = static_cast<unsigned char>(lower[k]);
      return (c >= 'a' && c <= 'z') || c >= 0x80;
    };
    if (!letter(i)) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < lower.size() && letter(j)) ++j;
    const std::string_view word(lower.data() + i, j - i);
    english += kEnglish.contains(word) ? 1 : 0;
    hungarian += kHungarian.contains(word) ? 1 : 0;
    i = j;
  }
  // Three English words and one Hungarian give "en" (3 > 2); four and two do not (4 > 4 is false)
  // and give "hu". With no Hungarian word and too few English ones the answer is empty, which the
  // caller treats like Hungarian.
  if (english >= 3 && english > 2 * hungarian) return "en";
  return hungarian > 0 ? "hu" : "";
}

struct Rgb {
  double r, g, b;
};

// Channels run from 0 to 255. Names match in any letter case; anything that is neither a listed
// name nor "#" with 3, 4, 6 or 8 hex digits gives nullopt.
std::optional<Rgb> parse_colour(std::string_view v) {
  static const std::pair<std::string_view, Rgb> kNames[] = {
      {"white", {255, 255, 255}}, {"black", {0, 0, 0}},       {"navy", {0, 0, 128}},    {"red", {255, 0, 0}},
      {"green", {0, 128, 0}},     {"blue", {0, 0, 255}},      {"gray", {128, 128, 128}}, {"grey", {128, 128, 128}},
      {"orange", {255, 165, 0}},  {"purple", {128, 0, 128}},  {"teal", {0, 128, 128}},  {"maroon", {128, 0, 0}},
      {"silver", {192, 192, 192}}};
  const std::string lower = ascii_lower(v);
  for (const auto& [name, rgb] : kNames)
    if (lower == name) return rgb;
  if (v.empty() || v[0] != '#') return std::nullopt;
  const std::string_view hex = v.substr(1);
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (char c : hex)
    if (digit(c) < 0) return std::nullopt;
  // A short digit stands for itself doubled, and d * 16 + d is d * 17: "a" gives 170, the same as
  // "aa". A fourth digit, like the last two of eight, is the alpha value and is ignored.
  if (hex.size() == 3 || hex.size() == 4)
    return Rgb{digit(hex[0]) * 17.0, digit(hex[1]) * 17.0, digit(hex[2]) * 17.0};
  if (hex.size() == 6 || hex.size() == 8)
    return Rgb{digit(hex[0]) * 16.0 + digit(hex[1]), digit(hex[2]) * 16.0 + digit(hex[3]),
               digit(hex[4]) * 16.0 + digit(hex[5])};
  return std::nullopt;
}

// Relative luminance by the WCAG formula: 0 for black, 1 for white. Each channel is made linear
// before the weights apply.
double luminance(const Rgb& c) {
  const auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// The order of the arguments does not matter. The result runs from 1 for equal colours to 21 for
// black and white (1.05 / 0.05); the added 0.05 also keeps the divisor above zero.
double contrast(const Rgb& a, const Rgb& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Header cells of a report table are kTableHeaderText on the primary colour; a primary colour a page
// cannot show leaves the surface behind the text.
void push_table_header_check(Json& checks, const Json& model) {
  const ReportPalette palette = report_palette(model);
  // Dereferenced without a test, so kTableHeaderText must stay a colour that parse_colour accepts.
  const Rgb text = *parse_colour(kTableHeaderText);
  const std::optional<Rgb> background = parse_colour(palette.primary);
  // White stands in when the surface colour cannot be parsed either.
  const Rgb behind = background ? *background : parse_colour(palette.surface).value_or(Rgb{255, 255, 255});
  const double ratio = contrast(text, behind);
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.1f", ratio);
  // The verdict uses the unrounded ratio; only the message shows one decimal.
  push_lint_check(checks, "table_header_contrast", ratio >= 3.0, "fail",
                  std::string("table header text ") + kTableHeaderText + " on " +
                      (background ? palette.primary : palette.surface) + " has contrast " + shown +
                      ":1; it needs at least 3:1");
}

}  // namespace

Json run_design_lint(const std::string& path, const std::string& kind, const Json& model) {
  struct stat st{};
  // A file that cannot be examined counts as zero bytes and so fails file_nonempty.
  const std::uint64_t length = ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::string raw;
  if (read_whole_file(path, raw)) raw.clear();
  std::string text;
  // When extraction fails the text stays empty, and the checks that look for words or accents in
  // it fail instead of being skipped.
  if (auto extracted = extract_artifact_text(path)) text = std::move(*extracted);
  const std::string lower = unicode_lower(text);

  const Json* kind_member = member(model, "kind");
  // Any one of three signs is enough: the model's kind, an invoice number together with line
  // items, or the caller's kind.
  const bool invoice = (kind_member && kind_member->is_string() && *kind_member == "invoice") ||
                       (member(model, "invoiceNumber") && non_empty_array(member(model, "lineItems"))) ||
                       kind == "invoice";
  const Json* language = member(model, "language");
  // Without a stated language the text says which it is.
  const bool stated = language && language->is_string();
  // A stated language decides alone, and a region suffix such as "hu-HU" still counts. Otherwise
  // only text that reads as English escapes the Hungarian rules.
  const bool hungarian =
      stated ? language->get_ref<const std::string&>().starts_with("hu") : guess_language(lower) != "en";

  Json checks = Json::array();
  push_lint_check(checks, "file_nonempty", length > 2000, "fail",
                  "output is " + std::to_string(length) + " bytes (a real designed document is well over 2 KB)");
  // Looks for the font key names in the raw bytes of the file; any kind other than "pdf" passes.
  push_lint_check(checks, "font_embedded",
                  raw.find("FontFile2") != std::string::npos || raw.find("FontFile3") != std::string::npos ||
                      kind != "pdf",
                  "fail", "PDF must embed a font (FontFile2) so accents render and copy correctly");
  push_lint_check(checks, "has_title",
                  non_empty_string(member(model, "title")) || non_empty_string(member(model, "invoiceNumber")), "warn",
                  "document should carry a title or invoice number");
  if (!invoice) {
    const Json* sections = member(model, "sections");
    push_lint_check(checks, "structured_blocks", sections && sections->is_array() && sections->size() >= 3, "warn",
                    "designed document should have at least 3 structured sections");
  } else {
    push_lint_check(checks, "invoice_line_items", non_empty_array(member(model, "lineItems")), "fail",
                    "invoice needs at least one line item");
    push_lint_check(checks, "invoice_totals",
                    lower.find("fizetendő") != std::string::npos || member(model, "totals") != nullptr, "fail",
                    "invoice needs a totals / amount-due section");
    // Each label gets its own entry under the same id, so two missing labels put "invoice_anchor"
    // in the failures twice. Both sides are lower-cased, so a heading in capitals matches too.
    // These labels are required whatever the language.
    for (const char* label : {"Számla", "Fizetendő", "Kibocsátó", "ÁFA"})
      push_lint_check(checks, "invoice_anchor", lower.find(unicode_lower(label)) != std::string::npos, "fail",
                      std::string("expected accent-safe label '") + label + "' in extracted text");
  }
  if (hungarian) {
    push_lint_check(checks, "accents_present", has_hungarian_accent(text), "fail",
                    "Hungarian document must contain accented characters (áéíóöőúüű) in extracted text");
    // The three bytes are U+FFFD, the character decoders put in place of bytes they cannot read.
    push_lint_check(checks, "no_mojibake", text.find("\xEF\xBF\xBD") == std::string::npos, "fail",
                    "extracted text contains replacement characters — encoding is broken");
  }
  if (non_empty_array(member(model, "tables"))) push_table_header_check(checks, model);
  push_lint_check(checks, "template_or_theme",
                  invoice || non_empty_string(member(model, "templateId")) || non_empty_string(member(model, "themeId")),
                  "warn", "designed-by-default documents should declare a template or theme id");

  // Both lists must be collected before checks is moved into the result below.
  Json failures = check_ids(checks, "fail");
  Json warnings = check_ids(checks, "warn");
  const std::string status = !failures.empty() ? "fail" : !warnings.empty() ? "warn" : "pass";
  return Json{{"checks", std::move(checks)}, {"failures", std::move(failures)}, {"status", status},
              {"warnings", std::move(warnings)}};
}

}  // namespace varnok::artifacts
