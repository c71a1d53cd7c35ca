#pragma once
// Numbers as people write them in cells: signs in front, behind or as parentheses, currency signs and words,
// percent, thousands groups, a decimal point or comma, scientific notation.
#include <cstdint>
#include <optional>
#include <string_view>

namespace varnok::sheets {

// The decimal mark a column writes; Unknown reads an ambiguous "1,500" as fifteen hundred.
enum class DecimalMark : std::uint8_t { Unknown, Point, Comma };

// What one text tells about its column's decimal mark: "1,234.50" and "12.5" a point, "1 234,50", "0,125" and
// "1.234.567" a comma, "1,500" either (Ambiguous: its value hangs on the column), "1500" nothing.
enum class MarkEvidence : std::uint8_t { None, Point, Comma, Ambiguous };

// The number of a text already trimmed of white space, read with `mark` where the text alone cannot tell.
// `evidence`, when given, receives what the text says about the mark.
bool parse_number_text(std::string_view trimmed, DecimalMark mark, double& out,
                       MarkEvidence* evidence = nullptr);

// The number of a text, trimmed first, with no column to follow.
std::optional<double> parse_number_text(std::string_view text);

}  // namespace varnok::sheets
