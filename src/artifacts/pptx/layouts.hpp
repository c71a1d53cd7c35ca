#pragma once
// One slide of a deck model drawn as DrawingML shapes: a full-slide background, the shapes of the slide's
// layout at fixed positions, and a footer. Nothing is measured; text wraps inside fixed boxes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace varnok::artifacts::pptx {

inline constexpr std::int64_t kSlideWidth = 12192000;
inline constexpr std::int64_t kSlideHeight = 6858000;

struct ThemeColors {
  std::string background, surface, surface_alt, primary, accent, text, muted_text, border, on_accent;
};

// Six upper-case hex digits from theme[key] (a "#", blanks or separators around the digits are skipped),
// else the default.
std::string theme_color(const Json* theme, std::string_view key, std::string_view fallback);
ThemeColors resolve_theme(const Json& model);

// At most `max` characters (Unicode scalar values); a longer text keeps max - 1 and gets "…".
std::string truncate_chars(std::string_view text, std::size_t max);
// Full Unicode upper-case mapping (one character may become several).
std::string upper_text(std::string_view text);

std::string text_run(std::string_view text, int size, std::string_view color, bool bold);
std::string paragraph_xml(std::optional<std::string_view> alignment, std::string_view run);

// The slide's shape list, growing in drawing order; id 1 is the slide's own group shape.
struct Shapes {
  std::string xml;
  std::uint32_t last_id = 1;
};

void add_text_box(Shapes& shapes, std::int64_t x, std::int64_t y, std::int64_t cx, std::int64_t cy,
                  std::string_view anchor, std::string_view paragraph);
void add_shape(Shapes& shapes, std::int64_t x, std::int64_t y, std::int64_t cx, std::int64_t cy,
               std::string_view fill, std::optional<std::string_view> outline, std::string_view preset);
void slide_header(Shapes& shapes, const ThemeColors& colors, const Json& slide);

// The shapes of slide `index` (0-based) of `count`. Never fails.
std::string render_slide_xml(const Json& model, const Json& slide, std::size_t index, std::size_t count);

}  // namespace varnok::artifacts::pptx
