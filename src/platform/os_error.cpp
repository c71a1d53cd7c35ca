/*
 * Formats system errors as text with the number appended.
 */
#include "platform/os_error.hpp"

#include <cstring>

namespace varnok {

std::string os_error_detail(int errnum) {
  char buf[256];
  // Uses the returned pointer, since the GNU strerror_r may leave buf unfilled.
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(errnum) + ")";
}

std::string io_error_detail(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_detail(ec.value());
  return ec.message();
}

}  // namespace varnok
