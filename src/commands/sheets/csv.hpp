#pragma once
// Streaming reader of delimited text (comma-separated, .tsv and .txt too): double-quote quoting, records of any
// length, UTF-8 only.
#include <cstdio>
#include <string>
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
  // Reads the next record into `fields` (reusing its strings). Returns false at the end or on error().
  bool next(std::vector<std::string>& fields, std::size_t& count);
  const std::string& error() const { return error_; }

 private:
  bool fill();
  std::FILE* file_ = nullptr;
  char buf_[8192];
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  bool first_ = true;
  std::size_t record_ = 0;
  std::string error_;
};

}  // namespace varnok::sheets
