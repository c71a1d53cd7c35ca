#pragma once
// Native table parts, their names and the signal colours of the cells of a styled table.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::sheets {

// Header texts (trimmed; empty ones become "Column{n}") made unique ignoring ASCII case.
std::vector<std::string> table_column_names(const std::vector<std::string>& header_texts);

enum class Signal : std::uint8_t { None, Green, Amber, Red };
// Lower-cased, with the Hungarian accented vowels folded to their plain letters ("közepes" -> "kozepes").
std::string fold_for_signals(std::string_view text);
// The colour a data cell gets from its column's header, or None for the row's band colour.
Signal signal_for(std::string_view header, std::string_view cell_text);

// A name that spreadsheet programs accept for a table: letters, digits, "_" and "."; starting with a letter
// or "_"; not a cell reference; at most 255 characters.
std::string valid_table_name(std::string_view requested);
// The first of name, name2, name3 … (or the name's trailing number counted up) that no taken name equals
// ignoring case.
std::string unique_table_name(const std::string& name, const std::vector<std::string>& taken);

// Whether a totals cell gets a SUBTOTAL: at least one non-empty cell and 80 % of those numeric.
inline bool wants_subtotal(std::size_t non_empty, std::size_t numeric) {
  return non_empty > 0 && numeric * 10 >= non_empty * 8;
}

struct TablePart {
  unsigned id = 1;
  std::string name;
  std::string ref;  // A1:D10
  std::vector<std::string> columns;
  std::string style;
};
std::string table_part_xml(const TablePart& table);

inline constexpr std::string_view kTableContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml";
inline constexpr std::string_view kTableRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/table";

}  // namespace varnok::sheets
