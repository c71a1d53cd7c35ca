#pragma once
// Worksheets rewritten as a stream: a first pass with the XML parser notes where the rows stand, then the part
// is copied as it stands except for its dimension and the stretches of rows being written, which alone are
// parsed again, so memory is bounded by those stretches rather than by the sheet.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/sheets/cells.hpp"
#include "commands/sheets/zip_writer.hpp"
#include "core/result.hpp"

namespace varnok::sheets {

// Hands a part's bytes, in order, to `chunk`.
using ChunkFn = std::function<Result<void>(const char*, std::size_t)>;
using ByteSource = std::function<Result<void>(const ChunkFn& chunk)>;

class XmlParser;
// Feeds a part through the parser; the errors are "XML error in {part}: …".
Result<void> parse_part(XmlParser& parser, const std::string& part, const ByteSource& source);

// What one pass over a sheet part tells.
struct SheetScan {
  std::string root;    // the root element's name as written ("worksheet", "x:worksheet", "chartsheet")
  std::string prefix;  // its namespace prefix with the colon, "" for none
  bool worksheet = false;
  bool has_dimension = false;
  bool has_sheet_data = false;
  // Every row of the first sheetData numbered in increasing order and every cell with a reference, so that
  // a streamed rewrite changes nothing the editing writer would have changed in the untouched rows.
  bool streamable = true;
  std::optional<CellRange> used;  // cells of the first sheetData, as EditSheet::used_range counts them
  std::uint32_t last_value_row = 0;  // the last row with a cell holding a value or a formula; 0 for none
  std::uint32_t last_merge_row = 0;  // the bottom of the lowest merged area; 0 for none
  bool has_formula = false;          // some cell holds a formula

  // Where things stand in the part, in bytes, so that a rewrite copies all else without parsing it again.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> dimension;  // the first dimension child of the root
  std::uint64_t dimension_insert = 0;  // where a missing one goes: the first child ordered after it, or the end tag
  bool data_empty = false;             // <sheetData/>: [data_begin, data_end) is the whole element
  std::uint64_t data_begin = 0;        // just after the sheetData start tag
  std::uint64_t data_end = 0;          // its end tag
  struct RowMark {
    std::uint32_t row;
    std::uint64_t offset;
  };
  std::vector<RowMark> marks;  // the first row and every kRowsPerMark-th after it: number and start
};
inline constexpr std::size_t kRowsPerMark = 512;

// The error is "XML error in {part}: …"; documents with a DTD are refused, as the readers refuse them.
Result<SheetScan> scan_sheet_part(const std::string& part, const ByteSource& source);

// The rows a streamed rewrite writes, in increasing order.
class SpliceRows {
 public:
  virtual ~SpliceRows() = default;
  virtual std::optional<std::uint32_t> next() const = 0;
  // Appends the XML of the next row, which the sheet does not hold, and moves past it.
  virtual Result<void> add(std::string& out) = 0;
  // Appends the new XML of the next row, given the row as it stands, and moves past it.
  virtual Result<void> merge(std::string_view row_xml, std::string& out) = 0;
};

// Writes the sheet (scanned streamable) into the open part of `zip`, its dimension set to `dimension_ref`.
Result<void> splice_sheet_part(const std::string& part, const ByteSource& source, const SheetScan& scan,
                               const std::string& dimension_ref, SpliceRows& rows, ZipWriter& zip);

}  // namespace varnok::sheets
