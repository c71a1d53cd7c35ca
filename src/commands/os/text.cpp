/*
 * Checks, repairs and trims UTF-8 text and encodes single code points. One strict decoder,
 * next_code_point, drives the validity check, the lossy repair and the trimming, so the three
 * agree on what is malformed. It returns either a sequence length or, through `bad`, the length of
 * the broken part. Whichever applies is at least 1, so a loop that advances by it comes to an end.
 */
#include "commands/os/text.hpp"

#include <cstdint>

namespace varnok::os {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes one sequence at `i`; returns its length, or 0 with `bad` set to the maximal subpart's length.
std::size_t next_code_point(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = b(i);
  bad = 0;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t need;
  // Bounds for the next continuation byte. They are narrowed just for the first one after E0, ED,
  // F0 and F4, which shuts out overlong forms, surrogates and values above 10FFFF: ED A0 80 would
  // give D800 and stops at A0.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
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
  if (k <= need) {
    // k counts the lead byte plus the continuation bytes accepted, so E2 82 followed by 41 gives 2
    // and the 41 is decoded afresh.
    bad = k;
    return 0;
  }
  return need + 1;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

// Expects a Unicode scalar value; surrogates and values above 10FFFF are not checked for here.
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

bool is_valid_utf8(std::string_view s) {
  char32_t cp;
  std::size_t bad;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = next_code_point(s, i, cp, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  // Valid text is copied as it is; the slower rebuild below runs just for broken input.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  char32_t cp;
  std::size_t bad;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = next_code_point(s, i, cp, bad);
    if (n == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

std::string trim_unicode_ws(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  char32_t cp;
  std::size_t bad;
  while (begin < end) {
    std::size_t n = next_code_point(s, begin, cp, bad);
    if (n == 0 || !is_unicode_space(cp)) break;
    begin += n;
  }
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t k = end - 1;
    while (k > begin && (static_cast<std::uint8_t>(s[k]) & 0xC0) == 0x80) --k;
    std::size_t n = next_code_point(s, k, cp, bad);
    // A tail that is malformed, or does not end exactly at `end`, stays in the text.
    if (n == 0 || k + n != end || !is_unicode_space(cp)) break;
    end = k;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace varnok::os
