#pragma once
// UTF-8 and character-class helpers for the file and document commands.
#include <string>
#include <string_view>

namespace varnok::fs {

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD (one per maximal invalid subpart).
std::u32string decode_utf8_lossy(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view text);

bool is_unicode_space(char32_t c);
bool is_alphabetic(char32_t c);
bool is_alphanumeric(char32_t c);
char32_t to_lower(char32_t c);

// Trims Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);
bool is_blank(std::string_view text);

// Standard Base64 (RFC 4648 alphabet, padded, no line breaks).
std::string base64_encode(std::string_view bytes);

// The extension of a file name: the text after the last dot, none when the only dot is the first character.
// `has` tells "no dot" from an empty extension ("name.").
struct Extension {
  std::string text;
  bool has = false;
};
Extension file_extension(const std::string& path);

}  // namespace varnok::fs
