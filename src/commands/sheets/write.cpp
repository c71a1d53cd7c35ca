#include <filesystem>

#include "commands/sheets.hpp"
#include "commands/sheets/csv_write.hpp"
#include "commands/sheets/ods_roundtrip.hpp"
#include "commands/sheets/source.hpp"
#include "core/regular_file.hpp"
#include "commands/sheets/xlsx_write.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace varnok::sheets {

Result<Answer> sheet_write(const SheetWriteArgs& a) {
  if (!a.rows && !a.cells)
    return fail("nothing_to_write: provide 'rows' (a 2D array) and/or 'cells' (a list of {ref,value}).");
  if (path_has_nul(a.path)) return fail(kNulInPathError);
  std::string path = expand_tilde(a.path);
  // A device or FIFO at the path would be read without end as the existing content, or block the write.
  if (std::error_code ec; std::filesystem::exists(std::filesystem::status(path, ec)))
    if (auto problem = sheet_file_problem(path); !problem.empty())
      return fail("Failed to write " + path + ": " + problem);
  auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail("Failed to create directory " + parent.string() + ": " + io_error_detail(ec));
  }
  Result<std::string> r;
  switch (sheet_format_of(path)) {
    case SheetFormat::DelimitedText:
      r = a.mode == "append" ? append_csv_rows(path, a.rows, a.cells, a.start_cell)
                             : write_csv_cells(path, a.rows, a.cells, a.start_cell);
      break;
    case SheetFormat::Ods: r = write_ods_roundtrip(path, a.sheet, a.rows, a.cells, a.start_cell, a.mode); break;
    case SheetFormat::Xls:
      return fail("unsupported_write_format: cannot write '" + path +
                  "'. Ask before changing format, or save as .xlsx/.csv only when the user explicitly approves.");
    case SheetFormat::Workbook: r = write_xlsx_cells(path, a.sheet, a.rows, a.cells, a.start_cell, a.mode); break;
  }
  if (!r) return std::unexpected(r.error());
  return Answer(*r);
}

}  // namespace varnok::sheets
