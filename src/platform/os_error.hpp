#pragma once
#include <string>
#include <system_error>

namespace varnok {

// "No such file or directory (os error 2)": the system's message, then the code, as error lines show it.
std::string os_error_detail(int errnum);
// The same for an error code from std::filesystem or a stream; non-system categories give their message.
std::string io_error_detail(const std::error_code& ec);

inline constexpr const char* kNotUtf8Detail = "stream did not contain valid UTF-8";

}  // namespace varnok
