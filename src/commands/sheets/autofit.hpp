#pragma once
// Column widths from text lengths.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace varnok::sheets {

class EditSheet;

// Characters (Unicode scalar values) of a cell's text without white space at both ends.
std::size_t measured_length(std::string_view text);
// A header counts a fifth more, rounded down.
inline std::size_t header_length(std::size_t length) { return length + length / 5; }
// Width for the longest length of a column: L x 1.1 + 2, kept between 8 and 60.
double autofit_width(std::size_t longest);
// Rounded to one decimal, halves away from zero.
double round_one_decimal(double value);

// Sets the width of columns first..last (custom widths), splitting the sheet's column records where needed
// so that other columns keep theirs.
void set_column_widths(EditSheet& sheet, std::uint32_t first, std::uint32_t last,
                       const std::function<double(std::uint32_t)>& width);

}  // namespace varnok::sheets
