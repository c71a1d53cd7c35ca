// The legacy .xls parser runs here, in a short-lived sandboxed process of its own: the parsing library has
// corrupted memory on malformed files, and such a fault must end this process, never the application.
// Usage: varnok-xls-reader [sheet index], the workbook on standard input.
// Output lines: "S\t<name>" for each sheet; with an index, "C\t<row>\t<col>\t<kind>\t<value>" for each cell
// that holds a value (kinds: N number, T text, D date serial, I date text). Failure: one line on stderr.
#include <freexl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr unsigned kMaxRows = 1048576;
constexpr unsigned kMaxCols = 16384;

long days_from_civil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  long era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS" to the spreadsheet serial number.
std::optional<double> serial_of(const char* text, int type) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  double day = 0;
  if (type == FREEXL_CELL_TIME) {
    if (std::sscanf(text, "%d:%d:%d", &h, &mi, &s) != 3) return std::nullopt;
  } else {
    int n = std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    if (n < 3) return std::nullopt;
    day = static_cast<double>(days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) -
                              days_from_civil(1899, 12, 30));
  }
  return day + (h * 3600 + mi * 60 + s) / 86400.0;
}

std::string escaped(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += *p;
    }
  }
  return out;
}

int refuse(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return 2;
}

// freexl reads by path: the bytes go to a memory file of our own, which it opens again through /proc.
std::optional<std::string> stdin_as_file() {
  const int fd = memfd_create("workbook.xls", 0);
  if (fd < 0) return std::nullopt;
  char block[65536];
  for (;;) {
    const ssize_t n = read(0, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(fd, block + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return std::nullopt;
      done += w;
    }
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

int main(int argc, char** argv) {
  long wanted = -1;
  if (argc > 1) wanted = std::strtol(argv[1], nullptr, 10);
  const auto path = stdin_as_file();
  if (!path) return refuse("Xls error: cannot read the file");
  const void* handle = nullptr;
  const int rc = freexl_open(path->c_str(), &handle);
  if (rc != FREEXL_OK) return refuse("Xls error: cannot open the file (freexl code " + std::to_string(rc) + ")");
  unsigned count = 0;
  if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) return refuse("Xls error: no sheet list");
  for (unsigned i = 0; i < count; ++i) {
    const char* name = nullptr;
    if (freexl_get_worksheet_name(handle, static_cast<unsigned short>(i), &name) != FREEXL_OK || !name)
      return refuse("Xls error: cannot read the sheet names");
    std::printf("S\t%s\n", escaped(name).c_str());
  }
  if (wanted >= 0) {
    if (freexl_select_active_worksheet(handle, static_cast<unsigned short>(wanted)) != FREEXL_OK)
      return refuse("Xls error: cannot select the sheet");
    unsigned rows = 0;
    unsigned short cols = 0;
    if (freexl_worksheet_dimensions(handle, &rows, &cols) != FREEXL_OK) return refuse("Xls error: no sheet dimensions");
    for (unsigned r = 0; r < rows && r < kMaxRows; ++r) {
      for (unsigned c = 0; c < cols && c < kMaxCols; ++c) {
        FreeXL_CellValue v;
        if (freexl_get_cell_value(handle, r, static_cast<unsigned short>(c), &v) != FREEXL_OK) continue;
        switch (v.type) {
          case FREEXL_CELL_INT: std::printf("C\t%u\t%u\tN\t%d\n", r + 1, c + 1, v.value.int_value); break;
          case FREEXL_CELL_DOUBLE: std::printf("C\t%u\t%u\tN\t%.17g\n", r + 1, c + 1, v.value.double_value); break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
            if (v.value.text_value && *v.value.text_value)
              std::printf("C\t%u\t%u\tT\t%s\n", r + 1, c + 1, escaped(v.value.text_value).c_str());
            break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME:
            if (v.value.text_value) {
              if (auto s = serial_of(v.value.text_value, v.type))
                std::printf("C\t%u\t%u\tD\t%.17g\n", r + 1, c + 1, *s);
              else
                std::printf("C\t%u\t%u\tI\t%s\n", r + 1, c + 1, escaped(v.value.text_value).c_str());
            }
            break;
          default: break;
        }
      }
    }
  }
  freexl_close(handle);
  return std::fflush(stdout) == 0 ? 0 : refuse("Xls error: cannot write the cells");
}
