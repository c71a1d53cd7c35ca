#pragma once
// Bodies shared between the sheet commands.
#include <optional>
#include <string>

#include "commands/sheets.hpp"
#include "commands/sheets/csv_parts.hpp"

namespace varnok::sheets {
// The body of sheet_read; sheet_write reads its result back through it.
Result<std::string> read_sheet_text(const std::string& path, const std::optional<std::string>& sheet,
                                    std::optional<std::size_t> max_rows);
// Delimited files from options.parallel_from bytes up are read in parts on several threads, with the answer
// of one pass.
Result<std::string> query_sheet_text(const std::string& path, const std::optional<std::string>& sheet,
                                     const QueryArgs& query, const ScanOptions& options = {});
Result<std::string> profile_sheet_text(const std::string& path, const std::optional<std::string>& sheet,
                                       std::optional<std::size_t> sample_size, const ScanOptions& options = {});
}  // namespace varnok::sheets
