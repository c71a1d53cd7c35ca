#include "artifacts/lint.hpp"

#include <sys/stat.h>

#include "artifacts/json_lookup.hpp"
#include "artifacts/text_extract.hpp"
#include "artifacts/text_util.hpp"
#include "core/utf8.hpp"

namespace varnok::artifacts {
namespace {

bool non_empty_string(const Json* v) { return v && v->is_string() && !v->get_ref<const std::string&>().empty(); }
bool non_empty_array(const Json* v) { return v && v->is_array() && !v->empty(); }

void push_lint_check(Json& checks, const std::string& id, bool ok, const std::string& severity,
                     const std::string& detail) {
  checks.push_back(Json{{"detail", detail}, {"id", id}, {"ok", ok}, {"severity", severity}});
}

Json check_ids(const Json& checks, const std::string& severity) {
  Json ids = Json::array();
  for (const auto& c : checks)
    if (c.value("ok", true) == false && c.value("severity", "") == severity) ids.push_back(c.value("id", Json()));
  return ids;
}

bool has_hungarian_accent(const std::string& text) {
  static const char* kLetters[] = {"á", "é", "í", "ó", "ö", "ő", "ú", "ü", "ű",
                                   "Á", "É", "Í", "Ó", "Ö", "Ő", "Ú", "Ü", "Ű"};
  for (const char* l : kLetters)
    if (text.find(l) != std::string::npos) return true;
  return false;
}

}  // namespace

Json run_design_lint(const std::string& path, const std::string& kind, const Json& model) {
  struct stat st{};
  const std::uint64_t length = ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::string raw;
  if (read_whole_file(path, raw)) raw.clear();
  std::string text;
  if (auto extracted = extract_artifact_text(path)) text = std::move(*extracted);
  const std::string lower = unicode_lower(text);

  const Json* kind_member = member(model, "kind");
  const bool invoice = (kind_member && kind_member->is_string() && *kind_member == "invoice") ||
                       (member(model, "invoiceNumber") && non_empty_array(member(model, "lineItems"))) ||
                       kind == "invoice";
  const Json* language = member(model, "language");
  const bool hungarian = !language || !language->is_string() ||
                         language->get_ref<const std::string&>().starts_with("hu");

  Json checks = Json::array();
  push_lint_check(checks, "file_nonempty", length > 2000, "fail",
                  "output is " + std::to_string(length) + " bytes (a real designed document is well over 2 KB)");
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
    for (const char* label : {"Számla", "Fizetendő", "Kibocsátó", "ÁFA"})
      push_lint_check(checks, "invoice_anchor", lower.find(unicode_lower(label)) != std::string::npos, "fail",
                      std::string("expected accent-safe label '") + label + "' in extracted text");
  }
  if (hungarian) {
    push_lint_check(checks, "accents_present", has_hungarian_accent(text), "fail",
                    "Hungarian document must contain accented characters (áéíóöőúüű) in extracted text");
    push_lint_check(checks, "no_mojibake", text.find("\xEF\xBF\xBD") == std::string::npos, "fail",
                    "extracted text contains replacement characters — encoding is broken");
  }
  push_lint_check(checks, "template_or_theme",
                  invoice || non_empty_string(member(model, "templateId")) || non_empty_string(member(model, "themeId")),
                  "warn", "designed-by-default documents should declare a template or theme id");

  Json failures = check_ids(checks, "fail");
  Json warnings = check_ids(checks, "warn");
  const std::string status = !failures.empty() ? "fail" : !warnings.empty() ? "warn" : "pass";
  return Json{{"checks", std::move(checks)}, {"failures", std::move(failures)}, {"status", status},
              {"warnings", std::move(warnings)}};
}

}  // namespace varnok::artifacts
