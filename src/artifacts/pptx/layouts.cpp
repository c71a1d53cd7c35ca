/*
 * Builds a slide's shape XML by appending to one string: render_slide_xml resolves the colours,
 * paints the background, picks a layout from the slide's "type" and ends with the footer. The
 * layouts read the slide JSON, shorten its texts and draw through add_shape and add_text_box,
 * which share the counter in Shapes, so ids rise in drawing order. Later shapes cover earlier
 * ones, so the order of calls is the stacking order. Positions are in EMU (914400 to the inch,
 * 12700 to the point) and font sizes in hundredths of a point. Model text enters the XML through
 * text_run, which escapes it.
 */
#include "artifacts/pptx/layouts.hpp"

#include <fmt/format.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "artifacts/json_lookup.hpp"
#include "artifacts/pptx/package.hpp"
#include "core/utf8.hpp"

namespace varnok::artifacts::pptx {
namespace {

// The margins are equal: 760000 + 10672000 = 11432000, which leaves 760000 of the 12192000 slide
// width on the right. Change both constants together, and the positions below that are written out
// as numbers with them.
constexpr std::int64_t kLeft = 760000;
constexpr std::int64_t kContentWidth = 10672000;

// The first `limit` elements of an array member (none when the member is not an array).
std::vector<const Json*> first_elements(const Json& value, std::string_view key, std::size_t limit) {
  // The pointers refer into the caller's JSON, so the result must not outlive that value or be
  // used after the array is changed.
  std::vector<const Json*> out;
  if (const Json* a = array_of(value, key))
    for (const Json& e : *a) {
      if (out.size() == limit) break;
      out.push_back(&e);
    }
  return out;
}

// The first `limit` string elements; other elements are skipped and do not count.
std::vector<std::string> first_texts(const Json& value, std::string_view key, std::size_t limit) {
  std::vector<std::string> out;
  if (const Json* a = array_of(value, key))
    for (const Json& e : *a) {
      // The limit is tested before the element's kind, so the loop stops as soon as enough strings
      // are held, whatever follows.
      if (out.size() == limit) break;
      if (e.is_string()) out.push_back(e.get<std::string>());
    }
  return out;
}

// Escapes for element content, not for attributes: quotes stay as they are. xml_chars runs first,
// so it sees the raw text and not the entities added here. Going byte by byte is fine for UTF-8,
// as the bytes of multi-byte characters are 0x80 or higher and cannot match the three cases.
std::string escape_text(std::string_view text) {
  const std::string kept = ooxml::xml_chars(text);
  std::string out;
  out.reserve(kept.size());
  for (char c : kept) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Takes a decoded character and accepts ASCII alone, so full-width digits and other look-alikes
// are refused and a match can be narrowed to char without loss.
bool is_hex_digit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string ascii_upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

// Upper-case mappings to more than one character (the unconditional ones of Unicode's special casing
// that lower-case Latin, Greek and Armenian text can hold); every other character maps one to one.
const char* special_upper(char32_t c) {
  static const std::array<std::pair<char32_t, const char*>, 23> table{{
      {0x00DF, "SS"},         {0x0149, "\u02BCN"},    {0x01F0, "J\u030C"},    {0x0390, "\u0399\u0308\u0301"},
      {0x03B0, "\u03A5\u0308\u0301"}, {0x0587, "\u0535\u0552"}, {0x1E96, "H\u0331"}, {0x1E97, "T\u0308"},
      {0x1E98, "W\u030A"},    {0x1E99, "Y\u030A"},    {0x1E9A, "A\u02BE"},    {0xFB00, "FF"},
      {0xFB01, "FI"},         {0xFB02, "FL"},         {0xFB03, "FFI"},        {0xFB04, "FFL"},
      {0xFB05, "ST"},         {0xFB06, "ST"},         {0xFB13, "\u0544\u0546"}, {0xFB14, "\u0544\u0535"},
      {0xFB15, "\u0544\u053B"}, {0xFB16, "\u054E\u0546"}, {0xFB17, "\u0544\u053D"}
  }};
  // A null answer tells upper_text to use the one-to-one mapping; a hit points to a string
  // literal, so the caller has nothing to free.
  for (const auto& [from, to] : table)
    if (from == c) return to;
  return nullptr;
}

// The full form adds a thin rule and the deck title on the left; the short form keeps just the
// page number, set 40000 lower. The index is 0-based, so index 0 of 12 reads "1 / 12". The page
// box ends at 10032000 + 1400000 = 11432000, the right edge of the content area.
void footer(Shapes& shapes, const ThemeColors& colors, const std::string& deck_title, std::size_t index,
            std::size_t count, bool full) {
  const std::string page = fmt::format("{} / {}", index + 1, count);
  if (full) {
    add_shape(shapes, kLeft, 6298000, kContentWidth, 12700, colors.border, std::nullopt, "rect");
    add_text_box(shapes, kLeft, 6358000, 6000000, 320000, "t",
                 paragraph_xml(std::nullopt, text_run(truncate_chars(deck_title, 60), 1200, colors.muted_text, false)));
  }
  add_text_box(shapes, 10032000, full ? 6358000 : 6398000, 1400000, 320000, "t",
               paragraph_xml("r", text_run(page, 1200, colors.muted_text, false)));
}

void left_box(Shapes& s, std::int64_t x, std::int64_t y, std::int64_t cx, std::int64_t cy, std::string_view text,
              int size, std::string_view color, bool bold) {
  add_text_box(s, x, y, cx, cy, "t", paragraph_xml(std::nullopt, text_run(text, size, color, bold)));
}

// Centres in both directions: "ctr" is given once as the vertical anchor of the box and once as
// the alignment of the paragraph.
void centred_box(Shapes& s, std::int64_t x, std::int64_t y, std::int64_t cx, std::int64_t cy, std::string_view text,
                 int size, std::string_view color, bool bold) {
  add_text_box(s, x, y, cx, cy, "ctr", paragraph_xml("ctr", text_run(text, size, color, bold)));
}

void title_layout(Shapes& s, const ThemeColors& c, const Json& slide) {
  // The circle runs 600000 past the top and right edges of the slide (9792000 + 3000000 =
  // 12792000), so it shows as a cut-off corner ornament. It is drawn first so that the texts lie
  // over it.
  add_shape(s, 9792000, -600000, 3000000, 3000000, c.surface, std::nullopt, "ellipse");
  if (auto kicker = text_of(slide, "kicker")) left_box(s, kLeft, 1900000, kContentWidth, 380000, upper_text(*kicker), 1700, c.accent, true);
  left_box(s, kLeft, 2350000, kContentWidth, 2000000, truncate_chars(str_or_empty(slide, "title"), 80), 5400, c.text, true);
  add_shape(s, kLeft, 4350000, 900000, 70000, c.accent, std::nullopt, "rect");
  if (auto sub = text_of(slide, "subtitle"))
    left_box(s, kLeft, 4650000, 9000000, 1200000, truncate_chars(*sub, 140), 2200, c.muted_text, false);
}

void section_layout(Shapes& s, const ThemeColors& c, const Json& slide, std::size_t index) {
  // Without a marker of its own the section shows its position in the whole deck, not its number
  // among the sections: index 2 gives "03".
  const std::string marker = text_of(slide, "marker").value_or(fmt::format("{:02}", index + 1));
  left_box(s, kLeft, 900000, 6000000, 3000000, marker, 12000, c.primary, true);
  left_box(s, kLeft, 4300000, kContentWidth, 1500000, truncate_chars(str_or_empty(slide, "title"), 70), 4800, c.text, true);
  if (auto sub = text_of(slide, "subtitle"))
    left_box(s, kLeft, 5500000, 9000000, 700000, truncate_chars(*sub, 120), 2000, c.muted_text, false);
}

void agenda_layout(Shapes& s, const ThemeColors& c, const Json& slide) {
  slide_header(s, c, slide);
  // Six rows are what fits: the last badge ends at 2700000 + 5 * 620000 + 420000 = 6220000, just
  // above the footer rule at 6298000. A seventh would start below that rule.
  const auto items = first_texts(slide, "items", 6);
  for (std::size_t k = 0; k < items.size(); ++k) {
    const auto d = static_cast<std::int64_t>(620000 * k);
    add_shape(s, kLeft, 2700000 + d, 420000, 420000, c.accent, std::nullopt, "roundRect");
    centred_box(s, kLeft, 2770000 + d, 420000, 320000, std::to_string(k + 1), 1700, c.on_accent, true);
    left_box(s, 1320000, 2760000 + d, 10112000, 460000, truncate_chars(items[k], 80), 2100, c.text, false);
  }
}

void bullets_layout(Shapes& s, const ThemeColors& c, const Json& slide) {
  slide_header(s, c, slide);
  // The sixth text box ends at 2650000 + 5 * 560000 + 520000 = 5970000; a seventh would end at
  // 6530000 and run into the footer. Raising the limit therefore needs a smaller step.
  const auto bullets = first_texts(slide, "bullets", 6);
  for (std::size_t k = 0; k < bullets.size(); ++k) {
    const auto d = static_cast<std::int64_t>(560000 * k);
    add_shape(s, kLeft, 2770000 + d, 150000, 150000, c.accent, std::nullopt, "ellipse");
    left_box(s, 1120000, 2650000 + d, 10312000, 520000, truncate_chars(bullets[k], 150), 2100, c.text, false);
  }
}

// Width of each of n tiles across the content area with the given gap (n > 0).
std::int64_t tile_width(std::size_t n, std::int64_t gap) {
  const auto count = static_cast<std::int64_t>(n);
  // n tiles have n - 1 gaps between them. Four tiles with a gap of 260000 get (10672000 - 780000)
  // / 4 = 2473000 each. The division rounds down, so the row never passes the right margin.
  // Callers return early on an empty list, since n = 0 would divide by zero.
  return (kContentWidth - gap * (count - 1)) / count;
}

void cards_layout(Shapes& s, const ThemeColors& c, const Json& slide) {
  slide_header(s, c, slide);
  const auto cards = first_elements(slide, "cards", 4);
  if (cards.empty()) return;
  // The gap given here must equal the one added to w in x0 below, or the last card would miss the
  // right margin. With four cards the second starts at 760000 + 2473000 + 260000 = 3493000.
  const std::int64_t w = tile_width(cards.size(), 260000);
  for (std::size_t k = 0; k < cards.size(); ++k) {
    const std::int64_t x0 = kLeft + static_cast<std::int64_t>(k) * (w + 260000);
    add_shape(s, x0, 2700000, w, 2700000, c.surface, c.border, "roundRect");
    add_shape(s, x0 + 280000, 2980000, 520000, 520000, c.surface_alt, std::nullopt, "roundRect");
    // Texts are inset by 280000 on both sides, hence the width w - 560000.
    left_box(s, x0 + 280000, 3680000, w - 560000, 500000, truncate_chars(str_or_empty(*cards[k], "title"), 48), 2000, c.text, true);
    left_box(s, x0 + 280000, 4180000, w - 560000, 1100000, truncate_chars(str_or_empty(*cards[k], "body"), 150), 1500, c.muted_text, false);
  }
}

// Has no common header: the large opening mark takes its place and the quote's box starts inside
// the lower part of the mark's box. The dash is put before the author after shortening, so that
// line can hold 62 characters, not 60.
void quote_layout(Shapes& s, const ThemeColors& c, const Json& slide) {
  left_box(s, kLeft, 1700000, 2000000, 1400000, "\u201C", 9000, c.accent, true);
  left_box(s, kLeft, 2700000, 10072000, 2600000, truncate_chars(str_or_empty(slide, "quote"), 220), 3200, c.text, true);
  if (auto author = text_of(slide, "author"))
    left_box(s, kLeft, 5400000, 9000000, 500000, "\u2014 " + truncate_chars(*author, 60), 1800, c.muted_text, false);
}

void metrics_layout(Shapes& s, const ThemeColors& c, const Json& slide) {
  slide_header(s, c, slide);
  const auto items = first_elements(slide, "items", 4);
  if (items.empty()) return;
  const std::int64_t w = tile_width(items.size(), 260000);
  for (std::size_t k = 0; k < items.size(); ++k) {
    const std::int64_t x0 = kLeft + static_cast<std::int64_t>(k) * (w + 260000);
    add_shape(s, x0, 2900000, w, 1900000, c.surface, c.border, "roundRect");
    // The short limit of 12 characters goes with the 44 point size, since a tile among four leaves
    // just 2473000 - 600000 = 1873000 for the value.
    left_box(s, x0 + 300000, 3180000, w - 600000, 900000, truncate_chars(str_or_empty(*items[k], "value"), 12), 4400, c.accent, true);
    left_box(s, x0 + 300000, 4120000, w - 600000, 420000, truncate_chars(str_or_empty(*items[k], "label"), 48), 1700, c.text, true);
  }
}

void timeline_layout(Shapes& s, const ThemeColors& c, const Json& slide) {
  slide_header(s, c, slide);
  // A slide without a steps array stops at its header, while an empty array goes on and draws a
  // connecting line of zero width.
  if (array_of(slide, "steps") == nullptr) return;
  const auto steps = first_elements(slide, "steps", 5);
  // At least 1, so that an empty array does not divide by zero in the next step.
  const auto m = static_cast<std::int64_t>(std::max<std::size_t>(steps.size(), 1));
  const std::int64_t w = kContentWidth / m;
  // The line runs from the centre of the first dot to that of the last: 870000 is kLeft plus half
  // a dot of 220000. With five steps w is 2134400 and the line ends at 870000 + 4 * 2134400 =
  // 9407600, the middle of the fifth dot. It comes before the dots so that they cover it.
  add_shape(s, 870000, 3090000, w * (m - 1), 36000, c.border, std::nullopt, "rect");
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const std::int64_t x = kLeft + static_cast<std::int64_t>(k) * w;
    add_shape(s, x, 3000000, 220000, 220000, c.accent, std::nullopt, "ellipse");
    if (auto label = text_of(*steps[k], "label")) left_box(s, x, 3380000, w - 200000, 300000, upper_text(*label), 1300, c.accent, true);
    left_box(s, x, 3720000, w - 200000, 500000, truncate_chars(str_or_empty(*steps[k], "title"), 36), 1800, c.text, true);
    left_box(s, x, 4220000, w - 200000, 1100000, truncate_chars(str_or_empty(*steps[k], "body"), 110), 1400, c.muted_text, false);
  }
}

void process_layout(Shapes& s, const ThemeColors& c, const Json& slide) {
  slide_header(s, c, slide);
  const auto steps = first_elements(slide, "steps", 4);
  if (steps.empty()) return;
  // The gap of 360000 is also the width of the arrow box below, so each arrow fills the space
  // between two cards exactly. With four steps w is 2398000: the first arrow spans 3158000 to
  // 3518000, where the second card begins.
  const std::int64_t w = tile_width(steps.size(), 360000);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const std::int64_t x0 = kLeft + static_cast<std::int64_t>(k) * (w + 360000);
    add_shape(s, x0, 3000000, w, 1900000, c.surface, c.border, "roundRect");
    left_box(s, x0 + 260000, 3240000, w - 520000, 360000, fmt::format("{:02}", k + 1), 1600, c.accent, true);
    left_box(s, x0 + 260000, 3640000, w - 520000, 460000, truncate_chars(str_or_empty(*steps[k], "title"), 32), 1800, c.text, true);
    left_box(s, x0 + 260000, 4120000, w - 520000, 700000, truncate_chars(str_or_empty(*steps[k], "body"), 100), 1400, c.muted_text, false);
    // The last card gets no arrow. The box is centred on the cards' height: 3700000 + 250000
    // equals 3000000 + 950000.
    if (k + 1 < steps.size()) centred_box(s, x0 + w, 3700000, 360000, 500000, "\u2192", 2800, c.accent, true);
  }
}

// Draws a table from separate shapes. The first column holds the row labels, so its heading has no
// coloured pill and uses the normal text colour, and its cells are bold. Columns share the width
// evenly: four get 2668000 each.
void comparison_layout(Shapes& s, const ThemeColors& c, const Json& slide) {
  slide_header(s, c, slide);
  const auto columns = first_elements(slide, "columns", 4);
  const std::int64_t cw = columns.empty() ? kContentWidth : kContentWidth / static_cast<std::int64_t>(columns.size());
  for (std::size_t j = 0; j < columns.size(); ++j) {
    const auto jj = static_cast<std::int64_t>(j);
    if (j >= 1) add_shape(s, kLeft + jj * cw, 2700000, cw - 60000, 560000, c.accent, std::nullopt, "roundRect");
    // A heading that is not a string is left blank but keeps its column, so the cells below stay
    // aligned with their headings.
    const std::string title = columns[j]->is_string() ? columns[j]->get<std::string>() : "";
    left_box(s, 960000 + jj * cw, 2840000, cw - 360000, 360000, truncate_chars(title, 28), 1700, j == 0 ? c.text : c.on_accent, true);
  }
  const auto rows = first_elements(slide, "rows", 5);
  // Without columns the rows still show their first cell over the full width, because cw is then
  // kContentWidth.
  const std::size_t cells = std::max<std::size_t>(columns.size(), 1);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto rr = static_cast<std::int64_t>(r);
    // Shades the second and fourth rows. This happens before the array check, so a row of another
    // kind still takes up its place in the table and its stripe.
    if (r % 2 == 1) add_shape(s, kLeft, 3400000 + 560000 * rr, kContentWidth, 540000, c.surface, std::nullopt, "rect");
    if (!rows[r]->is_array()) continue;
    const Json& row = *rows[r];
    // Cells beyond the number of columns are dropped; a short row leaves its remaining places
    // empty.
    for (std::size_t i = 0; i < row.size() && i < cells; ++i) {
      const std::string cell = row[i].is_string() ? row[i].get<std::string>() : "";
      left_box(s, 960000 + static_cast<std::int64_t>(i) * cw, 3530000 + 560000 * rr, cw - 360000, 360000,
               truncate_chars(cell, 40), 1500, i == 0 ? c.text : c.muted_text, i == 0);
    }
  }
}

void closing_layout(Shapes& s, const ThemeColors& c, const Json& slide) {
  // Centred on the slide: 4196000 + 1900000 = 6096000 and 1529000 + 1900000 = 3429000, half the
  // slide's width and height. Drawn first, to lie behind the texts.
  add_shape(s, 4196000, 1529000, 3800000, 3800000, c.surface, std::nullopt, "ellipse");
  if (auto kicker = text_of(slide, "kicker")) centred_box(s, kLeft, 2200000, kContentWidth, 380000, upper_text(*kicker), 1700, c.accent, true);
  centred_box(s, kLeft, 2750000, kContentWidth, 1700000, truncate_chars(str_or_empty(slide, "title"), 80), 4600, c.text, true);
  if (auto sub = text_of(slide, "subtitle"))
    centred_box(s, kLeft, 4500000, kContentWidth, 900000, truncate_chars(*sub, 150), 2000, c.muted_text, false);
  if (auto cta = text_of(slide, "cta")) {
    // The button is drawn before its label and just when there is one, so no empty button appears.
    // Its middle, 4396000 + 1700000 = 6096000, is that of the slide.
    add_shape(s, 4396000, 5500000, 3400000, 620000, c.accent, std::nullopt, "roundRect");
    centred_box(s, 4396000, 5660000, 3400000, 360000, truncate_chars(*cta, 40), 1800, c.on_accent, true);
  }
}

}  // namespace

// Picks the first six hex digits and passes over other characters: "#1a-2b-3c" gives "1A2B3C", and
// "11223344" gives "112233". With fewer than six, as in "#fff", the default is used; short forms
// are not expanded. The default itself loses its leading "#" and is upper-cased but not checked,
// so callers must pass six digits.
std::string theme_color(const Json* theme, std::string_view key, std::string_view fallback) {
  auto fallback_text = [&] {
    std::string_view f = fallback;
    while (!f.empty() && f.front() == '#') f.remove_prefix(1);
    return ascii_upper(std::string(f));
  };
  if (theme == nullptr) return fallback_text();
  const auto value = text_of(*theme, key);
  if (!value) return fallback_text();
  std::string_view rest = trim_unicode(*value);
  while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
  std::string digits;
  for (char32_t ch : decode_utf8_lossy(rest)) {
    if (digits.size() == 6) break;
    if (is_hex_digit(ch)) digits.push_back(static_cast<char>(ch));
  }
  if (digits.size() != 6) return fallback_text();
  return ascii_upper(digits);
}

ThemeColors resolve_theme(const Json& model) {
  const Json* theme = member(model, "theme");
  // A theme that is not an object counts as absent and gives all the defaults. Otherwise each
  // colour falls back by itself, so a theme may set just a few keys.
  if (theme != nullptr && !theme->is_object()) theme = nullptr;
  // The values fill ThemeColors by position and must follow the order of its members. All are
  // strings, so two swapped lines would still compile and merely exchange colours.
  return ThemeColors{
      theme_color(theme, "background", "0B0E14"), theme_color(theme, "surface", "171A21"),
      theme_color(theme, "surfaceAlt", "1F242E"),  theme_color(theme, "primary", "EE7E3A"),
      theme_color(theme, "accent", "F4A261"),      theme_color(theme, "text", "F7EFE3"),
      theme_color(theme, "mutedText", "A6AEBD"),   theme_color(theme, "border", "2A2F3A"),
      theme_color(theme, "onAccent", "0B0E14"),
  };
}

std::string truncate_chars(std::string_view text, std::size_t max) {
  const std::u32string chars = decode_utf8_lossy(text);
  // A text that fits is returned with its original bytes, not re-encoded from the decoded form.
  if (chars.size() <= max) return std::string(text);
  // Needed because max - 1 would wrap around for 0 and keep the whole text.
  if (max == 0) return "";
  // The ellipsis counts towards the limit: "abcdefgh" with max 5 becomes "abcd…". Combining marks
  // count as characters of their own, so a cut can part one from its base letter.
  std::u32string kept = chars.substr(0, max - 1);
  kept.push_back(U'\u2026');
  return encode_utf8(kept);
}

// Tries three mappings in turn: ASCII by arithmetic, then the table of characters that grow, then
// the C library for the rest. The table must come before towupper_l, which can return just one
// character: "straße" becomes "STRASSE" through it.
std::string upper_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const locale_t loc = utf8_ctype_locale();
  for (char32_t c : decode_utf8_lossy(text)) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    } else if (const char* many = special_upper(c)) {
      out += many;
    } else if (loc != static_cast<locale_t>(0)) {
      append_utf8(out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)));
    } else {
      // With no locale to ask, characters outside ASCII and the table stay as they are, and the
      // text is still complete.
      append_utf8(out, c);
    }
  }
  return out;
}

// The size is in hundredths of a point, so 1700 is 17 points. The colour goes in as given and must
// be six hex digits without "#", as theme_color returns. The fill has to stand before the font,
// since the schema fixes the order of these elements.
std::string text_run(std::string_view text, int size, std::string_view color, bool bold) {
  return fmt::format(R"(<a:r><a:rPr lang="hu-HU" sz="{}"{}><a:solidFill><a:srgbClr val="{}"/></a:solidFill>)"
                     R"(<a:latin typeface="Segoe UI"/></a:rPr><a:t>{}</a:t></a:r>)",
                     size, bold ? R"( b="1")" : "", color, escape_text(text));
}

// The run must be finished XML from text_run; nothing is escaped here. Without an alignment the
// properties element is left out and the inherited alignment applies.
std::string paragraph_xml(std::optional<std::string_view> alignment, std::string_view run) {
  if (alignment) return fmt::format(R"(<a:p><a:pPr algn="{}"/>{}</a:p>)", *alignment, run);
  return fmt::format("<a:p>{}</a:p>", run);
}

void add_text_box(Shapes& shapes, std::int64_t x, std::int64_t y, std::int64_t cx, std::int64_t cy,
                  std::string_view anchor, std::string_view paragraph) {
  // Raised before use: the count starts at 1, so the first shape gets 2 and no id is given twice
  // within a slide.
  const std::uint32_t id = ++shapes.last_id;
  // The insets are zero, so text starts exactly at x and y and lines up with shapes placed at the
  // same x.
  shapes.xml += fmt::format(
      R"(<p:sp><p:nvSpPr><p:cNvPr id="{0}" name="t{0}"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr>)"
      R"(<p:spPr><a:xfrm><a:off x="{1}" y="{2}"/><a:ext cx="{3}" cy="{4}"/></a:xfrm>)"
      R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:noFill/></p:spPr>)"
      R"(<p:txBody><a:bodyPr wrap="square" lIns="0" tIns="0" rIns="0" bIns="0" anchor="{5}"/><a:lstStyle/>{6}</p:txBody></p:sp>)",
      id, x, y, cx, cy, anchor, paragraph);
}

void add_shape(Shapes& shapes, std::int64_t x, std::int64_t y, std::int64_t cx, std::int64_t cy,
               std::string_view fill, std::optional<std::string_view> outline, std::string_view preset) {
  const std::uint32_t id = ++shapes.last_id;
  // Without an outline colour no line element is written. The 12700 is a width of one point.
  const std::string line =
      outline ? fmt::format(R"(<a:ln w="12700"><a:solidFill><a:srgbClr val="{}"/></a:solidFill></a:ln>)", *outline) : "";
  shapes.xml += fmt::format(
      R"(<p:sp><p:nvSpPr><p:cNvPr id="{0}" name="s{0}"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>)"
      R"(<p:spPr><a:xfrm><a:off x="{1}" y="{2}"/><a:ext cx="{3}" cy="{4}"/></a:xfrm>)"
      R"(<a:prstGeom prst="{5}"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val="{6}"/></a:solidFill>{7}</p:spPr>)"
      R"(<p:txBody><a:bodyPr/><a:lstStyle/><a:p/></p:txBody></p:sp>)",
      id, x, y, cx, cy, preset, fill, line);
}

// Opens the layouts that have a list, cards or a table. Positions are fixed: the title stays in
// place when there is no kicker, and its box ends at 2260000, above the 2650000 where the highest
// body content starts.
void slide_header(Shapes& shapes, const ThemeColors& colors, const Json& slide) {
  if (auto kicker = text_of(slide, "kicker"))
    left_box(shapes, kLeft, 240000, kContentWidth, 380000, upper_text(*kicker), 1500, colors.accent, true);
  left_box(shapes, kLeft, 760000, kContentWidth, 1500000, truncate_chars(str_or_empty(slide, "title"), 90), 3600,
           colors.text, true);
  add_shape(shapes, kLeft, 1940000, 820000, 60000, colors.accent, std::nullopt, "rect");
}

std::string render_slide_xml(const Json& model, const Json& slide, std::size_t index, std::size_t count) {
  const ThemeColors colors = resolve_theme(model);
  const std::string deck_title = str_or_empty(model, "title");
  Shapes shapes;
  // The background must be the first shape, as it would cover anything drawn before it.
  add_shape(shapes, 0, 0, kSlideWidth, kSlideHeight, colors.background, std::nullopt, "rect");

  const auto type = text_of(slide, "type");
  bool short_footer = false;
  // A slide without a type is drawn as a title slide, whereas an unknown type goes to the last
  // branch and shows just its title, with the full footer.
  if (!type || *type == "title") {
    title_layout(shapes, colors, slide);
    short_footer = true;
  } else if (*type == "section") {
    section_layout(shapes, colors, slide, index);
    short_footer = true;
  } else if (*type == "agenda") {
    agenda_layout(shapes, colors, slide);
  } else if (*type == "bullets") {
    bullets_layout(shapes, colors, slide);
  } else if (*type == "cards") {
    cards_layout(shapes, colors, slide);
  } else if (*type == "quote") {
    quote_layout(shapes, colors, slide);
  } else if (*type == "metrics") {
    metrics_layout(shapes, colors, slide);
  } else if (*type == "timeline") {
    timeline_layout(shapes, colors, slide);
  } else if (*type == "process") {
    process_layout(shapes, colors, slide);
  } else if (*type == "comparison") {
    comparison_layout(shapes, colors, slide);
  } else if (*type == "closing") {
    closing_layout(shapes, colors, slide);
    short_footer = true;
  } else {
    left_box(shapes, kLeft, 760000, kContentWidth, 1200000, truncate_chars(str_or_empty(slide, "title"), 90), 3600,
             colors.text, true);
  }
  footer(shapes, colors, deck_title, index, count, !short_footer);
  // The move is needed to avoid a copy: the string is a member of a local object, and a return
  // does not move members by itself.
  return std::move(shapes.xml);
}

}  // namespace varnok::artifacts::pptx
