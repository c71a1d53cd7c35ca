#pragma once
// A reader of legacy Excel workbooks (BIFF2 to BIFF8): the compound-file container, the workbook globals and
// one sheet's cells. It runs inside the sandboxed .xls child and needs nothing but the C++ library and iconv.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnok::sheets {

// One cell that holds a value. `kind`: 'N' number, 'D' date serial (1900 system, as XLSX has it), 'T' text,
// 'B' boolean (`number` 0 or 1), 'E' error (its code text, "#DIV/0!"). Rows and columns count from 1.
struct XlsCell {
  std::uint32_t row = 0, col = 0;
  char kind = 'N';
  double number = 0;
  std::string text;
};

struct XlsVisitor {
  std::function<void(const std::string& name)> sheet;
  std::function<void(const XlsCell& cell)> cell;
};

// Whether the bytes start as an .xls file does: a compound file, or a bare BIFF2-4 record stream.
bool looks_like_xls(std::string_view bytes);

// Hands `visit` every sheet name in workbook order, then, when `wanted` is given, that sheet's cells in file
// order. Answers the empty text, or the one "Xls error: ..." line that ended the read.
std::string read_biff_workbook(std::string_view bytes, std::optional<std::size_t> wanted, const XlsVisitor& visit);

}  // namespace varnok::sheets
