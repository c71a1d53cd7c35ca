#pragma once
// Writing a ZIP package part by part, each part deflated as its bytes arrive, into a temporary file beside the
// target that replaces it only when the package is complete.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace varnok::sheets {

class ZipWriter {
 public:
  ZipWriter() = default;
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Errors are "I/O error: …" texts.
  Result<void> open(const std::string& target, int level);
  Result<void> begin(const std::string& name);
  // Buffered; the bytes are deflated in large blocks.
  Result<void> write(std::string_view bytes) {
    pending_.append(bytes);
    if (pending_.size() >= kBlock) return flush_pending();
    return {};
  }
  std::string& buffer() { return pending_; }  // append directly, then call maybe_flush()
  Result<void> maybe_flush() { return pending_.size() >= kBlock ? flush_pending() : Result<void>{}; }
  Result<void> end();
  // A part copied as it is stored elsewhere: `method` 0 (stored) or 8 (deflated), and its CRC and sizes;
  // `read` fills the buffer with the next compressed bytes and answers how many (0 at the end).
  Result<void> copy_raw(const std::string& name, unsigned method, std::uint32_t crc, std::uint64_t compressed,
                        std::uint64_t size, const std::function<Result<std::size_t>(char*, std::size_t)>& read);
  // Writes the central directory, flushes to disk and renames the temporary file over the target. `order`
  // lists the parts' indexes (in the order written) as the directory should list them; empty keeps that order.
  Result<void> finish(const std::vector<std::size_t>& order = {});

 private:
  static constexpr std::size_t kBlock = 1 << 18;
  struct Entry {
    std::string name;
    unsigned method = 8;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0, size = 0, offset = 0;
  };
  Result<void> flush_pending();
  Result<void> deflate_some(const char* data, std::size_t n, int flush);
  Result<void> put(const void* data, std::size_t n);
  Result<void> local_header(const Entry& e);
  Result<void> io_fail(int e);

  std::FILE* file_ = nullptr;
  std::string target_, temp_;
  int level_ = 1;
  z_stream z_{};
  bool z_ready_ = false, in_entry_ = false, done_ = false;
  std::vector<Entry> entries_;
  std::string pending_;
  std::vector<unsigned char> out_;
  std::uint64_t written_ = 0;
};

}  // namespace varnok::sheets
