// XLS (BIFF) reading through freexl; its date texts become serial day numbers like the other formats give.
#include <freexl.h>

#include <cstdio>

#include "commands/sheets/workbook.hpp"

namespace varnok::sheets {

namespace {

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

class XlsReader : public WorkbookReader {
 public:
  ~XlsReader() override {
    if (handle_) freexl_close(handle_);
  }
  Result<void> load(const std::string& path) {
    int rc = freexl_open(path.c_str(), &handle_);
    if (rc != FREEXL_OK) return fail("Xls error: cannot open the file (freexl code " + std::to_string(rc) + ")");
    unsigned count = 0;
    if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) return fail("Xls error: no sheet list");
    for (unsigned i = 0; i < count; ++i) {
      const char* name = nullptr;
      if (freexl_get_worksheet_name(handle_, static_cast<unsigned short>(i), &name) != FREEXL_OK || !name)
        return fail("Xls error: cannot read the sheet names");
      names_.emplace_back(name);
    }
    return {};
  }
  const std::vector<std::string>& sheet_names() const override { return names_; }
  Result<SheetData> read_sheet(const std::string& name) override {
    auto i = sheet_position(names_, name);
    if (!i) return std::unexpected(i.error());
    if (freexl_select_active_worksheet(handle_, static_cast<unsigned short>(*i)) != FREEXL_OK)
      return fail("Xls error: cannot select the sheet");
    unsigned rows = 0;
    unsigned short cols = 0;
    if (freexl_worksheet_dimensions(handle_, &rows, &cols) != FREEXL_OK) return fail("Xls error: no sheet dimensions");
    SheetData data;
    using K = WbCell::Kind;
    for (unsigned r = 0; r < rows && r < kMaxRows; ++r) {
      for (unsigned c = 0; c < cols && c < kMaxCols; ++c) {
        FreeXL_CellValue v;
        if (freexl_get_cell_value(handle_, r, static_cast<unsigned short>(c), &v) != FREEXL_OK) continue;
        WbCell cell;
        switch (v.type) {
          case FREEXL_CELL_INT: cell.kind = K::Float, cell.number = v.value.int_value; break;
          case FREEXL_CELL_DOUBLE: cell.kind = K::Float, cell.number = v.value.double_value; break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
            if (v.value.text_value && *v.value.text_value) cell.kind = K::Text, cell.text = v.value.text_value;
            break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME:
            if (v.value.text_value) {
              if (auto s = serial_of(v.value.text_value, v.type))
                cell.kind = K::DateTime, cell.number = *s;
              else
                cell.kind = K::IsoDateTime, cell.text = v.value.text_value;
            }
            break;
          default: break;
        }
        if (auto a = data.add(r + 1, c + 1, std::move(cell)); !a) return std::unexpected(a.error());
      }
    }
    data.finish();
    return data;
  }

 private:
  const void* handle_ = nullptr;
  std::vector<std::string> names_;
};

}  // namespace

Result<std::unique_ptr<WorkbookReader>> open_xls(const std::string& path) {
  auto r = std::make_unique<XlsReader>();
  if (auto l = r->load(path); !l) return std::unexpected(l.error());
  return std::unique_ptr<WorkbookReader>(std::move(r));
}

}  // namespace varnok::sheets
