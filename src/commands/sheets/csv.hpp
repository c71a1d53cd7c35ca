#pragma once
// Streaming reader of delimited text (comma-separated, .tsv and .txt too): double-quote quoting, records of any
// length, UTF-8 only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::sheets {

// Aligned to a cache line: the readers of a file read in parts sit side by side, one thread each.
class alignas(64) CsvReader {
 public:
  CsvReader() = default;
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Empty on success, else the reason. The rows of an append that is running or died part-way are left out
  // (`known_size`: the caller holds the file's write lock, which knows how far complete writes reach).
  std::string open(const std::string& path, std::optional<std::uint64_t> known_size = std::nullopt);
  // Reads bytes [begin, end) of a descriptor the caller keeps open; `begin` must start a record (a part of a
  // file cut at a record boundary). Resets the reader, so one reader can read several ranges in turn.
  void open_range(int fd, std::uint64_t begin, std::uint64_t end);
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
  std::uint64_t offset() const { return base_ + pos_; }
 private:
  enum class Scan { Record, Empty, End, More };
  Scan scan(std::vector<std::string_view>& fields, std::size_t& count);
  Scan scan_plain(std::vector<std::string_view>& fields, std::size_t& count);
  bool fill();
  Scan bad_utf8(std::size_t field);  // records the field and ends the scan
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
  std::size_t record_ = 0;
  std::size_t bad_field_ = 0;  // 1-based field of a record that is not UTF-8
  std::string error_;
  std::string scratch_;  // the unquoted text of fields that held quotes
  std::vector<FieldSpan> spans_;
};

}  // namespace varnok::sheets
