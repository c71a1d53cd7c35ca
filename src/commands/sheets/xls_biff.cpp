/*
 * Turns the bytes of a binary Excel workbook, either a compound file or a bare BIFF stream, into
 * sheet names and typed cells handed to a visitor. A compound file goes through Container, which
 * joins the sector chains and finds the workbook stream; Reader then walks the records of that
 * stream, or of the bare one. The globals come first, because the formats, code page, date system
 * and shared strings in them decide how later cell records are read. Failures come back as a
 * message and an empty string means success, though names and cells visited before a failure have
 * already been handed out.
 */
#include "commands/sheets/xls_biff.hpp"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "core/utf8.hpp"

namespace varnok::sheets {

// Named rather than anonymous: the unity build puts this file beside other readers with helpers of their own.
namespace xls_biff_detail {

// Ends a chain in the FAT and the mini FAT alike; the chain walks test for it before they use an
// id as an index.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
// Counts from zero, so column 16383 is the last that emit lets through.
constexpr std::uint32_t kMaxSheetCol = 16384;

// Low byte first, whatever the machine's own order: the bytes 34 12 give 0x1234. The caller must
// have checked that both bytes are there.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
// The bits are copied rather than read through a cast pointer, which would break the aliasing
// rules and could hit an unaligned address.
double f64(const unsigned char* p) {
  std::uint64_t bits = std::uint64_t{u32(p)} | std::uint64_t{u32(p + 4)} << 32;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

const std::string kDamaged = "Xls error: the file is damaged: its container cannot be read";
const std::string kProtected = "Xls error: the workbook is protected by a password";

// UTF-16 code units to UTF-8; a lone surrogate becomes U+FFFD.
class Utf16 {
 public:
  explicit Utf16(std::string& out) : out_(out) {}
  // A high surrogate is held back until the next unit shows whether a low one follows. D83D then
  // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as one character.
  void unit(std::uint16_t u) {
    if (high_ && u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out_, 0x10000 + ((std::uint32_t{high_} - 0xD800) << 10) + (u - 0xDC00));
      high_ = 0;
      return;
    }
    flush();
    if (u >= 0xD800 && u <= 0xDBFF)
      high_ = u;
    else
      append_utf8(out_, u >= 0xDC00 && u <= 0xDFFF ? 0xFFFD : u);
  }
  // Must be called after the last unit, or a high surrogate at the very end would be lost.
  void flush() {
    if (high_) append_utf8(out_, 0xFFFD), high_ = 0;
  }

 private:
  std::string& out_;
  std::uint16_t high_ = 0;
};

// ---- the compound file (OLE2) container ----

class Container {
 public:
  explicit Container(std::string_view file) : file_(file) {}

  // The named stream (ASCII names, any case), or an error line; `found` false when there is none.
  std::string open() {
    // Loads the FAT and the directory that find works on, so this must succeed before find is
    // called. The header reads below reach up to 0x4C + 4 * 109 = 512 bytes.
    if (file_.size() < 512) return kDamaged;
    const auto* h = bytes_of(file_);
    shift_ = u16(h + 0x1E);
    // Sectors are 512 or 4096 bytes. The mini sector shift must be 6 because stream works with a
    // fixed 64 bytes.
    if ((shift_ != 9 && shift_ != 12) || u16(h + 0x20) != 6) return kDamaged;
    sector_ = std::size_t{1} << shift_;
    // Rounded up, so a cut last sector counts: 1300 bytes make 3 sectors of 512. The number bounds
    // the FAT's stated size and the DIFAT walk, so a wild header cannot ask for a huge list.
    const std::size_t sectors = (file_.size() + sector_ - 1) / sector_;
    // The FAT's sectors: 109 in the header, the rest in a chain of DIFAT sectors.
    const std::uint32_t fat_sectors = u32(h + 0x2C);
    if (fat_sectors > sectors) return kDamaged;
    std::vector<std::uint32_t> fat_at;
    for (std::size_t i = 0; i < 109 && fat_at.size() < fat_sectors; ++i) fat_at.push_back(u32(h + 0x4C + 4 * i));
    std::uint32_t difat = u32(h + 0x44);
    // A DIFAT sector of 512 bytes gives 127 entries, and its last four bytes name the next one.
    // The hop limit ends a chain that loops.
    for (std::size_t hops = 0; fat_at.size() < fat_sectors; ++hops) {
      const auto s = sector(difat);
      if (s.size() < sector_ || hops > sectors) return kDamaged;
      const auto* p = bytes_of(s);
      for (std::size_t i = 0; i + 1 < sector_ / 4 && fat_at.size() < fat_sectors; ++i) fat_at.push_back(u32(p + 4 * i));
      difat = u32(p + sector_ - 4);
    }
    fat_.reserve(fat_at.size() * (sector_ / 4));
    // Joined in listed order, so that fat_[n] is the sector that follows sector n. A short FAT
    // sector is refused because the entries after it would stand at wrong numbers.
    for (auto at : fat_at) {
      const auto s = sector(at);
      if (s.size() < sector_) return kDamaged;
      for (std::size_t i = 0; i < sector_ / 4; ++i) fat_.push_back(u32(bytes_of(s) + 4 * i));
    }
    if (!chain(u32(h + 0x30), dir_)) return kDamaged;
    mini_cutoff_ = u32(h + 0x38);
    minifat_start_ = u32(h + 0x3C);
    return {};
  }

  // The first stream among `names` (tried in order), none when none is there. The view lives as long as this.
  std::optional<std::string_view> find(std::initializer_list<std::string_view> names, std::string& error) {
    // Names are the outer loop, so an earlier name wins wherever its entry stands in the
    // directory. No match and a damaged stream both return none; only the second sets `error`.
    for (auto want : names) {
      for (std::size_t at = 0; at + 128 <= dir_.size(); at += 128) {
        const auto* e = bytes_of(dir_) + at;
        const std::uint16_t name_bytes = u16(e + 0x40);
        const std::uint8_t type = e[0x42];
        // Type 2 is a stream. The stated length is in bytes of UTF-16 with the closing zero, so
        // "Book" needs (10 - 2) / 2 = 4. Lengths below 2 are turned away before the subtraction
        // could wrap.
        if (type != 2 || name_bytes < 2 || name_bytes > 64 || std::size_t{name_bytes - 2u} / 2 != want.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < want.size() && same; ++i) {
          const std::uint16_t c = u16(e + 2 * i);
          same = c < 128 && std::tolower(c) == std::tolower(static_cast<unsigned char>(want[i]));
        }
        if (!same) continue;
        std::string_view data;
        if (!stream(u32(e + 0x74), u32(e + 0x78), data)) {
          error = kDamaged;
          return std::nullopt;
        }
        return data;
      }
    }
    return std::nullopt;
  }

 private:
  std::string_view sector(std::uint32_t id) const {
    // The header fills the place before sector 0, so sector 2 of 512 bytes starts at 1536. The
    // file's last sector may come back short, and callers that need a whole one check its size.
    const std::size_t at = (std::size_t{id} + 1) * sector_;
    if (id >= 0xFFFFFFFA || at >= file_.size()) return {};
    return file_.substr(at, sector_);
  }

  // The bytes of a chain of sectors; false on a chain that leaves the file or loops.
  bool chain(std::uint32_t id, std::string& out, std::size_t want = SIZE_MAX) const {
    // Appends whole sectors, so `out` may pass `want` by less than a sector, or stay below it when
    // the chain ends early; true says just that no link was bad. A chain without a loop visits a
    // FAT entry at most once, hence the hop limit.
    for (std::size_t hops = 0; id != kEndOfChain && out.size() < want; ++hops) {
      if (id >= fat_.size() || hops > fat_.size()) return false;
      const auto s = sector(id);
      if (s.empty()) return false;
      out.append(s);
      id = fat_[id];
    }
    return true;
  }

  // Large streams lie in ordinary sectors and are viewed in place or copied together; those below
  // the cutoff are copied from 64-byte pieces of the ministream.
  bool stream(std::uint32_t start, std::uint32_t size, std::string_view& view) {
    // A deque does not move its elements when it grows at the end, so views into streams found
    // earlier stay valid.
    std::string& out = owned_.emplace_back();
    if (size >= mini_cutoff_) {
      // Keeps a false size from reserving more memory than the file could fill.
      if (size > file_.size()) return false;
      // Writers lay a stream's sectors out in a row: then it is read where it lies.
      std::size_t id = start, run = 1;
      while (run * sector_ < size && id < fat_.size() && fat_[id] == id + 1) ++id, ++run;
      // Tests the bytes needed rather than whole sectors, since the file may end inside the last
      // one. A 5000-byte stream needs a run of 10 sectors of 512, as 9 * 512 = 4608 falls short.
      const std::size_t first = (std::size_t{start} + 1) * sector_;
      if (start < fat_.size() && run * sector_ >= size && first + size <= file_.size()) {
        view = file_.substr(first, size);
        return true;
      }
      out.reserve(size + sector_);
      if (!chain(start, out, size)) return false;
      // A chain that ended early leaves a shorter stream, which is accepted here; the mini route
      // below insists on the full size.
      if (out.size() > size) out.resize(size);
      view = out;
      return true;
    }
    // Loaded at the first small stream and kept. The first directory entry is the root, whose
    // start field leads to the ministream. After a failed load minifat_ stays empty, so later
    // small streams that hold bytes fail in the loop below.
    if (!mini_loaded_) {
      mini_loaded_ = true;
      if (dir_.size() < 128) return false;
      std::string minifat;
      if (!chain(minifat_start_, minifat) || !chain(u32(bytes_of(dir_) + 0x74), ministream_)) return false;
      for (std::size_t i = 0; i + 4 <= minifat.size(); i += 4) minifat_.push_back(u32(bytes_of(minifat) + i));
    }
    // Mini sector n starts at n * 64, with no header before it. A 150-byte stream takes 3 pieces,
    // 192 bytes, and is then cut to 150.
    for (std::size_t hops = 0; start != kEndOfChain && out.size() < size; ++hops) {
      const std::size_t at = std::size_t{start} * 64;
      if (start >= minifat_.size() || hops > minifat_.size() || at + 64 > ministream_.size()) return false;
      out.append(ministream_, at, 64);
      start = minifat_[start];
    }
    if (out.size() < size) return false;
    out.resize(size);
    view = out;
    return true;
  }

  std::string_view file_;
  unsigned shift_ = 9;
  std::size_t sector_ = 512;
  std::vector<std::uint32_t> fat_, minifat_;
  std::string dir_, ministream_;
  std::deque<std::string> owned_;  // streams that had to be put together, where the views point
  std::uint32_t mini_cutoff_ = 4096, minifat_start_ = kEndOfChain;
  bool mini_loaded_ = false;
};

// ---- records ----

struct Record {
  std::uint16_t type = 0;
  std::string_view data;
};

// A cursor over records laid end to end: two bytes of type, two of length, then the data. It holds
// just a view and a position, so a copy can look ahead without moving the original.
class Records {
 public:
  explicit Records(std::string_view s, std::size_t at = 0) : s_(s), at_(at) {}
  bool next(Record& r) {
    if (at_ + 4 > s_.size()) return false;
    const auto* p = bytes_of(s_) + at_;
    const std::size_t len = u16(p + 2);
    if (at_ + 4 + len > s_.size()) return false;  // a cut record ends the stream
    r.type = u16(p);
    r.data = s_.substr(at_ + 4, len);
    at_ += 4 + len;
    return true;
  }
  // The CONTINUE records that follow, as parts after `first`.
  std::vector<std::string_view> with_continues(std::string_view first) {
    // The position moves on after a CONTINUE has been seen, so the first other record is still
    // there for next. The parts stay separate because Parts::unicode has to know where they join.
    std::vector<std::string_view> parts{first};
    for (;;) {
      Records peek = *this;
      Record r;
      if (!peek.next(r) || r.type != 0x003C) break;
      parts.push_back(r.data);
      *this = peek;
    }
    return parts;
  }

 private:
  std::string_view s_;
  std::size_t at_;
};

// Reads across a record and its CONTINUE parts.
class Parts {
 public:
  // Keeps a reference, so the list must outlive this object; callers therefore give the vector a
  // name.
  explicit Parts(const std::vector<std::string_view>& parts) : parts_(parts) {}
  bool part_done() const { return part_ >= parts_.size() || at_ >= parts_[part_].size(); }
  bool next_part() {
    if (part_ + 1 >= parts_.size()) return false;
    ++part_, at_ = 0;
    return true;
  }
  bool byte(std::uint8_t& b) {
    // A loop, so that empty parts are passed over.
    while (part_done())
      if (!next_part()) return false;
    b = static_cast<std::uint8_t>(parts_[part_][at_++]);
    return true;
  }
  // Goes through byte, so a value split between two parts still comes out whole.
  bool u16v(std::uint16_t& v) {
    std::uint8_t a, b;
    if (!byte(a) || !byte(b)) return false;
    v = static_cast<std::uint16_t>(a | b << 8);
    return true;
  }
  bool u32v(std::uint32_t& v) {
    std::uint16_t a, b;
    if (!u16v(a) || !u16v(b)) return false;
    v = a | std::uint32_t{b} << 16;
    return true;
  }
  // Expects no flag byte where parts join, unlike the characters in unicode.
  bool skip(std::uint64_t n) {
    while (n > 0) {
      while (part_done())
        if (!next_part()) return false;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, parts_[part_].size() - at_));
      at_ += take, n -= take;
    }
    return true;
  }

  // A BIFF8 string: its length (one or two bytes), flags, then characters that may go on in the next part,
  // which then starts with a flag byte of its own.
  bool unicode(bool short_length, std::string& out) {
    out.clear();
    std::uint16_t count = 0;
    std::uint8_t flags = 0;
    if (short_length) {
      std::uint8_t c;
      if (!byte(c)) return false;
      count = c;
    } else if (!u16v(count)) {
      return false;
    }
    if (!byte(flags)) return false;
    std::uint16_t runs = 0;
    std::uint32_t ext = 0;
    // These sizes stand before the characters but their data comes after, and the final skip
    // passes over it so that the next string starts in the right place. Two runs and no extension
    // make 2 * 4 = 8 bytes.
    if ((flags & 0x08) && !u16v(runs)) return false;
    if ((flags & 0x04) && !u32v(ext)) return false;
    bool wide = flags & 0x01;
    Utf16 text(out);
    for (std::uint16_t i = 0; i < count; ++i) {
      // Asked before a character is read, or byte would cross the joint and take the flag byte for
      // text. The width may change here, while the run and extension sizes from the start still
      // hold.
      if (part_done()) {
        if (!next_part() || !byte(flags)) return false;
        wide = flags & 0x01;
      }
      std::uint16_t unit = 0;
      if (wide) {
        if (!u16v(unit)) return false;
      } else {
        std::uint8_t b;
        if (!byte(b)) return false;
        unit = b;
      }
      text.unit(unit);
    }
    text.flush();
    return skip(std::uint64_t{runs} * 4 + ext);
  }

 private:
  const std::vector<std::string_view>& parts_;
  std::size_t part_ = 0, at_ = 0;
};

// Byte strings of BIFF2-5 in the workbook's code page.
class CodePage {
 public:
  // Owns the iconv handle, so an object must not be copied: both would close the same one.
  ~CodePage() { close(); }
  // Page 1251 takes the default case and becomes "CP1251". A page that iconv does not know is read
  // as CP1252.
  void set(std::uint16_t page) {
    close();
    std::string name;
    switch (page) {
      case 367: name = "ASCII"; break;
      case 1200: name = "UTF-16LE"; break;
      case 10000:
      case 32768: name = "MACINTOSH"; break;
      case 32769: name = "CP1252"; break;
      case 65001: name = "UTF-8"; break;
      default: name = "CP" + std::to_string(page);
    }
    cd_ = iconv_open("UTF-8", name.c_str());
    if (cd_ == reinterpret_cast<iconv_t>(-1)) cd_ = iconv_open("UTF-8", "CP1252");
  }
  std::string decode(std::string_view in) {
    // CP1252 stands in until a page is set. If iconv lacks even that, each byte is taken as the
    // code point of the same number.
    if (cd_ == reinterpret_cast<iconv_t>(-1)) set(1252);
    std::string out;
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      for (unsigned char c : in) append_utf8(out, c);
      return out;
    }
    // Clears the shift state that an earlier string may have left.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char buf[1024];
    while (left > 0) {
      char* dst = buf;
      std::size_t room = sizeof buf;
      const std::size_t rc = iconv(cd_, &src, &left, &dst, &room);
      out.append(buf, static_cast<std::size_t>(dst - buf));
      // E2BIG means that buf is full, and the loop goes on with the rest. Other failures, a
      // sequence cut at the end included, use up one byte, which also makes sure that the loop
      // ends.
      if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
        append_utf8(out, 0xFFFD);  // a byte the code page does not define
        ++src, --left;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      }
    }
    return out;
  }

 private:
  void close() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    cd_ = reinterpret_cast<iconv_t>(-1);
  }
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

// Whether a number format shows a date or a time: d, m, y, h or s outside quoted text, escapes, fill and
// padding characters and [..] sections (colours, locales, conditions), though [h], [mm] and [ss] are times.
bool is_date_format(std::string_view code) {
  int date_chars = 0, digit_chars = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const auto end = code.find('"', i + 1);
      // An unclosed quote or bracket ends the scan, and the counts so far decide.
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      // Steps over the character that belongs to the mark: the d in "0_d" is padding and is not
      // counted.
      ++i;
    } else if (c == '[') {
      const auto end = code.find(']', i + 1);
      if (end == std::string_view::npos) break;
      const auto inner = code.substr(i + 1, end - i - 1);
      // "[hh]" adds one however many letters it has, and "[Red]" adds nothing.
      if (!inner.empty() && inner.find_first_not_of("hHmMsS") == std::string_view::npos) ++date_chars;
      i = end;
    } else if (c == ';') {
      break;  // the first section decides
    } else {
      switch (c) {
        case 'd': case 'D': case 'm': case 'M': case 'y': case 'Y': case 'h': case 'H': case 's': case 'S':
          ++date_chars;
          break;
        case '0': case '#': case '?': ++digit_chars; break;
        default: break;
      }
    }
  }
  // Mixed codes go by the larger count, and a tie is a date: "mm:ss.0" has 4 against 1, "ss.00"
  // has 2 against 2, "0.00" has 0 against 3.
  return date_chars > 0 && date_chars >= digit_chars;
}

// For formats that a file uses by index without giving a code. Both ends of a range belong to it:
// 14 and 22 are dates, 23 is not.
bool builtin_date_format(std::uint16_t index) {
  return (index >= 14 && index <= 22) || (index >= 45 && index <= 47) || (index >= 27 && index <= 36) ||
         (index >= 50 && index <= 58);
}

const char* error_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    default: return "#N/A";
  }
}

// Bit 1 marks a 30-bit integer, otherwise the upper 30 bits are the top of a double; bit 0 asks
// for a division by 100. 0x134B has both bits set, and 0x134B >> 2 is 1234, so the value is 12.34.
double rk_value(std::uint32_t rk) {
  double v;
  if (rk & 0x02) {
    // Made signed before the shift to keep the sign: 0xFFFFFFFE gives -1.
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    // The flag bits are masked off and the lower half is zero, so 0x3FF00000 gives 1.0.
    const std::uint64_t bits = std::uint64_t{rk & 0xFFFFFFFCu} << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & 0x01) ? v / 100 : v;
}

// The state of one read: the workbook's globals, then the cells of the sheet in hand.
class Reader {
 public:
  // One object serves one read, since strings, formats and a waiting formula are not cleared
  // between runs. The visitor is held by reference and must outlive it.
  explicit Reader(const XlsVisitor& visit) : visit_(visit) {}

  std::string run(std::string_view stream, std::optional<std::size_t> wanted) {
    Records recs(stream);
    Record bof;
    if (!recs.next(bof) || !start(bof)) return "Xls error: the workbook stream does not start as a workbook";
    if (version_ < 8) codepage_.set(1252);  // until a CODEPAGE record says otherwise
    // Substream type 0x0100 sends a BIFF4 file with several sheets this way too, though its
    // version is below 5.
    if (version_ >= 5 || substream_ == 0x0100) return run_workbook(stream, recs, wanted);
    // BIFF2-4: one sheet in a bare stream, its formats and cells together.
    visit_.sheet("Sheet1");
    // Here it matters just whether `wanted` is set, not its value, as there is one sheet.
    return wanted ? read_sheet(recs, substream_ == 0x0020) : scan_for_password(recs);
  }

 private:
  // `at` is the offset of the sheet's BOF record in the workbook stream. Chart sheets stay in the
  // list, so that `wanted` counts the same sheets that the visitor was told of.
  struct SheetEntry {
    std::string name;
    std::size_t at = 0;
    bool chart = false;
  };

  // The BOF record: the BIFF version and what the substream holds.
  bool start(const Record& bof) {
    // Record types tell versions 2 to 4 apart, while 0x0809 serves both later ones and needs the
    // first data word.
    if (bof.data.size() < 4) return false;
    const auto* p = bytes_of(bof.data);
    switch (bof.type) {
      case 0x0009: version_ = 2; break;
      case 0x0209: version_ = 3; break;
      case 0x0409: version_ = 4; break;
      case 0x0809: version_ = u16(p) >= 0x0600 ? 8 : 5; break;
      default: return false;
    }
    substream_ = u16(p + 2);
    return true;
  }

  // Listing the sheet of a bare stream looks for a password as well, so protection shows before a
  // cell is asked for.
  std::string scan_for_password(Records& recs) {
    Record r;
    while (recs.next(r) && r.type != 0x000A)
      if (r.type == 0x002F) return kProtected;
    return {};
  }

  std::string run_workbook(std::string_view stream, Records& recs, std::optional<std::size_t> wanted) {
    std::vector<SheetEntry> sheets;
    std::vector<std::string_view> sst_parts;  // read only for a sheet
    Record r;
    bool ended = false;
    while (!ended && recs.next(r)) {
      const auto* p = bytes_of(r.data);
      const std::size_t n = r.data.size();
      switch (r.type) {
        case 0x000A: ended = true; break;
        // Returned before a name is handed out, so a protected workbook reports no sheets.
        case 0x002F: return kProtected;
        case 0x0085: {  // BOUNDSHEET
          // An entry dropped here, such as a module or one whose name cannot be read, takes no
          // place in the numbering that `wanted` uses.
          if (n < 7) break;
          SheetEntry e;
          e.at = u32(p);
          const std::uint8_t type = p[5];
          if (type == 6) break;  // a Visual Basic module holds no cells
          e.chart = type == 2;
          if (version_ == 8) {
            std::vector<std::string_view> one{r.data.substr(6)};
            Parts s(one);
            if (!s.unicode(true, e.name)) break;
          } else {
            const std::size_t len = p[6];
            // The stated length is cut to the bytes at hand. Decoding happens at once, so a
            // CODEPAGE record counts for the names that come after it.
            e.name = codepage_.decode(r.data.substr(7, std::min(len, n - 7)));
          }
          sheets.push_back(std::move(e));
          break;
        }
        case 0x008F: {  // BUNDLESHEET of a BIFF4 workbook
          if (n < 7) break;
          SheetEntry e;
          e.at = u32(p);
          const std::size_t len = p[6];
          e.name = codepage_.decode(r.data.substr(7, std::min(len, n - 7)));
          sheets.push_back(std::move(e));
          break;
        }
        case 0x00FC: sst_parts = recs.with_continues(r.data); break;
        default: global(r);
      }
    }
    for (const auto& s : sheets) visit_.sheet(s.name);
    if (!wanted) return {};
    if (*wanted >= sheets.size()) return "Xls error: the workbook has no sheet " + std::to_string(*wanted + 1);
    const auto& s = sheets[*wanted];
    if (s.at >= stream.size()) return "Xls error: the sheet '" + s.name + "' lies outside the file";
    Records sheet(stream, s.at);
    Record bof;
    // The low byte is the same in the BOF types that start knows, 0x0009 as well as 0x0809.
    if (!sheet.next(bof) || (bof.type & 0xFF) != 0x09 || bof.data.size() < 4)
      return "Xls error: the sheet '" + s.name + "' does not start where the workbook says";
    // The sheet's entry or its own BOF can mark a chart. The shared strings are then left unread,
    // as read_sheet hands out no cells of a chart.
    const bool chart = s.chart || u16(bytes_of(bof.data) + 2) == 0x0020;
    if (!chart && !sst_parts.empty()) read_sst(sst_parts);
    if (version_ < 5) {
      start(bof);  // each sheet of a BIFF4 workbook has its own formats
      // XF records are found by their place in the list, so leftovers from the globals would shift
      // the sheet's own. The remembered date answers belong to the old codes and must go with
      // them.
      formats_.clear(), xf_format_.clear(), date_of_format_.clear(), format_count_ = 0;
    }
    return read_sheet(sheet, chart);
  }

  // Records of the globals that any version may hold before its cells.
  void global(const Record& r) {
    // Also gets a sheet's records that are no cells, which is how a BIFF2-4 sheet brings its own
    // formats.
    const auto* p = bytes_of(r.data);
    const std::size_t n = r.data.size();
    switch (r.type) {
      case 0x0042:  // CODEPAGE
        if (n >= 2 && version_ < 8) codepage_.set(u16(p));
        break;
      case 0x0022:  // DATEMODE
        if (n >= 2) date1904_ = u16(p) == 1;
        break;
      case 0x001E:    // FORMAT, BIFF2-3: numbered in order
      case 0x041E: {  // FORMAT, BIFF4-8
        // The running number is the index in BIFF2-4. BIFF5 and BIFF8 state an index in the
        // record, which replaces it.
        std::uint16_t index = static_cast<std::uint16_t>(format_count_++);
        std::string code;
        if (version_ == 8) {
          if (n < 2) break;
          index = u16(p);
          std::vector<std::string_view> one{r.data.substr(2)};
          Parts s(one);
          if (!s.unicode(false, code)) break;
        } else {
          std::size_t at = version_ >= 4 ? 2 : 0;
          if (version_ == 5) index = n >= 2 ? u16(p) : index;
          if (n <= at) break;
          const std::size_t len = p[at];
          code = codepage_.decode(r.data.substr(at + 1, std::min(len, n - at - 1)));
        }
        formats_[index] = std::move(code);
        break;
      }
      case 0x00E0:  // XF, BIFF5-8
        // A cell names an XF by its place in this list; what is kept is the XF's number format.
        if (n >= 4) xf_format_.push_back(u16(p + 2));
        break;
      case 0x0243:  // XF, BIFF3
      case 0x0443:  // XF, BIFF4
        if (n >= 2) xf_format_.push_back(p[1]);
        break;
      default: break;
    }
  }

  void read_sst(const std::vector<std::string_view>& parts) {
    Parts s(parts);
    std::uint32_t total = 0, unique = 0;
    if (!s.u32v(total) || !s.u32v(unique)) return;
    std::size_t bytes = 0;
    for (auto p : parts) bytes += p.size();
    // A string takes at least 3 bytes, two of length and one of flags, so the data's size limits
    // what a false count can reserve.
    sst_.reserve(std::min<std::size_t>(unique, bytes / 3));
    std::string text;
    // Stops at the first string that cannot be read, since the start of the next is then unknown.
    // Cells that point past the strings read are left out.
    for (std::uint32_t i = 0; i < unique && s.unicode(false, text); ++i) sst_.push_back(text);
  }

  bool is_date_xf(std::uint16_t xf) {
    if (xf >= xf_format_.size()) return false;
    return is_date_fmt(xf_format_[xf]);
  }
  bool is_date_fmt(std::uint16_t format) {
    // The answer is kept because number cells ask again and again. A FORMAT record that came after
    // the first question would not change it, so formats have to precede the cells.
    auto hit = date_of_format_.find(format);
    if (hit != date_of_format_.end()) return hit->second;
    auto code = formats_.find(format);
    // The file's own code goes before the built-in list. BIFF2-4 number their formats in order, so
    // index 14 says nothing about dates there.
    const bool date = code != formats_.end() ? is_date_format(code->second)
                                             : version_ >= 5 && builtin_date_format(format);
    date_of_format_.emplace(format, date);
    return date;
  }

  // The file counts rows and columns from zero and the visitor gets them from one: 0 and 2 become
  // 1 and 3. The same cell_ is filled again each time, so its content lasts until the next call.
  void emit(std::uint16_t row, std::uint16_t col, char kind, double number, std::string text = {}) {
    if (col >= kMaxSheetCol) return;
    cell_.row = std::uint32_t{row} + 1, cell_.col = std::uint32_t{col} + 1;
    cell_.kind = kind, cell_.number = number, cell_.text = std::move(text);
    visit_.cell(cell_);
  }
  void number(std::uint16_t row, std::uint16_t col, bool date, double v) {
    // The 1904 date system starts 1462 days after the 1900 one, so its day 0 becomes 1462, the
    // first of January 1904. Plain numbers are not moved.
    if (date) emit(row, col, 'D', date1904_ ? v + 1462 : v);
    else emit(row, col, 'N', v);
  }

  // A FORMULA record's cached result, `at` bytes in; a text result waits for the STRING record.
  void formula(std::uint16_t row, std::uint16_t col, bool date, std::string_view data, std::size_t at) {
    pending_ = false;
    if (data.size() < at + 8) return;
    const auto* v = bytes_of(data) + at;
    // As a double, a top word of 0xFFFF would be no number, which frees that pattern to say that
    // the first byte names another kind of result.
    if (u16(v + 6) != 0xFFFF) return number(row, col, date, f64(v));
    switch (v[0]) {
      case 0: pending_ = true, pending_row_ = row, pending_col_ = col; break;
      case 1: emit(row, col, 'B', v[2] ? 1 : 0); break;
      case 2: emit(row, col, 'E', 0, error_text(v[2])); break;
      // An empty text has no STRING record to wait for, so the cell goes out at once.
      case 3: emit(row, col, 'T', 0); break;
      default: break;
    }
  }

  // A length beyond the record is cut to what is there: 10 stated with 4 bytes left gives 4.
  std::string byte_string(std::string_view data, std::size_t at, bool short_length) {
    const auto* p = bytes_of(data);
    const std::size_t head = short_length ? 1 : 2;
    if (data.size() < at + head) return {};
    const std::size_t len = short_length ? p[at] : u16(p + at);
    return codepage_.decode(data.substr(at + head, std::min(len, data.size() - at - head)));
  }

  // The caller has already read the sheet's BOF, so an EOF at depth 0 is the sheet's own. A stream
  // that ends without one still counts as read.
  std::string read_sheet(Records& recs, bool chart) {
    Record r;
    int depth = 0;  // embedded charts are substreams of their own, with cached series values that are no cells
    while (recs.next(r)) {
      if (r.type == 0x0009 || r.type == 0x0209 || r.type == 0x0409 || r.type == 0x0809) {
        ++depth;
        continue;
      }
      if (r.type == 0x000A) {
        if (depth == 0) break;
        --depth;
        continue;
      }
      if (r.type == 0x002F) return kProtected;
      if (depth > 0 || chart) continue;
      if (!cell_record(recs, r)) global(r);
    }
    return {};
  }

  // One cell record; false when the record is no cell.
  bool cell_record(Records& recs, const Record& r) {
    // True also covers a cell record too short to use, which is left out. `row` and `col` are
    // lambdas so that the bytes are read after the size check of each case.
    const auto* p = bytes_of(r.data);
    const std::size_t n = r.data.size();
    const auto row = [&] { return u16(p); };
    const auto col = [&] { return u16(p + 2); };
    // BIFF2 cells carry three attribute bytes where later versions have an XF index.
    const auto biff2_date = [&] { return is_date_fmt(p[5] & 0x3F); };
    if (r.type == 0x0207 || r.type == 0x0007) {  // STRING: the text result of the formula before it
      // With no formula waiting there is no cell for the text, so the record is passed over.
      if (!pending_) return true;
      pending_ = false;
      std::string text;
      if (version_ == 8) {
        const auto parts = recs.with_continues(r.data);
        Parts s(parts);
        if (!s.unicode(false, text)) return true;
      } else {
        text = byte_string(r.data, 0, r.type == 0x0007);
      }
      emit(pending_row_, pending_col_, 'T', 0, std::move(text));
      return true;
    }
    switch (r.type) {
      case 0x0203:  // NUMBER
        if (n >= 14) number(row(), col(), is_date_xf(u16(p + 4)), f64(p + 6));
        break;
      case 0x027E:  // RK
        if (n >= 10) number(row(), col(), is_date_xf(u16(p + 4)), rk_value(u32(p + 6)));
        break;
      case 0x00BD:  // MULRK
        if (n >= 6) {
          const std::uint16_t first = col();
          // Entries are an XF index and an RK value, 6 bytes each, and n - 2 leaves out the two
          // bytes that close the record. With n = 18, i = 1 ends at 16 and fits, while i = 2 would
          // end at 22.
          for (std::size_t i = 0; 4 + 6 * i + 6 <= n - 2; ++i) {
            const auto* e = p + 4 + 6 * i;
            number(row(), static_cast<std::uint16_t>(first + i), is_date_xf(u16(e)), rk_value(u32(e + 2)));
          }
        }
        break;
      case 0x0204:  // LABEL
      case 0x00D6:  // RSTRING
        if (n < 8) break;
        if (version_ == 8) {
          const auto parts = r.type == 0x0204 ? recs.with_continues(r.data.substr(6))
                                              : std::vector<std::string_view>{r.data.substr(6)};
          Parts s(parts);
          std::string text;
          if (s.unicode(false, text)) emit(row(), col(), 'T', 0, std::move(text));
        } else {
          emit(row(), col(), 'T', 0, byte_string(r.data, 6, false));
        }
        break;
      case 0x00FD:  // LABELSST
        if (n >= 10) {
          const std::uint32_t i = u32(p + 6);
          if (i < sst_.size()) emit(row(), col(), 'T', 0, sst_[i]);
        }
        break;
      case 0x0205:  // BOOLERR
        if (n >= 8) {
          // The second byte tells an error from a boolean; the first holds the error code or the
          // value.
          if (p[7]) emit(row(), col(), 'E', 0, error_text(p[6]));
          else emit(row(), col(), 'B', p[6] ? 1 : 0);
        }
        break;
      case 0x0006:  // FORMULA; in BIFF2 with attribute bytes before its result
        // Cleared even if the record proves too short, or the next STRING would land on an earlier
        // formula's cell.
        pending_ = false;
        // The least sizes follow from where the 8-byte result starts: 7 + 8 = 15 in BIFF2, 6 + 8 =
        // 14 later.
        if (version_ == 2) {
          if (n >= 15) formula(row(), col(), biff2_date(), r.data, 7);
        } else if (n >= 14) {
          formula(row(), col(), is_date_xf(u16(p + 4)), r.data, 6);
        }
        return true;  // a text result waits for its STRING record
      case 0x0206:  // FORMULA, BIFF3
      case 0x0406:  // FORMULA, BIFF4
        pending_ = false;
        if (n >= 14) formula(row(), col(), is_date_xf(u16(p + 4)), r.data, 6);
        return true;
      case 0x0002:  // INTEGER, BIFF2
        if (n >= 9) number(row(), col(), biff2_date(), u16(p + 7));
        break;
      case 0x0003:  // NUMBER, BIFF2
        if (n >= 15) number(row(), col(), biff2_date(), f64(p + 7));
        break;
      case 0x0004:  // LABEL, BIFF2
        if (n >= 8) emit(row(), col(), 'T', 0, byte_string(r.data, 7, true));
        break;
      case 0x0005:  // BOOLERR, BIFF2
        if (n >= 9) {
          if (p[8]) emit(row(), col(), 'E', 0, error_text(p[7]));
          else emit(row(), col(), 'B', p[7] ? 1 : 0);
        }
        break;
      case 0x04BC:  // SHRFMLA, ARRAY and TABLE come between a FORMULA and its STRING
      case 0x0221:
      case 0x0021:
      case 0x0236:
      case 0x0036:
        // Returns early to keep pending_ set, which the end of this method would clear.
        return true;
      default: return false;
    }
    // Another cell has come, so a formula still waiting for its text gets none.
    pending_ = false;
    return true;
  }

  const XlsVisitor& visit_;
  int version_ = 8;
  std::uint16_t substream_ = 0;
  CodePage codepage_;
  bool date1904_ = false;
  std::unordered_map<std::uint16_t, std::string> formats_;
  std::unordered_map<std::uint16_t, bool> date_of_format_;
  std::vector<std::uint16_t> xf_format_;
  std::size_t format_count_ = 0;
  std::vector<std::string> sst_;
  bool pending_ = false;
  std::uint16_t pending_row_ = 0, pending_col_ = 0;
  XlsCell cell_;
};

// Two bytes of type would match many other files, so the record's length must fit too. The least
// length, 4, is what Reader::start needs.
bool bare_biff(std::string_view bytes) {
  if (bytes.size() < 8) return false;
  const auto* p = bytes_of(bytes);
  const std::uint16_t type = u16(p), len = u16(p + 2);
  return (type == 0x0009 || type == 0x0209 || type == 0x0409 || type == 0x0809) && len >= 4 && len <= 20;
}

}  // namespace xls_biff_detail

// The magic bytes belong to the container, so other kinds of compound file match as well;
// read_biff_workbook finds out whether a workbook is inside.
bool looks_like_xls(std::string_view bytes) {
  static constexpr unsigned char kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  return (bytes.size() >= 8 && std::memcmp(bytes.data(), kMagic, 8) == 0) || xls_biff_detail::bare_biff(bytes);
}

std::string read_biff_workbook(std::string_view bytes, std::optional<std::size_t> wanted, const XlsVisitor& visit) {
  using namespace xls_biff_detail;
  if (bare_biff(bytes)) return Reader(visit).run(bytes, wanted);
  if (!looks_like_xls(bytes)) return "Xls error: the file is not an Excel workbook";
  Container cfb(bytes);
  if (auto e = cfb.open(); !e.empty()) return e;
  std::string error;
  auto stream = cfb.find({"Workbook", "Book"}, error);
  // Must come before the test of `stream`: a damaged workbook stream is none as well and would be
  // reported as absent.
  if (!error.empty()) return error;
  if (!stream) {
    // An encrypted XLSX is a compound file too, with its package in this stream.
    if (cfb.find({"EncryptedPackage"}, error)) return kProtected;
    return "Xls error: the file holds no workbook";
  }
  // The view may point into bytes that `cfb` put together, so `cfb` has to live until the run
  // ends.
  return Reader(visit).run(*stream, wanted);
}

}  // namespace varnok::sheets
