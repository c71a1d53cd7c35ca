// The XLSB workbook reader on arbitrary bytes.
#include "sheet_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varnok::fuzz::fuzz_workbook(varnok::sheets::open_xlsb, "input.xlsb", data, size);
  return 0;
}
