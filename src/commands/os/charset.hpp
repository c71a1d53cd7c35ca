#pragma once
// Response body decoding: declared charset, sniffed charset, byte-order mark or UTF-8, else the better of the
// two Central European single-byte sets.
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
// A charset named in the first 8192 bytes of the body (as a meta tag does); empty when there is none.
std::string sniff_charset(std::string_view body);

std::int32_t hungarian_text_score(std::string_view text);
std::string decode_response_body(std::string_view body, std::string_view content_type);

}  // namespace varnok::os
