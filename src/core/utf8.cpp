/*
 * Decodes, checks, repairs, trims, lower-cases and re-encodes UTF-8, with next_utf8 as the single
 * decoder underneath. The forward loops advance by its return value, or by `bad` when it returns
 * 0; as one of the two is at least 1, they cannot stall on malformed input. What differs between
 * the functions is the treatment of a malformed sequence: rejected, replaced by U+FFFD, or kept as
 * it is.
 */
#include "core/utf8.hpp"

#include <wctype.h>

#include <cstdint>

namespace varnok {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// Needs i < s.size(), since the lead byte is read unchecked. For E2 82 41 the lead asks for two
// more bytes, 82 fits and 41 does not, so `bad` is 2 and the next call starts at 41. After a
// failure `cp` may hold a partial value and must not be used.
std::size_t next_utf8(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = b(i);
  bad = 0;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t need;
  // Bounds for the second byte, narrowed below for four lead bytes; later bytes use the full range
  // again.
  std::uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only encode values below 0x80, which take one byte.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    // E0 followed by less than A0 would be an overlong form of a value below U+0800; ED followed
    // by more than 9F would be a surrogate.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    // F0 followed by less than 90 would encode a value below U+10000; F4 followed by more than 8F
    // would pass U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const std::uint8_t t = b(i + k);
    if (t < lo || t > hi) break;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (t & 0x3F);
  }
  // The loop stopped early, at the end of the text or at an unfitting byte; k counts the lead and
  // the bytes accepted after it, not the one that failed.
  if (k <= need) {
    bad = k;
    return 0;
  }
  return need + 1;
}

bool is_valid_utf8(std::string_view bytes) {
  char32_t cp;
  std::size_t bad;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = next_utf8(bytes, i, cp, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

// One U+FFFD per broken sequence, or one per byte of it.
std::string replace_invalid(std::string_view bytes, bool per_byte) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  char32_t cp;
  std::size_t bad;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = next_utf8(bytes, i, cp, bad);
    if (n == 0) {
      // For E2 82 41 this writes one U+FFFD, or two when per_byte is set; the 41 is then copied as
      // text.
      for (std::size_t k = 0; k < (per_byte ? bad : 1); ++k) out += kReplacement;
      i += bad;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) { return replace_invalid(bytes, false); }

std::string utf8_lossy_per_byte(std::string_view bytes) { return replace_invalid(bytes, true); }

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  char32_t cp;
  std::size_t bad;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = next_utf8(bytes, i, cp, bad);
    if (n == 0) {
      out.push_back(U'\uFFFD');
      i += bad;
    } else {
      out.push_back(cp);
      i += n;
    }
  }
  return out;
}

// The size of the value picks the length, and each byte after the first carries six bits: U+20AC
// becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  char32_t cp;
  std::size_t bad;
  while (begin < end) {
    const std::size_t n = next_utf8(text, begin, cp, bad);
    if (n == 0 || !is_unicode_space(cp)) break;
    begin += n;
  }
  while (end > begin) {
    // Back to the first byte of the last character; it only counts when it decodes to exactly that span.
    std::size_t k = end - 1;
    while (k > begin && (static_cast<std::uint8_t>(text[k]) & 0xC0) == 0x80) --k;
    const std::size_t n = next_utf8(text, k, cp, bad);
    // The span check catches stray continuation bytes: in 61 20 80 the step back lands on the
    // space, which decodes to one byte and not two, so the trim stops and the 80 stays.
    if (n == 0 || k + n != end || !is_unicode_space(cp)) break;
    end = k;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// Made once, on first use, and shared by all later callers, so a caller must not free it.
locale_t utf8_ctype_locale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

char32_t unicode_lower(char32_t c) {
  // ASCII is settled without the locale, so it is lower-cased even where no UTF-8 locale exists;
  // other characters then come back unchanged.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  const locale_t loc = utf8_ctype_locale();
  if (loc == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  // A first guess only, as a lower-case form may take a different number of bytes.
  out.reserve(text.size());
  char32_t cp;
  std::size_t bad;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = next_utf8(text, i, cp, bad);
    if (n == 0) {
      out.append(text, i, bad);
      i += bad;
    } else {
      append_utf8(out, unicode_lower(cp));
      i += n;
    }
  }
  return out;
}

}  // namespace varnok
