#pragma once
// The sandboxed helper process that parses legacy .xls workbooks.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "commands/sheets/workbook.hpp"

namespace varnok::sheets {

struct XlsBook {
  std::vector<std::string> names;
  SheetData cells;  // the requested sheet's, empty without one
};

// The helper executable beside the running one.
std::string xls_helper_path();

inline constexpr std::chrono::seconds kXlsReadLimit{60};

// Runs `helper` on the workbook at `path`; its crash, hang or garbage becomes an "Xls error: ..." line.
Result<XlsBook> read_xls_with(const std::string& helper, const std::string& path, std::optional<std::size_t> sheet,
                              std::chrono::milliseconds limit = kXlsReadLimit);

}  // namespace varnok::sheets
