// Writing into an XLSX workbook of arbitrary bytes: a block of rows and single cells into its first sheet and
// into a new one, each on a fresh copy. Whatever is saved must open again.
#include <cstdlib>

#include "commands/sheets/edit.hpp"
#include "commands/sheets/xlsx_write.hpp"
#include "fuzz_util.hpp"

namespace {

void write_into(const std::string& path, const std::optional<std::string>& sheet) {
  static const varnok::Rows rows = {{"a", "2024-01-02", "=A1"}, {"1,5", "TRUE"}};
  static const std::vector<varnok::sheets::CellEdit> cells = {{"B2", "x"}, {"D9", "2024-03-04"}};
  auto written = varnok::sheets::write_xlsx_cells(path, sheet, varnok::sheets::SheetRows(rows), cells,
                                                  std::string("B1"), std::nullopt);
  if (written && !varnok::sheets::EditWorkbook::open(path)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varnok::fuzz::without_outside_programs();
  write_into(varnok::fuzz::scratch_file("edit.xlsx", data, size), std::nullopt);
  write_into(varnok::fuzz::scratch_file("edit_new.xlsx", data, size), std::string("New"));
  return 0;
}
