/*
 * Reads delimited text record by record through a sliding buffer and guesses which delimiter a
 * file uses. CsvReader::open() or open_range() sets the descriptor, byte range and delimiter.
 * After that, next() alternates between scan(), which takes one record from the buffer, and
 * fill(), which moves the unfinished record to the front and reads more behind it. scan() tries
 * the vector path first and falls back to a byte-wise pass that handles quotes and carriage
 * returns. Fields are views into buf_ or scratch_, so they last only until the following next().
 * Delimiter sniffing runs its own small state machine over the head of the file.
 */
#include "commands/sheets/csv.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "commands/sheets/cells.hpp"
#include "commands/sheets/csv_journal.hpp"
#include "commands/sheets/source.hpp"
#include "core/regular_file.hpp"
#include "platform/os_error.hpp"

namespace varnok::sheets {

namespace {
constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kSniffBytes = 64 * 1024;
constexpr std::size_t kSniffRecords = 50;

// Fields of each of the first records of `head` split on `d`; blank lines are left out, and so is a last
// record the head cuts short.
std::vector<std::size_t> field_counts(std::string_view head, bool whole, char d) {
  std::vector<std::size_t> counts;
  CsvState s = CsvState::FieldStart;
  std::size_t fields = 1;
  bool blank = true;
  for (std::size_t i = 0; i < head.size() && counts.size() < kSniffRecords; ++i) {
    const char c = head[i];
    const bool inside = s == CsvState::Quoted;
    s = csv_step(s, c, d);
    // `inside` is the state before this byte, so quoted line ends and delimiters, and the closing
    // quote itself, count for nothing. The opening quote has already cleared `blank`.
    if (inside) continue;
    if (c == '\n' || c == '\r') {
      // In a CR LF pair the CR pushes the record and sets `blank`, so the LF that follows adds no
      // second one.
      if (!blank) counts.push_back(fields);
      fields = 1;
      blank = true;
    } else {
      blank = false;
      fields += c == d;
    }
  }
  if (whole && !blank && counts.size() < kSniffRecords) counts.push_back(fields);
  return counts;
}

}  // namespace

// Works out a mode per delimiter and keeps the one whose mode covers the most records. For "a;b"
// and "1,5;2" the comma gives counts 1 and 2, so one record agrees; the semicolon gives 2 and 2,
// so two agree and it wins.
char sniff_delimiter(std::string_view head, bool whole) {
  char best = ',';
  std::size_t best_records = 0, best_fields = 0;
  for (char d : kCsvDelimiters) {
    const auto counts = field_counts(head, whole, d);
    // The most common number of fields above one (the larger on a tie), and how many records have it.
    std::size_t mode = 0, mode_records = 0;
    for (std::size_t c : counts) {
      if (c < 2) continue;
      const auto k = static_cast<std::size_t>(std::count(counts.begin(), counts.end(), c));
      if (k > mode_records || (k == mode_records && c > mode)) {
        mode = c;
        mode_records = k;
      }
    }
    // Equal record counts go to the delimiter that yields more fields; if those are equal too, the
    // earlier entry of kCsvDelimiters stays.
    if (mode_records > best_records || (mode_records == best_records && mode_records > 0 && mode > best_fields)) {
      best = d;
      best_records = mode_records;
      best_fields = mode;
    }
  }
  return best;
}

char delimiter_of_file(const std::string& path, int fd, std::uint64_t size) {
  // Searching for either character means a dot in a folder name is not taken for an extension:
  // "a.tsv/data" stops at the slash.
  const auto dot = path.find_last_of("./");
  if (dot != std::string::npos && path[dot] == '.') {
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "tsv") return '\t';
  }
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kSniffBytes)), '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  std::string_view h(head);
  if (h.starts_with("\xEF\xBB\xBF")) h.remove_prefix(3);
  // `size` may be less than the file's length on disk, as open() passes the settled size; the head
  // is whole when it reaches that.
  return sniff_delimiter(h, got == size);
}

bool utf16_marked(int fd) {
  unsigned char head[2];
  ssize_t n;
  do n = ::pread(fd, head, 2, 0);
  while (n < 0 && errno == EINTR);
  return n == 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF));
}

std::uint64_t line_at_offset(int fd, std::uint64_t offset) {
  // Only bytes before `offset` are read, so the count starts at 1 and grows with each line end
  // passed.
  std::uint64_t line = 1;
  std::vector<char> buf(1 << 16);
  char prev = '\0';
  for (std::uint64_t at = 0; at < offset;) {
    const ssize_t n =
        ::pread(fd, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), offset - at)),
                static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[static_cast<std::size_t>(i)];
      // A CR adds a line at once and an LF adds one only when no CR came just before it, so CR LF
      // counts once. `prev` outlives the block, which covers a pair split between two reads.
      line += c == '\n' ? prev != '\r' : c == '\r';
      prev = c;
    }
    at += static_cast<std::uint64_t>(n);
  }
  return line;
}

CsvReader::~CsvReader() {
  if (owns_fd_) ::close(fd_);
}

std::string CsvReader::open(const std::string& path, std::optional<std::uint64_t> known_size,
                            std::optional<char> delimiter) {
  RegularFile file;
  if (auto ec = open_regular_file(path, kSheetFileMaxBytes, file)) return file_limit_detail(ec, kSheetFileMaxBytes);
  // Its ASCII would pass for UTF-8 with a zero byte after each letter.
  if (utf16_marked(file.fd()))
    return "the file is UTF-16 text (it starts with a UTF-16 byte-order mark): save it as UTF-8 and read it again";
  const std::uint64_t end = known_size ? *known_size : csv_settled_size(path, file.fd(), file.size());
  // `file` is local to this call, so the reader takes a descriptor of its own to read from
  // afterwards.
  const int fd = ::dup(file.fd());
  if (fd < 0) return os_error_detail(errno);
  open_range(fd, 0, end, delimiter ? *delimiter : delimiter_of_file(path, fd, end));
  // Both flags are set after open_range(), which resets them to false.
  owns_fd_ = true;
  whole_file_ = true;
  return {};
}

void CsvReader::set_delimiter(char d) {
  delimiter_ = d;
  special_ = {};
  special_[static_cast<unsigned char>(d)] = 1;
  special_['\n'] = 1;
  special_['\r'] = 1;
  special_['"'] = 1;
}

std::string CsvReader::unterminated_error() const {
  return "unterminated quote: the quoted field that opens on line " +
         std::to_string(line_at_offset(fd_, open_quote_at_)) + " never closes";
}

void CsvReader::open_range(int fd, std::uint64_t begin, std::uint64_t end, char delimiter) {
  // Runs before fd_ is overwritten, or a descriptor owned from an earlier open() would leak.
  if (owns_fd_) ::close(fd_);
  fd_ = fd;
  owns_fd_ = false;
  whole_file_ = false;
  set_delimiter(delimiter);
  next_ = base_ = begin;
  end_ = end;
  pos_ = len_ = 0;
  eof_ = false;
  ended_in_quotes_ = false;
  first_ = begin == 0;  // a byte-order mark only counts at the start of the file
  record_ = 0;
  bad_field_ = 0;
  error_.clear();
}

void CsvReader::release() {
  buf_ = {};
  scratch_ = {};
  spans_ = {};
  pos_ = len_ = 0;
}

CsvReader::Scan CsvReader::bad_utf8(std::size_t field) {
  // Stored 1-based so that 0 can mean no bad field. error_after() rebuilds the message from it:
  // with 1000 records before and record_ at 3, it names record 1003.
  bad_field_ = field + 1;
  error_ = error_after(0);
  return Scan::End;
}

std::string CsvReader::error_after(std::uint64_t records_before) const {
  if (bad_field_ == 0) return error_;
  return "the file is not UTF-8 text (record " + std::to_string(records_before + record_) + ", field " +
         std::to_string(bad_field_) +
         "); it may be in a legacy encoding such as Windows-1250 or Latin-1: save it as UTF-8 and read it again";
}

bool CsvReader::fill() {
  if (eof_) return false;
  // Keep the unfinished record at the front; grow when it fills most of the buffer.
  if (pos_ > 0) {
    // Moving the bytes shifts base_ by the same amount, so base_ + pos_ still gives the same file
    // offset. It also invalidates views handed out earlier.
    std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
    len_ -= pos_;
    base_ += pos_;
    pos_ = 0;
  }
  if (buf_.empty()) buf_.resize(kBlock);
  // With a 1 MiB buffer, 600 KiB of pending record doubles it to 2 MiB, so a record of any length
  // fits in the end.
  if (len_ > buf_.size() / 2) buf_.resize(buf_.size() * 2);
  // At the end of the range `want` is 0, no read happens, and n stays 0, which sets eof_ below.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size() - len_, end_ - next_));
  ssize_t n = 0;
  if (want > 0) {
    do n = ::pread(fd_, buf_.data() + len_, want, static_cast<off_t>(next_));
    while (n < 0 && errno == EINTR);
  }
  if (n <= 0) {
    if (n < 0) error_ = os_error_detail(errno);
    eof_ = true;
    return false;
  }
  next_ += static_cast<std::uint64_t>(n);
  if (first_) {
    first_ = false;
    // The mark is skipped through pos_ and base_ is left alone, so offsets still count from the
    // start of the file.
    if (n >= 3 && std::memcmp(buf_.data(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
  }
  len_ += static_cast<std::size_t>(n);
  return true;
}

namespace {

bool all_ascii(const char* p, std::size_t n) {
  std::size_t i = 0;
  std::uint64_t acc = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    acc |= w;
  }
  for (; i < n; ++i) acc |= static_cast<unsigned char>(p[i]);
  return (acc & 0x8080808080808080ULL) == 0;
}

}  // namespace

// A record up to a line feed that holds no quote and no carriage return is split here, sixteen bytes at a time;
// any other record (or the short tail of the buffer) is left to the byte-wise scanner.
CsvReader::Scan CsvReader::scan_plain(std::vector<std::string_view>& fields, std::size_t& count) {
#if defined(__SSE2__)
  // Until a line feed is found pos_ stays put, so returning More lets the byte-wise scanner start
  // the same record again.
  const char* const base = buf_.data();
  const char* const p = base + pos_;
  const char* const end = base + len_;
  const __m128i line_feed = _mm_set1_epi8('\n'), quote = _mm_set1_epi8('"'), carriage = _mm_set1_epi8('\r'),
                delimiter = _mm_set1_epi8(delimiter_);
  std::size_t n = 0;
  const char* f = p;
  for (const char* q = p;; q += 16) {
    if (end - q < 16) return Scan::More;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const auto lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, line_feed)));
    // Keeps the bits below the lowest line feed. With line feeds at bytes 3 and 6, lf is 0x48, its
    // lowest bit 0x08, and `before` 0x07: bytes 0 to 2. Quotes and delimiters past the line feed
    // belong to later records.
    const unsigned before = lf ? (lf & (0u - lf)) - 1 : 0xFFFFu;
    const auto other = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, carriage))));
    if (other & before) return Scan::More;
    // Clearing the lowest set bit each round visits the delimiters from left to right.
    for (auto commas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, delimiter))) & before; commas; commas &= commas - 1) {
      const char* at = q + __builtin_ctz(commas);
      if (n == fields.size()) fields.resize(n == 0 ? 16 : n * 2);
      fields[n++] = std::string_view(f, static_cast<std::size_t>(at - f));
      f = at + 1;
    }
    if (!lf) continue;
    const char* nl = q + __builtin_ctz(lf);
    pos_ = static_cast<std::size_t>(nl + 1 - base);
    if (nl == p) return Scan::Empty;
    if (n == fields.size()) fields.resize(n + 1);
    fields[n++] = std::string_view(f, static_cast<std::size_t>(nl - f));
    count = n;
    ++record_;
    // Pure ASCII is valid UTF-8, so fields are checked one by one only when some byte has its high
    // bit set.
    if (!all_ascii(p, static_cast<std::size_t>(nl - p))) {
      for (std::size_t i = 0; i < count; ++i)
        if (!valid_utf8(fields[i])) return bad_utf8(i);
    }
    return Scan::Record;
  }
#else
  (void)fields;
  (void)count;
  return Scan::More;
#endif
}

CsvReader::Scan CsvReader::scan(std::vector<std::string_view>& fields, std::size_t& count) {
  if (const Scan plain = scan_plain(fields, count); plain != Scan::More) return plain;
  const char* const base = buf_.data();
  const char* p = base + pos_;
  const char* const end = base + len_;
  const char* const rec_start = p;
  spans_.clear();
  scratch_.clear();
  // `quoted` says the field's text lives in scratch_, even after its quote closes; `in_quotes`
  // covers only the part between quotes. `any` stays false for a record with no bytes before its
  // line end.
  bool any = false, in_quotes = false, after_quote = false, quoted = false, ended = false;
  const char* field_start = p;
  std::size_t scratch_start = 0;
  // Spans hold offsets, not views, because scratch_ can still reallocate while later fields are
  // added.
  auto close_field = [&](const char* at) {
    if (quoted)
      spans_.push_back({scratch_start, scratch_.size() - scratch_start, true});
    else
      spans_.push_back({static_cast<std::size_t>(field_start - base), static_cast<std::size_t>(at - field_start), false});
  };
  while (!ended) {
    if (p == end) {
      // Nothing is committed yet: pos_ still marks the record's start, and the next scan clears
      // spans_ and scratch_ and goes through it again with more data.
      if (!eof_) return Scan::More;
      if (in_quotes) {
        ended_in_quotes_ = true;
        if (whole_file_) {
          error_ = unterminated_error();
          return Scan::End;
        }
      }
      break;  // in a range cut from a file, an open quote tells the caller the cut was wrong
    }
    if (in_quotes) {
      const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
      if (!q) {
        if (!eof_) return Scan::More;
        scratch_.append(p, end);
        p = end;
        continue;
      }
      scratch_.append(p, q);
      p = q + 1;
      in_quotes = false;
      after_quote = true;
      continue;
    }
    const char c = *p;
    if (c == delimiter_) {
      any = true;
      close_field(p);
      ++p;
      field_start = p;
      quoted = false;
      after_quote = false;
    } else if (c == '\n') {
      close_field(p);
      ++p;
      ended = true;
    } else if (c == '\r') {
      // A CR on the last buffered byte may be half of a CR LF, so more data is fetched before the
      // record ends; otherwise the LF would be left for the next record.
      if (p + 1 == end && !eof_) return Scan::More;
      close_field(p);
      ++p;
      if (p < end && *p == '\n') ++p;
      ended = true;
    } else if (c == '"') {
      any = true;
      // The first quote of a pair has closed the quoted part; the second adds one quote and
      // reopens it. "a""b" reads as a"b.
      if (after_quote) {
        scratch_ += '"';  // a doubled quote inside a quoted field
        in_quotes = true;
      } else if (p == field_start && !quoted) {
        quoted = true;
        scratch_start = scratch_.size();
        in_quotes = true;
        open_quote_at_ = base_ + static_cast<std::uint64_t>(p - base);
      } else if (quoted) {
        // For example, "ab"c"d reads as abc"d.
        scratch_ += '"';  // after the quoted part: a character, like any other there
      }  // else a character of an unquoted field, which keeps its place in the buffer
      after_quote = false;
      ++p;
    } else {
      any = true;
      const char* s = p;
      while (p < end && !special_[static_cast<unsigned char>(*p)]) ++p;
      if (quoted) scratch_.append(s, p);
      after_quote = false;
    }
  }
  if (!ended) close_field(p);
  pos_ = static_cast<std::size_t>(p - base);
  // With no bytes in the record, a line end means a blank line to skip, and none means the data is
  // used up.
  if (!any) return ended ? Scan::Empty : Scan::End;
  count = spans_.size();
  if (fields.size() < count) fields.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& s = spans_[i];
    fields[i] = s.in_scratch ? std::string_view(scratch_).substr(s.begin, s.size) : std::string_view(base + s.begin, s.size);
  }
  ++record_;
  // scratch_ is checked as well as the raw record, and each field is validated by itself so that
  // the error can name it.
  if (!all_ascii(rec_start, static_cast<std::size_t>(p - rec_start)) || !all_ascii(scratch_.data(), scratch_.size())) {
    for (std::size_t i = 0; i < count; ++i)
      if (!valid_utf8(fields[i])) return bad_utf8(i);
  }
  return Scan::Record;
}

// An error ends reading for good until open_range() clears it. Blank lines are skipped and not
// counted in record_.
bool CsvReader::next(std::vector<std::string_view>& fields, std::size_t& count) {
  if (!error_.empty()) return false;
  for (;;) {
    count = 0;
    if (pos_ >= len_ && !eof_ && !fill() && !error_.empty()) return false;
    switch (scan(fields, count)) {
      case Scan::Record: return true;
      case Scan::Empty: continue;
      case Scan::End: return false;
      case Scan::More:
        // A false fill() without an error means the end was reached. The loop scans once more with
        // eof_ set, so that a last record with no line end is still returned.
        if (!fill() && !error_.empty()) return false;
        continue;
    }
  }
}

}  // namespace varnok::sheets
