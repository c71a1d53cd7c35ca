#pragma once
// A system TrueType font embedded in one PDF as a composite font (Type0 over CIDFontType2, Identity-H,
// with a ToUnicode map), so accented text draws and extracts correctly. Only the glyphs drawn are
// embedded, at their own glyph ids, under a subset name ("ABCDEF+VarnokSans").
//
// Order within one document: find_system_fonts, load_embedded_font per face, then text_width / wrap_text /
// encode_text while drawing, and add_font_objects once per face after its last encode_text.
//
// A FontChain adds to a face the installed faces that draw what it lacks (CJK text in a Latin font): they are
// found through the system's font fallback as text needs them and embedded the same way. A character that no
// installed font has is drawn as glyph 0, which the ToUnicode map never names, and is reported as missing.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

class QPDF;
class QPDFObjectHandle;

namespace varnok::artifacts {

struct UsedGlyph {
  char32_t character = 0;  // the first character encoded as this glyph
  std::uint16_t advance = 0;
};

struct EmbeddedFont {
  std::string data;  // the font file exactly as read
  std::string base_font_name;
  std::string resource_name;
  std::array<std::int16_t, 4> bbox{};  // xMin, yMin, xMax, yMax of the head table, font units
  std::map<std::uint16_t, UsedGlyph> used_glyphs;
  float units_per_em = 1000;
  std::int16_t ascender = 0;
  std::int16_t descender = 0;
  unsigned face_index = 0;  // the face within a font collection file
};

inline constexpr const char* kNoSystemFont = "blocked: no usable system TrueType font found for accent-safe embedding";

// (regular path, bold path); the bold path is the regular one when no bold candidate exists.
Result<std::pair<std::string, std::string>> find_system_fonts();
std::optional<std::string> first_existing_path(const std::vector<std::string>& candidates);

// Errors: "font_read_failed:{path}: {}", "font_parse_failed: {}", "font_units_per_em_zero".
Result<EmbeddedFont> load_embedded_font(const std::string& path, std::string_view base_font_name,
                                        std::string_view resource_name, unsigned face_index = 0);

// Sum of the glyph advances (no kerning) at the size, in points.
float text_width(const EmbeddedFont& font, std::string_view text, float size);
// The glyph ids as a hexadecimal PDF string ("<0041…>"), recording each new glyph in used_glyphs.
std::string encode_text(EmbeddedFont& font, std::string_view text);
// Greedy word wrap at Unicode white space; never empty; a word wider than max_width stands alone.
std::vector<std::string> wrap_text(const EmbeddedFont& font, std::string_view text, float size, float max_width);

// A face and the fallback faces that draw the characters it lacks; `bold` asks the fallback for bold faces.
class FontChain {
 public:
  FontChain(EmbeddedFont face, bool bold) : bold_(bold) { faces_.push_back(std::move(face)); }
  // The face first, then its fallbacks in the order they were found ("F1-1", "F1-2", …).
  std::vector<EmbeddedFont>& faces() { return faces_; }
  EmbeddedFont& face() { return faces_.front(); }
  // Characters that no face has, in the order they were first met measuring or encoding.
  const std::vector<char32_t>& missing() const { return missing_; }
  // Those of them that encode_text has put on the page (as glyph 0).
  const std::vector<char32_t>& drawn_missing() const { return drawn_missing_; }

  // Per character, the face that draws it and its glyph there (face 0, glyph 0 when none does).
  struct Placed {
    std::size_t face;
    std::uint16_t glyph;
    char32_t character;
  };
  std::vector<Placed> place(std::string_view text);

 private:
  bool bold_;
  std::vector<EmbeddedFont> faces_;
  std::vector<char32_t> missing_;
  std::vector<char32_t> drawn_missing_;
  std::vector<char32_t> looked_up_;  // characters asked of the system's fallback (sorted)
  friend std::vector<std::pair<std::size_t, std::string>> encode_text(FontChain& fonts, std::string_view text);
};

float text_width(FontChain& fonts, std::string_view text, float size);
// The text as runs of one face each: (index into faces(), hexadecimal glyph string), recording the glyphs.
std::vector<std::pair<std::size_t, std::string>> encode_text(FontChain& fonts, std::string_view text);
std::vector<std::string> wrap_text(FontChain& fonts, std::string_view text, float size, float max_width);

// The ToUnicode CMap text for the used glyphs; glyph 0, which stands for characters the face lacks, is left out.
std::string to_unicode_cmap(const EmbeddedFont& font);

// The font program cut down to glyph 0 and the used glyphs, glyph ids kept; nothing when the font cannot be
// subset (the caller then embeds the whole file).
std::optional<std::string> subset_font_program(const EmbeddedFont& font);
// Six upper-case letters and "+", from the name and the used glyphs: the same text gives the same tag.
std::string subset_tag(const EmbeddedFont& font);

// Adds the font file, descriptor, CID font, ToUnicode stream and Type0 font (in that order) to the document
// and returns the Type0 font's object number. Throws what qpdf throws.
int add_font_objects(const EmbeddedFont& font, QPDF& pdf);

// Gives the stream its data, deflated (FlateDecode) when that is smaller, else as it is.
void set_stream_data(QPDFObjectHandle& stream, const std::string& data);

}  // namespace varnok::artifacts
