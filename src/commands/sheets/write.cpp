#include <filesystem>

#include "commands/fs/no_follow.hpp"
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
  // The folders are made and checked without following a link below the home or current folder; the writers
  // below open the path again by name, while the checked folder is held open.
  varnok::fs::PinnedTarget pinned;
  if (auto failure = varnok::fs::pin_write_target(path, varnok::fs::PinMode::file, pinned)) {
    if (failure->creating)
      return fail("Failed to create directory " + std::filesystem::path(path).parent_path().string() + ": " +
                  failure->detail);
    return fail("Failed to write " + path + ": " + failure->detail);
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
