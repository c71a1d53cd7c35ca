#pragma once
// Streaming reader of delimited text (comma-separated, .tsv and .txt too): double-quote quoting, records of any
// length, UTF-8 only.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::sheets {

class CsvReader {
 public:
  CsvReader() = default;
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Empty on success, else the reason.
  std::string open(const std::string& path);
  // Reads the next record's fields into `fields` (reusing it). The views stay valid until the next call.
  // Returns false at the end or on error().
  bool next(std::vector<std::string_view>& fields, std::size_t& count);
  const std::string& error() const { return error_; }

 private:
  enum class Scan { Record, Empty, End, More };
  Scan scan(std::vector<std::string_view>& fields, std::size_t& count);
  Scan scan_plain(std::vector<std::string_view>& fields, std::size_t& count);
  bool fill();
  struct FieldSpan {
    std::size_t begin, size;
    bool in_scratch;
  };
  std::FILE* file_ = nullptr;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  bool first_ = true;
  std::size_t record_ = 0;
  std::string error_;
  std::string scratch_;  // the unquoted text of fields that held quotes
  std::vector<FieldSpan> spans_;
};

}  // namespace varnok::sheets
