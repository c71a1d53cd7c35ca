// The BIFF parser of the .xls helper on arbitrary bytes, in process: the globals, then each of the first sheets.
#include "commands/sheets/xls_biff.hpp"
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t sheets = 0, cells = 0;
  varnok::sheets::XlsVisitor visit;
  visit.sheet = [&](const std::string&) { ++sheets; };
  visit.cell = [&](const varnok::sheets::XlsCell& c) {
    if (c.row == 0 || c.col == 0 || c.col > 16384) std::abort();
    ++cells;
  };
  if (!varnok::sheets::read_biff_workbook(bytes, std::nullopt, visit).empty()) return 0;
  const std::size_t count = sheets;
  for (std::size_t i = 0; i < count && i < 4; ++i) (void)varnok::sheets::read_biff_workbook(bytes, i, visit);
  return 0;
}
