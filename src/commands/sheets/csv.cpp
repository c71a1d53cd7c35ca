#include "commands/sheets/csv.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "commands/sheets/cells.hpp"
#include "commands/sheets/source.hpp"
#include "core/regular_file.hpp"
#include "platform/os_error.hpp"

namespace varnok::sheets {

namespace {
constexpr char kDelimiter = ',';
}  // namespace

CsvReader::~CsvReader() {
  if (file_) std::fclose(file_);
}

std::string CsvReader::open(const std::string& path) {
  RegularFile file;
  if (auto ec = open_regular_file(path, kSheetFileMaxBytes, file)) return file_limit_detail(ec, kSheetFileMaxBytes);
  const int fd = ::dup(file.fd());
  if (fd < 0) return os_error_detail(errno);
  file_ = ::fdopen(fd, "rb");
  if (!file_) {
    const int e = errno;
    ::close(fd);
    return os_error_detail(e);
  }
  return {};
}

bool CsvReader::fill() {
  if (eof_) return false;
  len_ = std::fread(buf_, 1, sizeof buf_, file_);
  pos_ = 0;
  if (len_ == 0) {
    if (std::ferror(file_)) error_ = os_error_detail(errno ? errno : EIO);
    eof_ = true;
    return false;
  }
  if (first_) {
    first_ = false;
    if (len_ >= 3 && std::memcmp(buf_, "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
  }
  return true;
}

bool CsvReader::next(std::vector<std::string>& fields, std::size_t& count) {
  if (!error_.empty()) return false;
  for (;;) {
    count = 0;
    bool any = false;  // a record holds at least one byte or a delimiter
    auto field = [&]() -> std::string& {
      if (count == fields.size()) fields.emplace_back();
      std::string& f = fields[count];
      f.clear();
      return f;
    };
    std::string* cur = &field();
    bool in_quotes = false, after_quote = false, ended = false;
    while (!ended) {
      if (pos_ >= len_ && !fill()) {
        if (!error_.empty()) return false;
        if (in_quotes) after_quote = true;  // an unclosed quote runs to the end of the file
        break;
      }
      const char* p = buf_ + pos_;
      const char* end = buf_ + len_;
      if (in_quotes) {
        const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        if (!q) {
          cur->append(p, end);
          pos_ = len_;
          continue;
        }
        cur->append(p, q);
        pos_ = static_cast<std::size_t>(q - buf_) + 1;
        in_quotes = false;
        after_quote = true;
        continue;
      }
      while (p < end) {
        char c = *p;
        if (c == kDelimiter) {
          any = true;
          ++count;
          cur = &field();
          after_quote = false;
          ++p;
        } else if (c == '\n' || c == '\r') {
          ++p;
          pos_ = static_cast<std::size_t>(p - buf_);
          if (c == '\r') {
            if (pos_ >= len_) fill();
            if (pos_ < len_ && buf_[pos_] == '\n') ++pos_;
          }
          ended = true;
          break;
        } else if (c == '"') {
          any = true;
          ++p;
          if (after_quote) *cur += '"';  // a doubled quote inside a quoted field
          in_quotes = true;
          after_quote = false;
          break;
        } else {
          any = true;
          const char* s = p;
          while (p < end && *p != kDelimiter && *p != '\n' && *p != '\r' && *p != '"') ++p;
          cur->append(s, p);
          after_quote = false;
        }
      }
      if (!ended && !in_quotes) pos_ = static_cast<std::size_t>(p - buf_);
      else if (in_quotes) pos_ = static_cast<std::size_t>(p - buf_);
    }
    if (!any) {
      if (!ended) return false;  // end of file
      continue;                  // empty line
    }
    ++count;
    ++record_;
    for (std::size_t i = 0; i < count; ++i) {
      if (!valid_utf8(fields[i])) {
        error_ = "invalid utf-8: record " + std::to_string(record_) + ", field " + std::to_string(i + 1);
        return false;
      }
    }
    return true;
  }
}

}  // namespace varnok::sheets
