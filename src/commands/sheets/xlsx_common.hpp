#pragma once
#include <string_view>

namespace varnok::sheets {
// Whether a number format shows a date or time.
bool is_date_format_code(std::string_view code);
bool is_builtin_date_format(unsigned id);
}  // namespace varnok::sheets
