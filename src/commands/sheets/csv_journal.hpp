#pragma once
// Appends to a delimited file that no reader sees torn, ours or another program's: the file with the rows
// added is made beside it and renamed over it, so every reader sees the old rows or all the new ones. Writers
// hold an exclusive lock on the file (flock) for the whole write and readers a shared one while they learn its
// length. Earlier versions appended in place behind a small journal (".{name}.append") naming the length
// before the append; one such journal left by a kill still has its file cut back to that length by the next
// write, and a reader reads only that far.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace varnok::sheets {

std::string append_journal_path(const std::string& path);

// The exclusive lock on an existing delimited file, with any dead append already cut off.
class CsvWriteLock {
 public:
  CsvWriteLock() = default;
  ~CsvWriteLock();
  CsvWriteLock(CsvWriteLock&& o) noexcept
      : fd_(o.fd_), path_(std::move(o.path_)), settled_(o.settled_), writable_(o.writable_) {
    o.fd_ = -1;
  }
  CsvWriteLock& operator=(CsvWriteLock&&) = delete;
  CsvWriteLock(const CsvWriteLock&) = delete;

  // Waits for another write of the same file to end. Errors are the system's detail. A file this process may
  // only read is locked all the same (a rewrite replaces it by a rename); its dead tail is then skipped.
  static Result<CsvWriteLock> take(const std::string& path);
  // The length that complete writes made, when the lock was taken.
  std::uint64_t settled_size() const { return settled_; }
  // Adds the bytes at the end, where the file is `expected_size` long: a copy of the file with the bytes
  // added, flushed and renamed over it (the copy costs about one read of the file, less where the file system
  // shares extents). A failure leaves the file as it was.
  Result<void> append(std::uint64_t expected_size, std::string_view bytes);
  void release();

 private:
  int fd_ = -1;
  std::string path_;
  std::uint64_t settled_ = 0;
  bool writable_ = false;
};

// How much of a delimited file open as `fd` (currently `size` bytes long) complete writes made: the whole
// file, or the length before an append that is running or died part-way (a dead one is cut off where that is
// allowed).
std::uint64_t csv_settled_size(const std::string& path, int fd, std::uint64_t size);

}  // namespace varnok::sheets
