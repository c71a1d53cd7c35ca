#pragma once
// Writing into ODS files through LibreOffice: ODS to XLSX, the XLSX cell writer, back to ODS, with a backup.
#include <optional>
#include <string>
#include <vector>

#include "commands/sheets.hpp"

namespace varnok::sheets {

std::optional<std::string> find_soffice();
// Converts `input` into `out_dir` with a private profile under `profile_dir`; gives the converted file's path.
Result<std::string> convert_with_soffice(const std::string& program, const std::string& input,
                                         const std::string& target, const std::string& out_dir,
                                         const std::string& profile_dir);
std::string ods_backup_path(const std::string& path);
Json json_value_or_text(const std::string& text);

Result<std::string> write_ods_roundtrip(const std::string& path, const std::optional<std::string>& sheet,
                                        const std::optional<SheetRows>& rows,
                                        const std::optional<std::vector<CellEdit>>& cells,
                                        const std::optional<std::string>& start_cell,
                                        const std::optional<std::string>& mode);

}  // namespace varnok::sheets
