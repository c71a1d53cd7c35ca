#pragma once
// Streaming reader of delimited text (comma, or tab for .tsv): double-quote quoting, records of any length, UTF-8 only.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::sheets {

// Tab for a .tsv path (any letter case), else comma.
char delimiter_for(std::string_view path);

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
  void set_delimiter(char d) { delim_ = d; }

 private:
  bool fill();
  std::FILE* file_ = nullptr;
  char buf_[8192];
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  bool first_ = true;
  char delim_ = ',';
  std::size_t record_ = 0;
  std::string error_;
};

}  // namespace varnok::sheets
