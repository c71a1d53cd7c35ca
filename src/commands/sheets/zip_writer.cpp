/*
 * Streams parts into a ZIP package held in a temporary file and renames that file over the target
 * once its contents are on disk. open() comes first; each part is then either begin(), bytes and
 * end(), or a single copy_raw(), and finish() completes the package. Bytes to be deflated collect
 * in pending_, pass through flush_pending() and deflate_some() into out_, and reach the file
 * through put(), which advances written_. That counter supplies each part's offset, and entries_
 * keeps the sizes and CRCs from which finish() builds the central directory. If finish() does not
 * succeed, the destructor removes the temporary file.
 */
#include "commands/sheets/zip_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"

namespace varnok::sheets {

namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;

void le16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void le32(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// MS-DOS time and date of now, as ZIP headers carry them.
std::pair<unsigned, unsigned> dos_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) return {0, (1 << 5) | 1};
  // Seconds are halved to fit five bits: 13:45:30 becomes (13 << 11) | (45 << 5) | 15 = 28079, and
  // 13:45:31 gives the same.
  unsigned time = (static_cast<unsigned>(tm.tm_hour) << 11) | (static_cast<unsigned>(tm.tm_min) << 5) |
                  (static_cast<unsigned>(tm.tm_sec) / 2);
  unsigned date = (static_cast<unsigned>(tm.tm_year - 80) << 9) | (static_cast<unsigned>(tm.tm_mon + 1) << 5) |
                  static_cast<unsigned>(tm.tm_mday);
  return {time, date};
}

// umask() can only report the mask by replacing it for the whole process, so it is read from /proc
// instead. If the file or the entry is absent, 022 is assumed.
mode_t umask_now() {
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned m = 0;
      if (std::sscanf(line, "Umask: %o", &m) == 1) {
        std::fclose(f);
        return static_cast<mode_t>(m);
      }
    }
    std::fclose(f);
  }
  return 022;
}

}  // namespace

ZipWriter::~ZipWriter() {
  if (z_ready_) deflateEnd(&z_);
  if (file_) {
    // Unlinked while the descriptor is still open, because the lock on the temporary goes with it.
    // After a successful finish() file_ is null and none of this runs.
    if (!done_) ::unlink(temp_.c_str());
    std::fclose(file_);
  }
}

Result<void> ZipWriter::io_fail(int e) { return fail("I/O error: " + os_error_detail(e ? e : EIO)); }

Result<void> ZipWriter::open(const std::string& target, int level) {
  target_ = target;
  level_ = level;
  const std::filesystem::path path(target);
  std::filesystem::path real;
  if (auto ec = resolve_write_target(path, real)) return fail("I/O error: " + io_error_detail(ec));
  target_ = real.string();
  TempBeside temp;
  if (auto ec = create_temp_beside(real, temp)) return fail("I/O error: " + io_error_detail(ec));
  temp_ = temp.path;
  const int fd = temp.fd;
  struct stat st{};
  // A new file gets 0666 less the umask, 0644 under a mask of 022. An existing target passes on
  // its own permission bits, since the rename puts a different file in its place.
  mode_t mode = 0666 & ~umask_now();
  if (::stat(target_.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (::fchmod(fd, mode) != 0 || !(file_ = ::fdopen(fd, "wb"))) {
    // errno is saved before the cleanup calls can change it. With file_ still null the destructor
    // would not remove the temporary, so it is done here.
    int e = errno;
    ::unlink(temp_.c_str());
    ::close(fd);
    return io_fail(e);
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  out_.resize(1 << 18);
  pending_.reserve(kBlock + (1 << 16));
  // Negative window bits ask zlib for raw deflate data without its own header and checksum, which
  // is what a ZIP part holds.
  if (deflateInit2(&z_, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("I/O error: the compressor could not be set up");
  z_ready_ = true;
  return {};
}

Result<void> ZipWriter::put(const void* data, std::size_t n) {
  if (n && std::fwrite(data, 1, n, file_) != n) return io_fail(errno);
  written_ += n;
  return {};
}

Result<void> ZipWriter::local_header(const Entry& e) {
  if (e.offset > kMax32) return fail("I/O error: the package is larger than 4 GiB");
  auto [time, date] = dos_now();
  std::string h;
  le32(h, 0x04034b50);
  le16(h, 20);
  le16(h, 0x0800);  // names are UTF-8
  le16(h, e.method);
  le16(h, time);
  le16(h, date);
  le32(h, e.crc);  // for a deflated part: zero here, filled in by end()
  le32(h, e.compressed);
  le32(h, e.size);
  le16(h, static_cast<unsigned>(e.name.size()));
  le16(h, 0);
  h += e.name;
  return put(h.data(), h.size());
}

Result<void> ZipWriter::begin(const std::string& name) {
  if (in_entry_) return fail("I/O error: a part is still open");
  Entry e;
  e.name = name;
  e.offset = written_;
  if (auto r = local_header(e); !r) return r;
  e.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  // Listed only once its header is written; from here on entries_.back() is the part that
  // flush_pending() and deflate_some() count into.
  entries_.push_back(std::move(e));
  deflateReset(&z_);
  in_entry_ = true;
  return {};
}

Result<void> ZipWriter::copy_raw(const std::string& name, unsigned method, std::uint32_t crc,
                                 std::uint64_t compressed, std::uint64_t size,
                                 const std::function<Result<std::size_t>(char*, std::size_t)>& read) {
  if (in_entry_) return fail("I/O error: a part is still open");
  if (compressed > kMax32 || size > kMax32) return fail("I/O error: a part of the package is larger than 4 GiB");
  Entry e;
  e.name = name;
  e.method = method;
  e.crc = crc;
  e.compressed = compressed;
  e.size = size;
  e.offset = written_;
  if (auto r = local_header(e); !r) return r;
  std::uint64_t copied = 0;
  for (;;) {
    auto n = read(reinterpret_cast<char*>(out_.data()), out_.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    copied += *n;
    // Stops before the surplus chunk is written; the comparison after the loop then catches too
    // many bytes as well as too few.
    if (copied > compressed) break;
    if (auto r = put(out_.data(), *n); !r) return r;
  }
  if (copied != compressed) return fail("I/O error: part " + name + " did not read back at its stored size");
  entries_.push_back(std::move(e));
  return {};
}

Result<void> ZipWriter::deflate_some(const char* data, std::size_t n, int flush) {
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z_.avail_in = static_cast<uInt>(n);
  // A full out_ may mean that more output is waiting, so the loop goes round again; with Z_FINISH
  // it runs until Z_STREAM_END. Z_BUF_ERROR is not treated as a failure, because it only says that
  // the extra round had nothing to do.
  do {
    z_.next_out = out_.data();
    z_.avail_out = static_cast<uInt>(out_.size());
    int rc = deflate(&z_, flush);
    if (rc == Z_STREAM_ERROR) return fail("I/O error: compression failed");
    std::size_t have = out_.size() - z_.avail_out;
    if (auto r = put(out_.data(), have); !r) return r;
    entries_.back().compressed += have;
    if (flush == Z_FINISH && rc == Z_STREAM_END) break;
  } while (z_.avail_out == 0 || (flush == Z_FINISH));
  return {};
}

Result<void> ZipWriter::flush_pending() {
  if (pending_.empty()) return {};
  auto& e = entries_.back();
  e.crc = static_cast<std::uint32_t>(crc32(e.crc, reinterpret_cast<const Bytef*>(pending_.data()),
                                           static_cast<uInt>(pending_.size())));
  e.size += pending_.size();
  if (e.size > kMax32) return fail("I/O error: a part of the package is larger than 4 GiB");
  auto r = deflate_some(pending_.data(), pending_.size(), Z_NO_FLUSH);
  pending_.clear();
  return r;
}

Result<void> ZipWriter::end() {
  if (!in_entry_) return fail("I/O error: no part is open");
  if (auto r = flush_pending(); !r) return r;
  if (auto r = deflate_some("", 0, Z_FINISH); !r) return r;
  in_entry_ = false;
  auto& e = entries_.back();
  if (e.compressed > kMax32) return fail("I/O error: a part of the package is larger than 4 GiB");
  std::string fix;
  le32(fix, e.crc);
  le32(fix, e.compressed);
  le32(fix, e.size);
  // The CRC sits 14 bytes into the local header, after the signature and five 2-byte fields, with
  // both sizes behind it: a part at offset 1000 is patched from 1014 to 1025. The position must
  // return to the end for the next part, while written_ stays as it is because nothing is added.
  if (std::fflush(file_) != 0 || std::fseek(file_, static_cast<long>(e.offset + 14), SEEK_SET) != 0 ||
      std::fwrite(fix.data(), 1, fix.size(), file_) != fix.size() || std::fseek(file_, 0, SEEK_END) != 0)
    return io_fail(errno);
  return {};
}

Result<void> ZipWriter::finish(const std::vector<std::size_t>& order) {
  if (in_entry_) return fail("I/O error: a part is still open");
  // An order must name each part exactly once. It rearranges only the directory listing, not the
  // bytes of the parts.
  if (!order.empty() && order.size() != entries_.size()) return fail("I/O error: the part order does not match");
  auto [time, date] = dos_now();
  std::string cd;
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    std::size_t at = order.empty() ? k : order[k];
    if (at >= entries_.size()) return fail("I/O error: the part order does not match");
    const auto& e = entries_[at];
    le32(cd, 0x02014b50);
    le16(cd, 0x0314);  // made by: Unix, 2.0
    le16(cd, 20);
    le16(cd, 0x0800);
    le16(cd, e.method);
    le16(cd, time);
    le16(cd, date);
    le32(cd, e.crc);
    le32(cd, e.compressed);
    le32(cd, e.size);
    le16(cd, static_cast<unsigned>(e.name.size()));
    le16(cd, 0);
    le16(cd, 0);
    le16(cd, 0);
    le16(cd, 0);
    le32(cd, 0100644u << 16);
    le32(cd, e.offset);
    cd += e.name;
  }
  std::uint64_t cd_offset = written_;
  if (cd_offset > kMax32) return fail("I/O error: the package is larger than 4 GiB");
  le32(cd, 0x06054b50);
  le16(cd, 0);
  le16(cd, 0);
  le16(cd, static_cast<unsigned>(entries_.size()));
  le16(cd, static_cast<unsigned>(entries_.size()));
  le32(cd, cd.size() - 0);  // patched below
  le32(cd, cd_offset);
  le16(cd, 0);
  // The directory's size excludes the end record (22 bytes).
  std::uint64_t cd_size = cd.size() - 22;
  // The size field starts 12 bytes into the end record. With one part named a.xml the directory
  // takes 46 + 5 = 51 bytes, cd holds 73, and bytes 63 to 66 are set to 51.
  for (int i = 0; i < 4; ++i) cd[cd.size() - 22 + 12 + i] = static_cast<char>((cd_size >> (8 * i)) & 0xFF);
  if (auto r = put(cd.data(), cd.size()); !r) return r;
  // The data has to be on disk before the rename, or a crash could leave the target's name on
  // incomplete contents.
  if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) return io_fail(errno);
  // Renamed before it is closed: the lock goes with the descriptor, and a sweep takes an unlocked temporary
  // for one a killed write left.
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return io_fail(errno);
  done_ = true;
  std::fclose(file_);
  file_ = nullptr;
  return {};
}

}  // namespace varnok::sheets
