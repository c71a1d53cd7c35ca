#pragma once
// Cell formats derived from existing ones with a few properties changed, and the formatting rule's words.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.hpp"

namespace varnok::sheets {

// Eight-digit ARGB; anything that is not a six- or eight-digit hexadecimal colour is opaque black.
std::string normalize_argb(std::string_view colour);
// Preset words ("eur", "percent", …) to their codes; any other text is a custom code used as sent.
std::string number_format_code(std::string_view text);
// The value-threshold test of the formatting rule; unknown operators never match.
bool threshold_matches(std::string_view op, double x, double v);

enum class BorderEdit : std::uint8_t { None, ThinAll, MediumTopThinRest };

struct StyleChange {
  std::optional<std::string> fill_argb;
  std::optional<std::string> number_format;
  std::optional<double> font_size;
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<std::string> font_argb;
  BorderEdit border = BorderEdit::None;
  bool empty() const {
    return !fill_argb && !number_format && !font_size && !bold && !italic && !font_argb &&
           border == BorderEdit::None;
  }
  std::string key() const;
};

class EditStyles;
class EditWorkbook;

// save_workbook, after marking the package's first entry changed (its content unchanged). libzip 1.7 frees
// the caller's buffer when it rewrites an archive in place from a later entry on ("cloning"); a rewrite
// from the first entry never clones.
Result<void> save_edited_workbook(EditWorkbook& wb, const std::string& path);

// Derives cell formats through the workbook's styles part, remembering each result within one command.
class StyleDeriver {
 public:
  explicit StyleDeriver(EditStyles& styles) : styles_(styles) {}
  // Index of a cell format equal to format `xf` with `change` applied (xf itself when nothing changes).
  unsigned derive(unsigned xf, const StyleChange& change);

 private:
  EditStyles& styles_;
  std::unordered_map<std::string, unsigned> derived_;
};

}  // namespace varnok::sheets
