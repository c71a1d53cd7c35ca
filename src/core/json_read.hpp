#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace varnok {

// Arrays and objects may nest this deep in one message; deeper input is refused before any value is built,
// so that no recursive copy, conversion or dump downstream can exhaust a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses call arguments. Unlike the library's own parser, a key given twice in one object is kept twice
// (in input order) so that record readers can report "duplicate field". Fails with the parser's message,
// or "JSON nested deeper than 128 levels".
Result<OrderedJson> parse_call_json(std::string_view text);

}  // namespace varnok

namespace varnok {

// The first top-level member `key` of a JSON object text when it is a plain string (no escapes), found
// without building anything: what a call is named can be known before its arguments are read.
std::optional<std::string_view> peek_top_level_string(std::string_view text, std::string_view key);

}  // namespace varnok
