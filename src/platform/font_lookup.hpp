#pragma once
// The system's font fallback: which installed font file draws a character that a document's own font lacks.
#include <optional>
#include <string>

namespace varnok {

struct FontFileFace {
  std::string path;
  unsigned index = 0;  // the face within a font collection file
};

// An installed font with TrueType outlines whose character map holds `c`, of the weight nearest to regular or
// bold; none when no installed font has the character.
std::optional<FontFileFace> font_face_for_character(char32_t c, bool bold);

}  // namespace varnok
