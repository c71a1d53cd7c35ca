#pragma once
// Dates and times as cells write them: 2024-03-15, 2024.03.15., 2024. 03. 15., 15.03.2024, 03/15/2024 or
// 15/03/2024, each with an optional time of day, and a time alone.
#include <cstdint>
#include <string>
#include <string_view>

namespace varnok::sheets {

// Which comes first in a date whose year comes last and whose separator is "/" or "-".
enum class DateOrder : std::uint8_t { Unknown, DayFirst, MonthFirst };

// What one date tells about its column's order: 15/03/2024 day first, 03/15/2024 month first, 03/04/2024
// nothing.
enum class OrderEvidence : std::uint8_t { None, DayFirst, MonthFirst };

// Days since 1899-12-30 with the time of day as the fraction (a time alone is that fraction), for a text
// already trimmed. Unknown order reads 03/04/2024 as March 4th and 03-04-2024 as April 3rd.
bool parse_date_text(std::string_view trimmed, DateOrder order, double& serial,
                     OrderEvidence* evidence = nullptr);

// The days since 1899-12-30 of a workbook's date serial: workbooks count 1900-02-29, which never was.
double workbook_date_serial(double serial);

// "2024-03-15", "2024-03-15T10:30:00" when there is a time of day, "10:30:00" for a time alone (below one
// day).
std::string iso_date_text(double serial);

}  // namespace varnok::sheets
