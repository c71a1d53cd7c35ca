// The delimited-text reader on arbitrary bytes, through the sheet_read body and the query and profile bodies.
#include "commands/sheets/internal.hpp"
#include "fuzz_util.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = varnok::fuzz::scratch_file("input.csv", data, size);
  (void)varnok::sheets::read_sheet_text(path, std::nullopt, 16);
  (void)varnok::sheets::profile_sheet_text(path, std::nullopt, 16);
  return 0;
}
