/*
 * Turns date and time text into a serial, the days since 1899-12-30 with the time of day as a
 * fraction, and a serial back into ISO text. parse_date_text splits the text at its separator,
 * settles which number is the day, checks the date against the calendar and adds the time from
 * read_time. date_days and date_of_days are inverses counting from 1970-01-01, and kSerialEpoch
 * shifts between the two counts: 2024-03-15 is day 19797 and serial 45366.
 */
#include "commands/sheets/date_text.hpp"

#include <cmath>
#include <cstdio>

namespace varnok::sheets {

namespace {

bool date_digit(char c) { return c >= '0' && c <= '9'; }

// Up to `most` digits at s[i]: their value, how many in `n`.
unsigned read_digits(std::string_view s, std::size_t& i, std::size_t most, std::size_t& n) {
  unsigned v = 0;
  n = 0;
  while (i < s.size() && n < most && date_digit(s[i])) {
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
    ++i;
    ++n;
  }
  return v;
}

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t date_days(std::int64_t y, unsigned m, unsigned d) {
  // Years start in March here, so a leap day falls at the year's end and January and February
  // belong to the year before.
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 * month + 2) / 5 is the days before a month counted from March: 0 for March, 31 for
  // April, 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void date_of_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// `m` indexes the table and must be 1 to 12, which parse_date_text tests first.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

constexpr std::int64_t kSerialEpoch = 25569;  // 1970-01-01 as days since 1899-12-30

// HH:MM[:SS[.fff]] at s[i], then an optional zone (Z, +01:00, -0500), to the end: the fraction of a day.
bool read_time(std::string_view s, std::size_t i, double& fraction) {
  // A zone must be well formed but does not move the time: 06:00 and 06:00+01:00 both give 0.25.
  std::size_t n;
  const unsigned h = read_digits(s, i, 2, n);
  if (n == 0 || i >= s.size() || s[i] != ':') return false;
  ++i;
  const unsigned mi = read_digits(s, i, 2, n);
  if (n != 2) return false;
  double sec = 0;
  if (i < s.size() && s[i] == ':') {
    ++i;
    sec = read_digits(s, i, 2, n);
    if (n != 2) return false;
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
      ++i;
      double scale = 0.1;
      std::size_t b = i;
      while (i < s.size() && date_digit(s[i])) sec += (s[i++] - '0') * scale, scale /= 10;
      if (i == b) return false;
    }
  }
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    ++i;
    read_digits(s, i, 2, n);
    if (n != 2) return false;
    if (i < s.size() && s[i] == ':') ++i;
    read_digits(s, i, 2, n);
    if (n != 2) return false;
  }
  // Seconds may reach 60 for a leap second, so 23:59:60 gives 1.0, the next midnight.
  if (i != s.size() || h > 23 || mi > 59 || sec >= 61) return false;
  fraction = (h * 3600.0 + mi * 60.0 + sec) / 86400.0;
  return true;
}

}  // namespace

bool parse_date_text(std::string_view s, DateOrder order, double& serial, OrderEvidence* evidence) {
  if (evidence) *evidence = OrderEvidence::None;
  if (s.size() < 4 || s.size() > 40 || !date_digit(s[0])) return false;
  std::size_t i = 0, n1, n2, n3;
  // One digit more than a year has is asked for, so 20245 shows as n1 = 5 and is refused, not cut
  // to 2024.
  const unsigned a = read_digits(s, i, 5, n1);
  if (i < s.size() && s[i] == ':') {  // a time alone
    double f;
    if (n1 > 2 || !read_time(s, 0, f)) return false;
    serial = f;
    return true;
  }
  if (i >= s.size()) return false;
  const char sep = s[i];
  if (sep != '-' && sep != '/' && sep != '.') return false;
  ++i;
  if (sep == '.' && i < s.size() && s[i] == ' ') ++i;  // "2024. 03. 15."
  const unsigned b = read_digits(s, i, 3, n2);
  if (n2 == 0 || n2 > 2 || i >= s.size() || s[i] != sep) return false;
  ++i;
  if (sep == '.' && i < s.size() && s[i] == ' ') ++i;
  const unsigned c = read_digits(s, i, 5, n3);
  unsigned y, m, d;
  OrderEvidence ev = OrderEvidence::None;
  if (n1 == 4 && n3 >= 1 && n3 <= 2) {
    y = a, m = b, d = c;
  } else if (n3 == 4 && n1 <= 2) {
    y = c;
    bool day_first;
    if (sep == '.') {
      // Dots mean day first whatever `order` says, and report no evidence.
      day_first = true;
    } else if (a > 12) {
      day_first = true, ev = OrderEvidence::DayFirst;
    } else if (b > 12) {
      day_first = false, ev = OrderEvidence::MonthFirst;
    } else {
      // Either number could be the month. With the order unknown, 03-04-2024 is 3 April and
      // 03/04/2024 is 4 March.
      day_first = order == DateOrder::DayFirst || (order == DateOrder::Unknown && sep == '-');
    }
    d = day_first ? a : b;
    m = day_first ? b : a;
  } else {
    return false;
  }
  if (sep == '.' && i < s.size() && s[i] == '.') ++i;  // "15.03.2024."
  if (y < 1000 || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return false;
  double fraction = 0;
  if (i < s.size()) {
    if (s[i] != 'T' && s[i] != ' ') return false;
    ++i;
    if (!read_time(s, i, fraction)) return false;
  }
  serial = static_cast<double>(date_days(y, m, d) + kSerialEpoch) + fraction;
  // Set after the checks, so 31/02/2024 leaves None.
  if (evidence) *evidence = ev;
  return true;
}

// Workbooks count a 29 February 1900 that never was, so their serials from 1 up to 60 lie one
// below the count used here: 1 becomes 2, which is 1900-01-01.
double workbook_date_serial(double serial) { return serial >= 1 && serial < 60 ? serial + 1 : serial; }

std::string iso_date_text(double serial) {
  // NaN and infinities must leave here, as casting them to an integer is undefined.
  if (!std::isfinite(serial) || std::fabs(serial) > 3e6) return std::to_string(serial);
  // Rounding down keeps the time of day positive: -0.25 is day -1 at 18:00.
  std::int64_t days = static_cast<std::int64_t>(std::floor(serial));
  auto seconds = static_cast<std::int64_t>(std::llround((serial - static_cast<double>(days)) * 86400.0));
  // Rounding can fill the day: 45366.999999 gives 86400 seconds and becomes 2024-03-16.
  if (seconds >= 86400) ++days, seconds -= 86400;
  char buf[48];
  const int hh = static_cast<int>(seconds / 3600), mm = static_cast<int>(seconds / 60 % 60),
            ss = static_cast<int>(seconds % 60);
  if (days == 0 && serial >= 0 && seconds > 0) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hh, mm, ss);
    return buf;
  }
  std::int64_t y;
  unsigned m, d;
  date_of_days(days - kSerialEpoch, y, m, d);
  if (seconds == 0)
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  else
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d, hh, mm,
                  ss);
  return buf;
}

}  // namespace varnok::sheets
