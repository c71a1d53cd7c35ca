#pragma once
// What the XLSX and XLSB readers share: the workbook's sheet parts and which cell styles show dates.
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commands/sheets/zip_reader.hpp"
#include "core/result.hpp"

namespace varnok::sheets {

// Days from the 1900 date system's day 0 to the 1904 system's (1904-01-01): a 1904 workbook's date serial plus
// this is the serial the same day has in the 1900 system, which is the one the reading commands answer.
inline constexpr double kDate1904Offset = 1462;
// The workbookPr date1904 attribute: "1" or "true" (any case).
bool is_1904_flag(std::string_view value);

// A text with Excel's escapes of characters XML cannot hold (`_xHHHH_`, a UTF-16 unit in hexadecimal;
// `_x005F_` before one that is meant literally) decoded.
std::string decode_x_escapes(std::string s);

// Whether a number format shows a date or time.
bool is_date_format_code(std::string_view code);
bool is_builtin_date_format(unsigned id);

// The sheets of a workbook part in workbook order, with the parts they and the shared strings and styles live in.
class PackageSheets {
 public:
  // `sheets` holds (name, relationship id) pairs; `rels` are the workbook part's relationships.
  PackageSheets(const std::vector<std::pair<std::string, std::string>>& sheets, const std::vector<Relationship>& rels);
  PackageSheets() = default;
  const std::vector<std::string>& names() const { return names_; }
  // The named sheet's part, or why it cannot be read.
  Result<std::string> part_of(const ZipReader& zip, const std::string& name) const;
  // Empty when the workbook has none, or when the package lacks it.
  std::string shared_strings_part(const ZipReader& zip) const { return present(zip, sst_part_); }
  std::string styles_part(const ZipReader& zip) const { return present(zip, styles_part_); }

 private:
  static std::string present(const ZipReader& zip, const std::string& part) {
    return !part.empty() && zip.has(part) ? part : std::string();
  }
  std::vector<std::string> names_, targets_;
  std::string sst_part_, styles_part_;
};

// Collects the number formats and cell styles of a styles part, then tells whether a cell style shows a date.
class DateStyles {
 public:
  void add_format(unsigned id, bool date) { custom_[id] = date; }
  void add_style(unsigned format_id) { style_formats_.push_back(format_id); }
  // Call once every format and style is in.
  void finish();
  bool is_date(unsigned style) const { return style < is_date_.size() && is_date_[style]; }

 private:
  std::unordered_map<unsigned, bool> custom_;
  std::vector<unsigned> style_formats_;
  std::vector<bool> is_date_;
};

}  // namespace varnok::sheets
