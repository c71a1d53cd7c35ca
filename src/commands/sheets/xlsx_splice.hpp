#pragma once
// Worksheets rewritten as a stream: the part is read once more with the XML parser, everything but the rows
// being written is copied as it stands, and only those rows are parsed, so memory is bounded by the widest
// row rather than by the sheet.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/sheets/cells.hpp"
#include "commands/sheets/zip_writer.hpp"
#include "core/result.hpp"

namespace varnok::sheets {

// Hands a part's bytes, in order, to `chunk`.
using ChunkFn = std::function<Result<void>(const char*, std::size_t)>;
using ByteSource = std::function<Result<void>(const ChunkFn& chunk)>;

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
};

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
