#pragma once
// Streaming reader of delimited text (.csv, .tsv and .txt): the delimiter found from the file, double-quote
// quoting as common readers do it, records of any length, UTF-8 only.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::sheets {

// Where a byte leaves the reader: at a field's start, inside an unquoted field, inside quotes, or just after a
// quote inside quotes (the end of the quoted part, or the first of a doubled quote). A quote opens a quoted
// part only at a field's start; anywhere else in an unquoted field it is a character (an inch mark).
enum class CsvState : std::uint8_t { FieldStart, Plain, Quoted, QuoteInQuoted };

constexpr CsvState csv_step(CsvState s, char c, char delimiter) {
  const bool ends = c == delimiter || c == '\n' || c == '\r';
  switch (s) {
    case CsvState::FieldStart:
      return c == '"' ? CsvState::Quoted : ends ? CsvState::FieldStart : CsvState::Plain;
    case CsvState::Plain: return ends ? CsvState::FieldStart : CsvState::Plain;
    case CsvState::Quoted: return c == '"' ? CsvState::QuoteInQuoted : CsvState::Quoted;
    case CsvState::QuoteInQuoted:
      return c == '"' ? CsvState::Quoted : ends ? CsvState::FieldStart : CsvState::Plain;
  }
  return s;
}

// The delimiters a file may use, in the order that breaks a tie.
inline constexpr std::array<char, 4> kCsvDelimiters = {',', ';', '\t', '|'};

// The delimiter of a file that starts with `head` (its first bytes, a byte-order mark skipped; `whole` when
// that is the whole file): of the comma, semicolon, tab and pipe, the one that splits the most of the first
// records into the same number of fields, two or more, quotes respected. The comma when none splits them.
char sniff_delimiter(std::string_view head, bool whole);

// The delimiter for the file at `path` open as `fd`: a tab for .tsv, else sniffed from its first bytes.
char delimiter_of_file(const std::string& path, int fd, std::uint64_t size);

// Whether the file open as `fd` starts with a UTF-16 byte-order mark (which the reader refuses).
bool utf16_marked(int fd);

// The 1-based line (LF, CR LF or a lone CR ending each) that holds byte `offset` of the file open as `fd`.
std::uint64_t line_at_offset(int fd, std::uint64_t offset);

// Aligned to a cache line: the readers of a file read in parts sit side by side, one thread each.
class alignas(64) CsvReader {
 public:
  CsvReader() = default;
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Empty on success, else the reason. The rows of an append that is running or died part-way are left out
  // (`known_size`: the caller holds the file's write lock, which knows how far complete writes reach).
  // The delimiter is found from the file unless given. A quote left open at the end of the file is an error
  // that names the line where it opened.
  std::string open(const std::string& path, std::optional<std::uint64_t> known_size = std::nullopt,
                   std::optional<char> delimiter = std::nullopt);
  // Reads bytes [begin, end) of a descriptor the caller keeps open; `begin` must start a record (a part of a
  // file cut at a record boundary). Resets the reader, so one reader can read several ranges in turn. A
  // range that ends inside quotes is not an error here (see ended_in_quotes()).
  void open_range(int fd, std::uint64_t begin, std::uint64_t end, char delimiter = ',');
  char delimiter() const { return delimiter_; }
  // Reads the next record's fields into `fields` (reusing it). The views stay valid until the next call.
  // Returns false at the end or on error().
  bool next(std::vector<std::string_view>& fields, std::size_t& count);
  const std::string& error() const { return error_; }
  // The reading error with record numbers counted as if `records_before` records came before this reader's.
  std::string error_after(std::uint64_t records_before) const;
  // Records read so far, and the file offset of the first byte not yet consumed (a record boundary between
  // calls to next()).
  std::uint64_t records() const { return record_; }
  // Frees the buffers once reading has ended; the records, the error and the quoted end stay known.
  void release();
  // The range ended inside a quoted field: for a range cut from a file, the cut was not a record boundary.
  bool ended_in_quotes() const { return ended_in_quotes_; }
  // The error for a quote opened and never closed, when ended_in_quotes().
  std::string unterminated_error() const;
  std::uint64_t offset() const { return base_ + pos_; }
 private:
  enum class Scan { Record, Empty, End, More };
  Scan scan(std::vector<std::string_view>& fields, std::size_t& count);
  Scan scan_plain(std::vector<std::string_view>& fields, std::size_t& count);
  bool fill();
  Scan bad_utf8(std::size_t field);  // records the field and ends the scan
  void set_delimiter(char d);
  struct FieldSpan {
    std::size_t begin, size;
    bool in_scratch;
  };
  int fd_ = -1;
  bool owns_fd_ = false;
  std::uint64_t next_ = 0, end_ = UINT64_MAX, base_ = 0;  // file offsets: next read, end of range, buf_[0]
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  bool first_ = true;
  bool ended_in_quotes_ = false;
  bool whole_file_ = false;          // opened by path: an open quote at the end is an error
  std::uint64_t open_quote_at_ = 0;  // file offset of the quote that opened the last quoted field
  char delimiter_ = ',';
  std::array<unsigned char, 256> special_{};  // 1: ends or splits a field outside quotes
  std::size_t record_ = 0;
  std::size_t bad_field_ = 0;  // 1-based field of a record that is not UTF-8
  std::string error_;
  std::string scratch_;  // the unquoted text of fields that held quotes
  std::vector<FieldSpan> spans_;
};

}  // namespace varnok::sheets
