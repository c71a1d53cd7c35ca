#pragma once
// UTF-8 text helpers: decoding, validation, lossy conversion, Unicode white space and case.
#include <locale.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace varnok {

// Decodes the sequence at s[i]: its length, with the code point in `cp`; or 0, with `bad` set to the length
// of the maximal invalid subpart starting there (at least 1). Overlong forms, surrogates and values past
// U+10FFFF are invalid.
std::size_t next_utf8(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad);

bool is_valid_utf8(std::string_view bytes);
// Every malformed sequence (its maximal invalid subpart) becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Every byte that is not part of a well-formed sequence becomes one U+FFFD.
std::string utf8_lossy_per_byte(std::string_view bytes);
// Decoded code points; invalid sequences become U+FFFD as in utf8_lossy.
std::u32string decode_utf8_lossy(std::string_view bytes);
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(std::u32string_view text);

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);
// Unicode white space stripped from both ends; invalid bytes count as text.
std::string_view trim_unicode(std::string_view text);
// Empty or only Unicode white space.
bool is_blank(std::string_view text);

// The C.UTF-8 character-class locale (a null handle when the system has none).
locale_t utf8_ctype_locale();
std::string ascii_lower(std::string_view text);
// Unicode simple lower-casing of one character.
char32_t unicode_lower(char32_t c);
// Unicode simple lower-casing of a whole text; bytes that are not UTF-8 are kept as they are.
std::string unicode_lower(std::string_view text);

}  // namespace varnok
