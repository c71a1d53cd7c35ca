#pragma once
// Response body decoding in the HTML standard's order: byte-order mark, declared charset, the charset the page
// names in a meta tag, UTF-8, else a guess from the page's language or its letters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnok::os {

struct Encoding {
  std::string_view name;   // the Encoding Standard's name, e.g. "windows-1250"
  std::string_view iconv;  // the name iconv knows it by; empty for the ones decoded here
};

// The encoding a WHATWG label names (ASCII case and surrounding ASCII white space ignored).
std::optional<Encoding> encoding_for_label(std::string_view label);

struct Decoded {
  std::string text;
  bool replaced = false;  // some malformed sequence became U+FFFD
};
// Decodes with `enc` alone: no byte-order mark handling.
Decoded decode_without_bom(std::string_view bytes, const Encoding& enc);
// A UTF-8, UTF-16LE or UTF-16BE byte-order mark overrides `enc` and is dropped.
std::string decode_with_bom(std::string_view bytes, const Encoding& enc);

// The charset parameter of a content type; empty when there is none.
std::string charset_from_content_type(std::string_view content_type);
// What the first 8192 bytes of a page say by the HTML standard's prescan: the encoding its meta charset or
// http-equiv content type names (comments and other tags' attributes read past), and the lang of its html tag.
struct PagePrescan {
  std::string charset;  // the Encoding Standard's name; empty when the page names none it knows
  std::string lang;     // as written, lower-cased
};
PagePrescan prescan_page(std::string_view bytes);
// The legacy set of a page that names none and is not UTF-8: the one its language is written in, else the
// best by a letter-frequency score over windows-1252, windows-1250, windows-1251, Shift_JIS, GBK, EUC-KR, Big5.
std::string guess_legacy_encoding(std::string_view body, std::string_view lang);

std::int32_t hungarian_text_score(std::string_view text);
std::string decode_response_body(std::string_view body, std::string_view content_type);

}  // namespace varnok::os
