#pragma once
// UTF-8 helpers for the text the operating-system tools read back from files and child processes.
#include <string>
#include <string_view>

namespace varnok::os {

bool is_valid_utf8(std::string_view bytes);
// Every malformed sequence (its maximal invalid subpart) becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Strips Unicode white space from both ends of UTF-8 text.
std::string trim_unicode_ws(std::string_view text);
void append_utf8(std::string& out, char32_t cp);

}  // namespace varnok::os
