// XLSB reading: the binary records of the workbook, shared strings, styles and sheet parts.
#include <cstring>
#include <utility>

#include "commands/sheets/workbook.hpp"
#include "commands/sheets/xlsx_common.hpp"
#include "commands/sheets/zip_reader.hpp"

namespace varnok::sheets {

namespace {

// Reads workbooks stored as a zip package whose parts are runs of binary records, each with a
// type, a size and a body. load takes the date system and the sheet list from the workbook part;
// each sheet request then gathers shared strings and date styles in prepare, and parse_cells turns
// the sheet part into cells for a sink. Parts read whole are walked with Records, while the sheet
// part arrives in chunks and uses record_head, so the two header decoders must agree. Cursor takes
// fields from a body and notes overruns in ok.
class Records {
 public:
  explicit Records(const std::string& data) : d_(data) {}
  // Next record's type and body; false at the end or on a truncated record.
  bool next(unsigned& type, std::string_view& body) {
    if (p_ >= d_.size()) return false;
    unsigned b;
    if (!byte(b)) return false;
    // Seven bits per byte, low part first, the top bit announcing a second byte: 0x9C 0x01 gives
    // 28 + 128 = 156.
    type = b & 0x7F;
    if (b & 0x80) {
      if (!byte(b)) return false;
      type |= (b & 0x7F) << 7;
    }
    // Same scheme over at most four bytes, so a size stays below 2^28. 0x90 0x03 gives 16 + 3 *
    // 128 = 400.
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) {
      if (!byte(b)) return false;
      size |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    // Compared with what is left, which can't underflow because p_ never passes the end.
    if (size > d_.size() - p_) return false;
    body = std::string_view(d_).substr(p_, size);
    p_ += size;
    return true;
  }

 private:
  bool byte(unsigned& b) {
    if (p_ >= d_.size()) return false;
    b = static_cast<unsigned char>(d_[p_++]);
    return true;
  }
  // A reference, and the bodies handed out are views into it: the string must outlive both this
  // object and those views.
  const std::string& d_;
  std::size_t p_ = 0;
};

// The length of a record's type and size fields at the start of `d` (0 when they are not all there yet).
std::size_t record_head(std::string_view d, unsigned& type, std::size_t& size) {
  // A complete head takes at least two bytes, so 0 is free to mean "wait for more". type and size
  // are to be used only when the result is not 0.
  std::size_t p = 0;
  auto byte = [&](unsigned& b) {
    if (p >= d.size()) return false;
    b = static_cast<unsigned char>(d[p++]);
    return true;
  };
  unsigned b;
  if (!byte(b)) return 0;
  type = b & 0x7F;
  if (b & 0x80) {
    if (!byte(b)) return 0;
    type |= (b & 0x7F) << 7;
  }
  size = 0;
  for (int i = 0; i < 4; ++i) {
    if (!byte(b)) return 0;
    size |= static_cast<std::size_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) break;
  }
  return p;
}

// Reads fields in order from one record body. A read past the end returns 0 and clears ok, which
// nothing sets again, so a caller can make several reads and test ok once afterwards.
struct Cursor {
  std::string_view s;
  std::size_t p = 0;
  bool ok = true;
  std::uint32_t u32() {
    if (p + 4 > s.size()) return ok = false, 0;
    std::uint32_t v;
    // Copied rather than cast, since a field may start at any offset and need not be aligned.
    std::memcpy(&v, s.data() + p, 4);
    p += 4;
    return v;
  }
  std::uint16_t u16() {
    if (p + 2 > s.size()) return ok = false, 0;
    std::uint16_t v;
    std::memcpy(&v, s.data() + p, 2);
    p += 2;
    return v;
  }
  std::uint8_t u8() {
    if (p + 1 > s.size()) return ok = false, 0;
    return static_cast<std::uint8_t>(s[p++]);
  }
  double f64() {
    if (p + 8 > s.size()) return ok = false, 0;
    double v;
    std::memcpy(&v, s.data() + p, 8);
    p += 8;
    return v;
  }
  // Reads a 32-bit count of UTF-16 units and then the units, returning UTF-8. The count 0xFFFFFFFF
  // marks an absent string, which reads as empty without clearing ok.
  std::string wide() {
    std::uint32_t n = u32();
    if (!ok || n == 0xFFFFFFFF) return {};
    // Dividing the remaining bytes avoids overflow in n * 2, and testing before reserve stops a
    // false count from causing a huge allocation.
    if (n > (s.size() - p) / 2) return ok = false, std::string();
    std::string out;
    out.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      char32_t c = u16();
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
        char32_t lo = u16();
        ++i;
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The pair
        // uses two units of the count, hence the extra ++i.
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        // For example, U+00E9 becomes C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }
};

std::string error_code(std::uint8_t e) {
  switch (e) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return "#DATA!";
  }
}

// Unpacks a number squeezed into 32 bits. Bit 1 selects a signed 30-bit integer over the upper
// bits of a double, and bit 0 asks for division by 100. 0xC0E7 has both set: 49383 >> 2 is 12345,
// giving 123.45. 0x3FF00000 has neither and gives 1.0.
double rk_value(std::uint32_t rk) {
  double v;
  if (rk & 2) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    // The two flag bits are masked off so that they don't become part of the value.
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
    std::memcpy(&v, &bits, 8);
  }
  return (rk & 1) ? v / 100 : v;
}

class XlsbReader : public WorkbookReader {
 public:
  Result<void> load(const std::string& path) {
    if (auto r = zip_.open(path); !r) return r;
    if (!zip_.has("xl/workbook.bin")) return fail("Zip error: the package has no xl/workbook.bin");
    auto rels = read_relationships(zip_, "xl/_rels/workbook.bin.rels", "xl/");
    if (!rels) return std::unexpected(rels.error());
    auto wb = zip_.read("xl/workbook.bin");
    if (!wb) return std::unexpected(wb.error());
    Records recs(*wb);
    unsigned type;
    std::string_view body;
    std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
    while (recs.next(type, body)) {
      if (type == 153) {  // BrtWbProp: bit 0 of its flags is the 1904 date system
        Cursor c{body};
        // The && makes sure ok is tested after the read; a record too short for its flags leaves
        // the offset at 0.
        date_offset_ = (c.u32() & 1) && c.ok ? kDate1904Offset : 0;
        continue;
      }
      if (type != 156) continue;  // BrtBundleSh
      Cursor c{body};
      // Two four-byte fields come before the strings and are skipped. The relationship id is
      // stored ahead of the name, the reverse of the pair built below.
      c.u32();
      c.u32();
      std::string rid = c.wide();
      std::string name = c.wide();
      if (!c.ok) return fail("Xlsb error: bad sheet record");
      sheets.emplace_back(std::move(name), std::move(rid));
    }
    sheets_ = PackageSheets(sheets, *rels);
    return {};
  }
  const std::vector<std::string>& sheet_names() const override { return sheets_.names(); }

  Result<SheetData> read_sheet(const std::string& name) override {
    Prepared p;
    if (auto r = prepare(name, p); !r) return std::unexpected(r.error());
    SheetData data;
    SheetDataSink sink(data);
    if (auto r = parse_cells(p, sink); !r) return std::unexpected(r.error());
    data.finish();
    return data;
  }

  // Strings and styles are prepared once and shared by both callbacks. Each parse_cells call
  // starts with fresh state at the beginning of the part, so it can be repeated.
  Result<void> stream_sheet(const std::string& name, const std::function<void(std::uint64_t)>& height,
                            const RowFn& row) override {
    Prepared p;
    if (auto r = prepare(name, p); !r) return r;
    return stream_in_two_passes([&](CellSink& sink) { return parse_cells(p, sink); },
                                nullptr,
                                [&]() -> Result<SheetData> {
                                  SheetData data;
                                  SheetDataSink sink(data);
                                  if (auto r = parse_cells(p, sink); !r) return std::unexpected(r.error());
                                  data.finish();
                                  return data;
                                },
                                height, row);
  }

 private:
  // What parse_cells needs for one sheet; it is rebuilt for each request and not kept in the
  // reader.
  struct Prepared {
    std::string part;
    std::vector<std::string> sst;
    DateStyles dates;
  };

  Result<void> prepare(const std::string& name, Prepared& p) {
    auto part = sheets_.part_of(zip_, name);
    if (!part) return std::unexpected(part.error());
    p.part = *part;
    unsigned type;
    std::string_view body;
    if (auto sst_part = sheets_.shared_strings_part(zip_); !sst_part.empty()) {
      auto d = zip_.read(sst_part);
      if (!d) return std::unexpected(d.error());
      Records recs(*d);
      while (recs.next(type, body)) {
        if (type != 19) continue;  // BrtSSTItem
        Cursor c{body};
        c.u8();
        // An unreadable item still takes its place as an empty string, because cells refer to
        // strings by position.
        p.sst.push_back(c.wide());
      }
    }
    if (auto styles_part = sheets_.styles_part(zip_); !styles_part.empty()) {
      auto d = zip_.read(styles_part);
      if (!d) return std::unexpected(d.error());
      Records recs(*d);
      // Set between records 617 and 618. Type 47 records outside that span must not be added, or
      // the style numbers stored in cells would point at the wrong entries.
      bool in_xfs = false;
      while (recs.next(type, body)) {
        Cursor c{body};
        if (type == 44) {  // BrtFmt
          unsigned id = c.u16();
          p.dates.add_format(id, is_date_format_code(c.wide()));
        } else if (type == 617) {
          in_xfs = true;
        } else if (type == 618) {
          in_xfs = false;
        } else if (type == 47 && in_xfs) {  // BrtXF
          // The first field is skipped; the second is the number format id, matching the ids given
          // to add_format.
          c.u16();
          p.dates.add_style(c.u16());
        }
      }
      p.dates.finish();
    }
    return {};
  }

  // The sheet part's records as they inflate; only an unfinished record is held between chunks.
  Result<void> parse_cells(const Prepared& p, CellSink& sink) {
    std::string pending;
    std::uint32_t row = 0, last_col = 0;
    auto on_record = [&](unsigned type, std::string_view body) -> Result<void> {
      Cursor c{body};
      if (type == 0) {  // BrtRowHdr
        row = c.u32() + 1;
        // A short-form cell that opens a row therefore lands in column 1.
        last_col = 0;
        return {};
      }
      if (type < 1 || type > 18) return {};
      // Types 12 to 18 are the short forms of 1 to 7: no column, the next one after the last cell.
      bool short_form = type >= 12;
      std::uint32_t col = short_form ? last_col + 1 : c.u32() + 1;
      // Updated before the value is looked at, so blank or dropped cells still move the column on.
      // After a cell stored with column 4, which becomes 5, a short form gets 6.
      last_col = col;
      // Only the low 24 bits hold the style number.
      std::uint32_t style = c.u32() & 0xFFFFFF;
      if (short_form) type = type == 12 ? 1 : type == 13 ? 2 : type == 14 ? 3 : type == 15 ? 4 : type == 16 ? 5 : type == 17 ? 6 : 7;
      using K = WbCell::Kind;
      WbCell cell;
      switch (type) {
        case 2: {
          double v = rk_value(c.u32());
          cell.kind = p.dates.is_date(style) ? K::DateTime : K::Float;
          // Only dates are shifted to the 1900 system; plain numbers must stay as stored.
          cell.number = cell.kind == K::DateTime ? v + date_offset_ : v;
          break;
        }
        // Types 8 to 11 hold their value in the same place as 6, 5, 4 and 3, so they share the
        // cases; the rest of their body is left unread.
        case 5:
        case 9: {
          double v = c.f64();
          cell.kind = p.dates.is_date(style) ? K::DateTime : K::Float;
          cell.number = cell.kind == K::DateTime ? v + date_offset_ : v;
          break;
        }
        case 3:
        case 11: cell.kind = K::Error, cell.text = error_code(c.u8()); break;
        case 4:
        case 10: cell.kind = K::Bool, cell.number = c.u8() ? 1 : 0; break;
        case 6:
        case 8: cell.kind = K::Text, cell.text = c.wide(); break;
        case 7: {
          std::uint32_t idx = c.u32();
          // An index beyond the table is not an error: the cell keeps its default kind, as it does
          // for type 1.
          if (idx < p.sst.size()) cell.kind = K::Text, cell.text = p.sst[idx];
          break;
        }
        default: break;
      }
      // One test covers the column, style and value reads above, before anything reaches the sink.
      if (!c.ok) return fail("Xlsb error: truncated cell record");
      if (cell.kind == K::Text && cell.text.empty()) return {};
      if (auto e = sink.cell(row, col, std::move(cell)); !e.empty()) return fail(e);
      return {};
    };
    auto r = zip_.stream(p.part, [&](const char* data, std::size_t n) -> Result<void> {
      pending.append(data, n);
      std::size_t used = 0;
      for (;;) {
        std::size_t size = 0;
        unsigned type = 0;
        auto head = record_head(std::string_view(pending).substr(used), type, size);
        // Stops at an unfinished record, which waits in pending for the next chunk. The
        // subtraction can't underflow, as head never exceeds the bytes left.
        if (head == 0 || size > pending.size() - used - head) break;
        if (auto e = on_record(type, std::string_view(pending).substr(used + head, size)); !e) return e;
        used += head + size;
      }
      // Done once per chunk rather than per record, which saves moving the remainder each time. It
      // also ends the life of the body views, so on_record must not keep them.
      pending.erase(0, used);
      return {};
    });
    return r;
  }

  ZipReader zip_;
  PackageSheets sheets_;
  // Stays 0 unless load finds the 1904 flag; added to date cells only.
  double date_offset_ = 0;
};

}  // namespace

Result<std::unique_ptr<WorkbookReader>> open_xlsb(const std::string& path) {
  auto r = std::make_unique<XlsbReader>();
  // Fails here if the package or its workbook part can't be read, so a returned reader already has
  // its sheet list.
  if (auto l = r->load(path); !l) return std::unexpected(l.error());
  return std::unique_ptr<WorkbookReader>(std::move(r));
}

}  // namespace varnok::sheets
