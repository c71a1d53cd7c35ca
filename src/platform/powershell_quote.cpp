/*
 * Copies text byte by byte, doubling each quote character whether it takes one byte or three.
 */
#include "platform/powershell_quote.hpp"

namespace varnok {

std::string ps_quote(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\'') {
      out += "''";
      continue;
    }
    // U+2018..U+201B are E2 80 98..9B in UTF-8.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      const unsigned char third = static_cast<unsigned char>(text[i + 2]);
      if (third >= 0x98 && third <= 0x9B) {
        out.append(text, i, 3);
        out.append(text, i, 3);
        // Skips two bytes; the loop's ++i passes the third. With i = 4 the next byte read is at 7.
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace varnok
