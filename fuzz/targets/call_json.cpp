// The call JSON parser (duplicate keys kept), the sorted copy the argument reader makes and the answer encoder.
#include "core/args.hpp"
#include "core/json_read.hpp"
#include "fuzz_util.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = varnok::parse_call_json(varnok::fuzz::as_text(data, size));
  if (!parsed) return 0;
  (void)varnok::encode(*parsed);
  (void)varnok::encode(varnok::args_detail::to_sorted(*parsed));
  return 0;
}
