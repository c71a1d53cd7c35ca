#include "commands/net.hpp"

namespace varnok::os {

Result<Answer> http_request(const HttpRequestArgs&) { return not_available("http_request"); }

}  // namespace varnok::os
