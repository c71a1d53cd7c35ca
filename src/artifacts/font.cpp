/*
 * Turns text into glyphs of installed TrueType fonts and builds the PDF objects that embed those
 * fonts. Text is decoded to code points, mapped to glyph ids through FreeType, then measured,
 * wrapped or written as hexadecimal strings. Encoding records the glyphs in used_glyphs, which
 * later drives the HarfBuzz subset, the width array and the ToUnicode map, so add_font_objects has
 * to come after the last encoding. A FontChain does the same over several faces and loads a
 * fallback when a character has no glyph yet.
 */
#include "artifacts/font.hpp"

// Has to stand above the first qpdf header, which reads it.
#define POINTERHOLDER_TRANSITION 4  // qpdf handles as std::shared_ptr
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include <harfbuzz/hb-subset.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "artifacts/text_util.hpp"
#include "platform/font_lookup.hpp"
#include "platform/os_error.hpp"

namespace varnok::artifacts {
namespace {

// In order of preference: the first path that exists wins, even if a later one would also do.
const std::vector<std::string> kRegularCandidates = {
    "C:\\Windows\\Fonts\\segoeui.ttf",
    "C:\\Windows\\Fonts\\arial.ttf",
    "C:\\Windows\\Fonts\\calibri.ttf",
    "/System/Library/Fonts/Supplemental/Arial.ttf",
    "/Library/Fonts/Arial.ttf",
    "/System/Library/Fonts/Helvetica.ttc",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
};

// Searched independently of the regular list, so the two may come from different families: with
// segoeui.ttf present but segoeuib.ttf absent, arialbd.ttf is the next bold tried.
const std::vector<std::string> kBoldCandidates = {
    "C:\\Windows\\Fonts\\segoeuib.ttf",
    "C:\\Windows\\Fonts\\arialbd.ttf",
    "C:\\Windows\\Fonts\\calibrib.ttf",
    "/System/Library/Fonts/Supplemental/Arial Bold.ttf",
    "/Library/Fonts/Arial Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf",
    "/usr/share/fonts/TTF/DejaVuSans-Bold.ttf",
};

// Invalid sequences decode as U+FFFD, one byte at a time.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes. Zero marks a byte that cannot
    // start a sequence, such as a stray continuation byte.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // Checked before the loop, so a sequence cut off by the end of the text is never read past it.
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 2) ok = false;
      // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0x03 << 6 | 0x29 =
      // 0xE9.
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok) {
      // The smallest value each length may carry, indexed by length. C0 80 decodes to 0, below
      // 0x80, and is refused as overlong; surrogates and values above 0x10FFFF are refused too.
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      // Steps over the bad lead byte alone, so what follows gets its own chance: E2 41 gives
      // U+FFFD and then "A".
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// Owns one FreeType library handle; lib stays null when FreeType cannot start, which Face turns
// into an error text.
struct FtLibrary {
  FT_Library lib = nullptr;
  FtLibrary() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~FtLibrary() {
    if (lib) FT_Done_FreeType(lib);
  }
};

std::string ft_error_text(FT_Error err) {
  if (const char* s = FT_Error_String(err)) return s;
  return "FreeType error " + std::to_string(err);
}

// One library per thread, because FreeType does not allow faces to be opened and closed on a
// shared library from several threads without a lock. A Face must therefore stay on the thread
// that made it and be gone before that thread ends.
FT_Library thread_library() {
  thread_local FtLibrary library;
  return library.lib;
}

// One face of the bytes (face 0 unless a collection's other face is asked for), parsed afresh.
class Face {
 public:
  // FreeType reads from the caller's bytes without copying them, so data must outlive the Face and
  // must not change meanwhile. Failure does not throw: get() is then null and error() says why.
  explicit Face(const std::string& data, unsigned index = 0) {
    FT_Library lib = thread_library();
    if (!lib) {
      error_ = "the font library could not start";
      return;
    }
    const FT_Error err = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data.data()),
                                            static_cast<FT_Long>(data.size()), static_cast<FT_Long>(index), &face_);
    if (err != 0) {
      // The null handle is what the destructor, glyph and advance test for, so a failed Face can
      // still be asked and answers 0.
      face_ = nullptr;
      error_ = ft_error_text(err);
    }
  }
  ~Face() {
    if (face_) FT_Done_Face(face_);
  }
  // A copy would release the same FreeType handle twice.
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  FT_Face get() const { return face_; }
  const std::string& error() const { return error_; }

  // The Unicode subtables (platform 0; Windows BMP; Windows full repertoire in format 12 or 13), in the
  // font's order, the first hit winning; 0 when none maps the character.
  std::uint16_t glyph(char32_t c) const {
    if (!face_) return 0;
    for (FT_Int i = 0; i < face_->num_charmaps; ++i) {
      FT_CharMap map = face_->charmaps[i];
      bool unicode = map->platform_id == 0 || (map->platform_id == 3 && map->encoding_id == 1);
      // Encoding 10 of the Windows platform is accepted by its subtable format, not by its ids
      // alone.
      if (map->platform_id == 3 && map->encoding_id == 10) {
        const FT_Long format = FT_Get_CMap_Format(map);
        unicode = format == 12 || format == 13;
      }
      // Glyph lookup works on the selected charmap, so it is switched for each subtable; one that
      // FreeType will not select, such as a variation selector table, is passed over.
      if (!unicode || FT_Set_Charmap(face_, map) != 0) continue;
      const FT_UInt g = FT_Get_Char_Index(face_, static_cast<FT_ULong>(c));
      // Ids are written as two bytes in the PDF, so a larger one counts as not found.
      if (g != 0 && g <= 0xFFFF) return static_cast<std::uint16_t>(g);
    }
    return 0;
  }

  std::uint16_t advance(std::uint16_t glyph) const {
    FT_Fixed adv = 0;
    // FT_LOAD_NO_SCALE returns font units, so no character size has to be set on the face first. A
    // failed lookup or a negative advance counts as 0.
    if (!face_ || FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE, &adv) != 0 || adv < 0) return 0;
    return adv > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(adv);
  }

 private:
  FT_Face face_ = nullptr;
  std::string error_;
};

// Font units to PDF glyph space (1000 per em), rounded half away from zero.
long long scaled(const EmbeddedFont& font, float value) {
  // With 2048 units per em, 1229 units become 1229 * 1000 / 2048 = 600.1, stored as 600. The
  // divisor is not zero for a font that came from load_embedded_font, which refuses that.
  return std::llround(value * 1000.0f / font.units_per_em);
}

// Fills four digits from the right, keeping the low 16 bits: 0x41 gives "0041".
std::string hex4(unsigned v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
    v >>= 4;
  }
  return out;
}

// ToUnicode targets are UTF-16BE, so characters above U+FFFF need a surrogate pair. For U+1F600, v
// is 0xF600; its upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
std::string utf16_hex(char32_t c) {
  if (c < 0x10000) return hex4(static_cast<unsigned>(c));
  const char32_t v = c - 0x10000;
  return hex4(0xD800 + static_cast<unsigned>(v >> 10)) + hex4(0xDC00 + static_cast<unsigned>(v & 0x3FF));
}

// Ties a HarfBuzz destroy function to a unique_ptr type, so each early return below releases what
// was created so far.
template <typename T, void (*Destroy)(T*)>
struct HbFree {
  void operator()(T* p) const { Destroy(p); }
};
template <typename T, void (*Destroy)(T*)>
using HbPtr = std::unique_ptr<T, HbFree<T, Destroy>>;

}  // namespace

// The blob refers to font.data without copying it, so the font must stay unchanged during the
// call; the result is copied into a string before the handles are released.
std::optional<std::string> subset_font_program(const EmbeddedFont& font) {
  HbPtr<hb_blob_t, hb_blob_destroy> blob(hb_blob_create(
      font.data.data(), static_cast<unsigned>(font.data.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr));
  HbPtr<hb_face_t, hb_face_destroy> face(hb_face_create(blob.get(), font.face_index));
  HbPtr<hb_subset_input_t, hb_subset_input_destroy> input(hb_subset_input_create_or_fail());
  // HarfBuzz answers unusable font data with an empty face, not a null pointer, so the glyph count
  // is what reveals it.
  if (!input || hb_face_get_glyph_count(face.get()) == 0) return std::nullopt;
  hb_set_t* glyphs = hb_subset_input_glyph_set(input.get());
  hb_set_t* characters = hb_subset_input_unicode_set(input.get());
  hb_set_add(glyphs, 0);
  for (const auto& [glyph, used] : font.used_glyphs) {
    hb_set_add(glyphs, glyph);
    if (glyph != 0) hb_set_add(characters, used.character);  // keeps a small character map for readers
  }
  // The content stream names glyphs by id through the identity CID map, so ids must not move. A PDF
  // viewer does no shaping, and the outlines draw well without their hinting programs. Glyph 0 keeps its
  // shape: it is what a character outside the font shows.
  hb_subset_input_set_flags(
      input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING | HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
  // Text is written one glyph per character with plain advances, so the substitution, positioning
  // and kerning tables would go unused.
  hb_set_t* dropped = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (const char* tag : {"GSUB", "GPOS", "GDEF", "kern"}) hb_set_add(dropped, hb_tag_from_string(tag, 4));
  HbPtr<hb_face_t, hb_face_destroy> subset(hb_subset_or_fail(face.get(), input.get()));
  if (!subset) return std::nullopt;
  HbPtr<hb_blob_t, hb_blob_destroy> out(hb_face_reference_blob(subset.get()));
  unsigned length = 0;
  const char* bytes = hb_blob_get_data(out.get(), &length);
  // An empty result counts as a refusal, which makes add_font_objects embed the whole file.
  if (bytes == nullptr || length == 0) return std::nullopt;
  return std::string(bytes, length);
}

std::string subset_tag(const EmbeddedFont& font) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a over the name and the glyph ids
  auto mix = [&h](unsigned char b) { h = (h ^ b) * 1099511628211ull; };
  for (char c : font.base_font_name) mix(static_cast<unsigned char>(c));
  // The map is sorted by glyph id, so the order in which the text was drawn does not affect the
  // tag.
  for (const auto& entry : font.used_glyphs) {
    mix(static_cast<unsigned char>(entry.first >> 8));
    mix(static_cast<unsigned char>(entry.first & 0xFF));
  }
  std::string tag(6, 'A');
  for (char& c : tag) {
    // Takes six base-26 digits from the hash, lowest first: a remainder of 3 gives "D".
    c = static_cast<char>('A' + h % 26);
    h /= 26;
  }
  return tag + "+";
}

std::optional<std::string> first_existing_path(const std::vector<std::string>& candidates) {
  for (const auto& path : candidates) {
    std::error_code ec;
    // The error_code overload keeps a file system error from throwing. Existence is the whole test
    // here; whether the file can be read and parsed shows in load_embedded_font.
    if (std::filesystem::exists(std::filesystem::status(path, ec))) return path;
  }
  return std::nullopt;
}

Result<std::pair<std::string, std::string>> find_system_fonts() {
  auto regular = first_existing_path(kRegularCandidates);
  // A missing regular face is an error, while a missing bold one is replaced by the regular path
  // below.
  if (!regular) return fail(kNoSystemFont);
  auto bold = first_existing_path(kBoldCandidates);
  return std::pair{*regular, bold ? *bold : *regular};
}

Result<EmbeddedFont> load_embedded_font(const std::string& path, std::string_view base_font_name,
                                        std::string_view resource_name, unsigned face_index) {
  EmbeddedFont font;
  if (auto ec = read_whole_file(path, font.data))
    return fail("font_read_failed:" + path + ": " + io_error_detail(ec));
  font.face_index = face_index;
  // Made after data is filled, since the face points into those bytes; nothing below may alter
  // data while it is in use.
  const Face face(font.data, face_index);
  if (!face.get()) return fail("font_parse_failed: " + face.error());
  FT_Face f = face.get();
  // Widths and scaled metrics divide by this value, so zero is refused here once for all later
  // callers.
  if (f->units_per_EM == 0) return fail("font_units_per_em_zero");
  font.base_font_name = base_font_name;
  font.resource_name = resource_name;
  font.units_per_em = static_cast<float>(f->units_per_EM);
  font.bbox = {static_cast<std::int16_t>(f->bbox.xMin), static_cast<std::int16_t>(f->bbox.yMin),
               static_cast<std::int16_t>(f->bbox.xMax), static_cast<std::int16_t>(f->bbox.yMax)};
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(f, FT_SFNT_HHEA));
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
  // FreeType marks an absent OS/2 table with version 0xFFFF.
  const bool has_os2 = os2 && os2->version != 0xFFFF;
  std::int16_t asc = hhea ? hhea->Ascender : static_cast<std::int16_t>(f->ascender);
  std::int16_t desc = hhea ? hhea->Descender : static_cast<std::int16_t>(f->descender);
  constexpr unsigned kUseTypoMetrics = 1u << 7;
  // The hhea values are the default. The OS/2 typographic ones replace them when the font asks for
  // that through fsSelection bit 7, or when hhea offers nothing but zeros.
  if (has_os2 && ((os2->fsSelection & kUseTypoMetrics) != 0 || (asc == 0 && desc == 0))) {
    asc = os2->sTypoAscender;
    desc = os2->sTypoDescender;
  }
  font.ascender = asc;
  font.descender = desc;
  return font;
}

float text_width(const EmbeddedFont& font, std::string_view text, float size) {
  if (text.empty()) return 0;
  const Face face(font.data, font.face_index);
  std::uint64_t units = 0;
  // Summed in whole font units and scaled once at the end: 2278 units at size 12 with 2048 per em
  // give about 13.35 points. A character the font lacks counts with the advance of glyph 0.
  for (char32_t c : code_points(text)) units += face.advance(face.glyph(c));
  return size * static_cast<float>(units) / font.units_per_em;
}

std::string encode_text(EmbeddedFont& font, std::string_view text) {
  std::string out = "<";
  if (!text.empty()) {
    const Face face(font.data, font.face_index);
    for (char32_t c : code_points(text)) {
      const std::uint16_t g = face.glyph(c);
      // When two characters share a glyph, the first one stays, and that is the one text
      // extraction will give back. A glyph first recorded after add_font_objects would be absent
      // from the embedded font.
      if (!font.used_glyphs.contains(g)) font.used_glyphs.emplace(g, UsedGlyph{c, face.advance(g)});
      out += hex4(g);
    }
  }
  out += '>';
  return out;
}

namespace {

// Shared by both wrap_text versions, which differ in the width function they pass. Words are
// rejoined with one space, so runs of white space and line breaks in the input are not kept.
template <typename Width>
std::vector<std::string> wrap_words(std::string_view text, float max_width, Width width) {
  std::vector<std::string> lines;
  std::string current;
  for (const auto& word : split_words(text)) {
    std::string candidate = current.empty() ? word : current + " " + word;
    // The first word of a line is taken unmeasured, which lets an overlong word stand alone and
    // avoids empty lines. If every character were 1 wide and the limit 10, "aaaa bbbb cccc" would
    // break after "bbbb": 9 fits, 14 does not.
    if (!current.empty() && width(candidate) > max_width) {
      lines.push_back(std::move(current));
      current = word;
    } else {
      current = std::move(candidate);
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  // Blank text yields one empty line, so callers can rely on at least one.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// Controls draw nothing in any font: they are neither looked for nor reported.
bool control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

std::vector<std::string> wrap_text(const EmbeddedFont& font, std::string_view text, float size,
                                   float max_width) {
  return wrap_words(text, max_width, [&](const std::string& line) { return text_width(font, line, size); });
}

// Tries the chain's faces in order for each character and asks the system for another face when
// all of them fail. It can therefore lengthen faces_ and missing_, even when the caller is just
// measuring.
std::vector<FontChain::Placed> FontChain::place(std::string_view text) {
  std::vector<Placed> out;
  if (text.empty()) return out;
  std::vector<std::unique_ptr<Face>> parsed;
  auto face_at = [&](std::size_t k) -> const Face& {
    while (parsed.size() <= k) parsed.push_back(nullptr);
    // Parsed on first need, so fallback faces cost nothing for text that the main face covers.
    if (!parsed[k]) parsed[k] = std::make_unique<Face>(faces_[k].data, faces_[k].face_index);
    return *parsed[k];
  };
  for (char32_t c : code_points(text)) {
    Placed p{0, face_at(0).glyph(c), c};
    for (std::size_t k = 1; p.glyph == 0 && k < faces_.size(); ++k)
      if (const auto g = face_at(k).glyph(c); g != 0) p = {k, g, c};
    if (p.glyph == 0 && !control_character(c)) {
      // looked_up_ is kept sorted for this search. A character is put to the system once in the
      // chain's lifetime; later calls either find it in a loaded face or settle for glyph 0 at
      // once.
      auto at = std::lower_bound(looked_up_.begin(), looked_up_.end(), c);
      if (at == looked_up_.end() || *at != c) {
        // Entered before the lookup, so a failed search or load is not repeated.
        looked_up_.insert(at, c);
        if (auto found = font_face_for_character(c, bold_)) {
          // This reference is used up before the push_back below, which may move the elements. The
          // count at this point numbers the fallback: with one face loaded, resource "F1" leads to
          // "F1-1".
          const EmbeddedFont& own = faces_.front();
          const std::string n = std::to_string(faces_.size());
          auto loaded = load_embedded_font(found->path, own.base_font_name + "Fallback" + n,
                                           own.resource_name + "-" + n, found->index);
          if (loaded) {
            faces_.push_back(std::move(*loaded));
            const std::size_t k = faces_.size() - 1;
            if (const auto g = face_at(k).glyph(c); g != 0) {
              p = {k, g, c};
            } else {
              // The system's answer does not map it after all.
              parsed.resize(k);
              // The parsed face had to go first, because it points into the bytes released here.
              faces_.pop_back();
            }
          }
        }
        // Reached once per character thanks to looked_up_, so missing_ holds no duplicates.
        if (p.glyph == 0) missing_.push_back(c);
      }
    }
    out.push_back(p);
  }
  return out;
}

float text_width(FontChain& fonts, std::string_view text, float size) {
  float width = 0;
  // Placing comes first because it may add faces; the table of parsed faces is sized afterwards so
  // that each p.face is a valid index.
  const auto placed = fonts.place(text);
  std::vector<std::unique_ptr<Face>> parsed(fonts.faces().size());
  for (const auto& p : placed) {
    const EmbeddedFont& font = fonts.faces()[p.face];
    if (!parsed[p.face]) parsed[p.face] = std::make_unique<Face>(font.data, font.face_index);
    // Scaled glyph by glyph, since the faces in one text may have different units per em.
    width += size * static_cast<float>(parsed[p.face]->advance(p.glyph)) / font.units_per_em;
  }
  return width;
}

std::vector<std::pair<std::size_t, std::string>> encode_text(FontChain& fonts, std::string_view text) {
  std::vector<std::pair<std::size_t, std::string>> runs;
  const auto placed = fonts.place(text);
  std::vector<std::unique_ptr<Face>> parsed(fonts.faces().size());
  for (const auto& p : placed) {
    EmbeddedFont& font = fonts.faces()[p.face];
    if (!parsed[p.face]) parsed[p.face] = std::make_unique<Face>(font.data, font.face_index);
    if (!font.used_glyphs.contains(p.glyph))
      font.used_glyphs.emplace(p.glyph, UsedGlyph{p.character, parsed[p.face]->advance(p.glyph)});
    // Glyph 0 alone does not mean a missing character: control characters get it too but are not
    // in missing_, so they are not reported.
    if (p.glyph == 0 && std::find(fonts.missing_.begin(), fonts.missing_.end(), p.character) != fonts.missing_.end() &&
        std::find(fonts.drawn_missing_.begin(), fonts.drawn_missing_.end(), p.character) == fonts.drawn_missing_.end())
      fonts.drawn_missing_.push_back(p.character);
    // A run ends where the face changes, because the page must switch fonts there. A Latin letter,
    // a CJK one from fallback 1 and another Latin letter give runs for faces 0, 1 and 0.
    if (runs.empty() || runs.back().first != p.face) runs.emplace_back(p.face, "");
    runs.back().second += hex4(p.glyph);
  }
  // The brackets go on last, so that glyphs could simply be appended to an open run.
  for (auto& run : runs) run.second = "<" + run.second + ">";
  return runs;
}

std::vector<std::string> wrap_text(FontChain& fonts, std::string_view text, float size, float max_width) {
  return wrap_words(text, max_width, [&](const std::string& line) { return text_width(fonts, line, size); });
}

std::string to_unicode_cmap(const EmbeddedFont& font) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n"
      "12 dict begin\n"
      "begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n"
      "/CMapType 2 def\n"
      "1 begincodespacerange\n"
      "<0000> <FFFF>\n"
      "endcodespacerange\n";
  // A CMap allows at most 100 entries in one bfchar block, so 250 glyphs are written as blocks of
  // 100, 100 and 50.
  constexpr std::size_t kBlock = 100;
  auto it = font.used_glyphs.begin();
  // Keys are sorted, so glyph 0 can only be the first entry.
  if (it != font.used_glyphs.end() && it->first == 0) ++it;
  std::size_t left = static_cast<std::size_t>(std::distance(it, font.used_glyphs.end()));
  while (left > 0) {
    const std::size_t n = std::min(left, kBlock);
    out += std::to_string(n) + " beginbfchar\n";
    for (std::size_t i = 0; i < n; ++i, ++it) {
      // Appended piece by piece: GCC 12 at -O3 misreads `"<" + std::string` as an overlapping copy.
      out += '<';
      out += hex4(it->first);
      out += "> <";
      // Maps glyph id to text: glyph 36 recorded for "A" becomes "<0024> <0041>".
      out += utf16_hex(it->second.character);
      out += ">\n";
    }
    out += "endbfchar\n";
    left -= n;
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
  return out;
}

void set_stream_data(QPDFObjectHandle& stream, const std::string& data) {
  std::string deflated;
  {
    // The pipeline is built from its end: flate writes into sink, which fills deflated. finish()
    // flushes the remaining compressed bytes, so the size is compared only after it.
    Pl_String sink("deflated", nullptr, deflated);
    Pl_Flate flate("deflate", &sink, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    flate.finish();
  }
  // Very short data can grow when deflated; it is then stored plain with a null filter, so the
  // dictionary matches the bytes either way.
  if (deflated.size() < data.size()) {
    stream.replaceStreamData(deflated, QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::newNull());
  } else {
    stream.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  }
}

int add_font_objects(const EmbeddedFont& font, QPDF& pdf) {
  using H = QPDFObjectHandle;
  // A font the subsetter refuses is still drawn correctly when embedded whole.
  const auto subset = subset_font_program(font);
  const std::string& program = subset ? *subset : font.data;
  // The subset tag is added only when a subset is really embedded. The descriptor, the CID font
  // and the Type0 font all carry this same name.
  const std::string name = "/" + (subset ? subset_tag(font) : std::string()) + font.base_font_name;

  H file = pdf.newStream();
  // Length1 is the size of the font program before compression, so it is taken from program and
  // not from the stored stream.
  file.getDict().replaceKey("/Length1", H::newInteger(static_cast<long long>(program.size())));
  set_stream_data(file, program);

  H bbox = H::newArray();
  for (auto v : font.bbox) bbox.appendItem(H::newInteger(scaled(font, v)));
  H descriptor = H::newDictionary();
  descriptor.replaceKey("/Type", H::newName("/FontDescriptor"));
  descriptor.replaceKey("/FontName", H::newName(name));
  descriptor.replaceKey("/Flags", H::newInteger(4));
  descriptor.replaceKey("/FontBBox", bbox);
  descriptor.replaceKey("/ItalicAngle", H::newInteger(0));
  descriptor.replaceKey("/Ascent", H::newInteger(scaled(font, font.ascender)));
  descriptor.replaceKey("/Descent", H::newInteger(scaled(font, font.descender)));
  descriptor.replaceKey("/CapHeight", H::newInteger(scaled(font, font.ascender)));
  descriptor.replaceKey("/StemV", H::newInteger(80));
  descriptor.replaceKey("/FontFile2", file);
  descriptor = pdf.makeIndirectObject(descriptor);

  H system_info = H::newDictionary();
  system_info.replaceKey("/Registry", H::newString("Adobe"));
  system_info.replaceKey("/Ordering", H::newString("Identity"));
  system_info.replaceKey("/Supplement", H::newInteger(0));
  H widths = H::newArray();
  // Each entry is a glyph id followed by a one-element width array: glyph 36 with advance 1366 at
  // 2048 units per em gives 36 [667]. These are the advances text_width measures with, so the
  // viewer's spacing agrees with the layout up to rounding.
  for (const auto& [glyph, used] : font.used_glyphs) {
    widths.appendItem(H::newInteger(glyph));
    widths.appendItem(H::newArray({H::newInteger(scaled(font, used.advance))}));
  }
  H cid_font = H::newDictionary();
  cid_font.replaceKey("/Type", H::newName("/Font"));
  cid_font.replaceKey("/Subtype", H::newName("/CIDFontType2"));
  cid_font.replaceKey("/BaseFont", H::newName(name));
  cid_font.replaceKey("/CIDSystemInfo", system_info);
  cid_font.replaceKey("/FontDescriptor", descriptor);
  // Identity holds because the subset retains glyph ids; renumbering them would need a real map
  // here.
  cid_font.replaceKey("/CIDToGIDMap", H::newName("/Identity"));
  cid_font.replaceKey("/DW", H::newInteger(1000));
  cid_font.replaceKey("/W", widths);
  cid_font = pdf.makeIndirectObject(cid_font);

  H to_unicode = pdf.newStream();
  set_stream_data(to_unicode, to_unicode_cmap(font));

  H type0 = H::newDictionary();
  type0.replaceKey("/Type", H::newName("/Font"));
  type0.replaceKey("/Subtype", H::newName("/Type0"));
  type0.replaceKey("/BaseFont", H::newName(name));
  // Identity-H reads two bytes per character code, matching the four hexadecimal digits that
  // encode_text writes for each glyph.
  type0.replaceKey("/Encoding", H::newName("/Identity-H"));
  type0.replaceKey("/DescendantFonts", H::newArray({cid_font}));
  type0.replaceKey("/ToUnicode", to_unicode);
  return pdf.makeIndirectObject(type0).getObjectID();
}

}  // namespace varnok::artifacts
