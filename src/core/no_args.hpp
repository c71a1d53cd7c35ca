#pragma once
#include <tuple>

namespace varnok {

// Parameters of a command that takes none; whatever the caller sent is dropped unread.
struct NoArgs {
  static constexpr auto params() { return std::tuple{}; }
};

}  // namespace varnok
