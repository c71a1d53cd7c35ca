#pragma once
// Character classes, Base64 and file extensions for the file and document commands.
#include <string>
#include <string_view>

namespace varnok::fs {

bool is_alphabetic(char32_t c);
bool is_alphanumeric(char32_t c);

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
