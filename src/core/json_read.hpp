#pragma once
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace varnok {

// Parses call arguments. Unlike the library's own parser, a key given twice in one object is kept twice
// (in input order) so that record readers can report "duplicate field". Fails with the parser's message.
Result<OrderedJson> parse_call_json(std::string_view text);

}  // namespace varnok
