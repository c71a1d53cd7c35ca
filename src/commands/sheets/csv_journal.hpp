#pragma once
// Appends to a delimited file that a kill cannot tear. Before the rows go to the end of the file, a small
// journal beside it (".{name}.append") records the file's identity and its length before and after; it goes
// once the rows are on disk. A journal still there names an append that never finished: the next write cuts
// the file back to its old length, and a reader reads only that far. Writers hold an exclusive lock on the
// file (flock) for the whole write and readers a shared one while they learn its length, so a journal seen
// under either lock is never a live append's.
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
  // Adds the bytes at the end, where the file is `expected_size` long: journal, append, flush, journal gone.
  // A failure leaves the file as it was.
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
