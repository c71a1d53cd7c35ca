#pragma once
#include <cstddef>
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
