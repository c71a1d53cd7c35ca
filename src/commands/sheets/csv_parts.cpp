#include "commands/sheets/csv_parts.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <sched.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "commands/sheets/cells.hpp"
#include "commands/sheets/csv_journal.hpp"
#include "commands/sheets/source.hpp"

namespace varnok::sheets {

namespace {

constexpr unsigned kMaxParts = 64;
constexpr std::size_t kQuoteCountBlock = 1 << 20;

// For each state a stretch may start in, the state it ends in: the stretches are read side by side and the
// states at their ends chained in file order afterwards.
using StateMap = std::array<CsvState, 4>;

StateMap run_states(const char* p, std::size_t n, char delimiter, StateMap from) {
  for (std::size_t i = 0; i < n; ++i)
    for (auto& s : from) s = csv_step(s, p[i], delimiter);
  return from;
}

// Reads up to n bytes at `offset`; -1 on an error.
ssize_t read_at(int fd, char* buf, std::size_t n, std::uint64_t offset) {
  ssize_t got;
  do got = ::pread(fd, buf, n, static_cast<off_t>(offset));
  while (got < 0 && errno == EINTR);
  return got;
}

// The offset just after the first line feed at or after `from` that ends a record, given the reader's state
// at `from`; `end` when there is none. Without `track`, quotes are not looked at: the first line feed.
std::optional<std::uint64_t> cut_after(int fd, std::uint64_t from, CsvState state, std::uint64_t end, bool track,
                                       char delimiter) {
  std::vector<char> buf(64 * 1024);
  for (std::uint64_t at = from; at < end;) {
    const ssize_t got = read_at(fd, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), end - at)), at);
    if (got <= 0) return std::nullopt;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buf[static_cast<std::size_t>(i)];
      if (c == '\n' && (!track || state != CsvState::Quoted)) return at + static_cast<std::uint64_t>(i) + 1;
      if (track) state = csv_step(state, c, delimiter);
    }
    at += static_cast<std::uint64_t>(got);
  }
  return end;
}

}  // namespace

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

void run_parallel(std::size_t n, const std::function<void(std::size_t)>& body) {
  std::vector<std::exception_ptr> errors(n);
  auto guarded = [&](std::size_t i) {
    try {
      body(i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (std::size_t i = 1; i < n; ++i) {
    try {
      threads.emplace_back(guarded, i);
    } catch (const std::system_error&) {
      guarded(i);  // no thread to be had: this one does the part
    }
  }
  if (n > 0) guarded(0);
  for (auto& t : threads) t.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

std::optional<CsvParts> split_csv(const std::string& path, const ScanOptions& options, bool counted,
                                  unsigned parts_per_core) {
  if (path_has_nul(path) || sheet_format_of(path) != SheetFormat::DelimitedText) return std::nullopt;
  CsvParts out;
  if (open_regular_file(path, kSheetFileMaxBytes, out.file)) return std::nullopt;
  const std::uint64_t size = csv_settled_size(path, out.file.fd(), out.file.size());
  out.file.set_size(size);
  if (size == 0 || size < options.parallel_from || utf16_marked(out.file.fd())) return std::nullopt;
  if (!options.parts && usable_cores() < 2) return std::nullopt;
  const unsigned n = std::min(options.parts ? options.parts : usable_cores() * parts_per_core, kMaxParts);
  if (n < 2) return std::nullopt;
  const int fd = out.file.fd();
  std::uint64_t begin = 0;
  out.delimiter = delimiter_of_file(path, fd, size);
  {
    CsvReader head;
    head.open_range(fd, 0, size, out.delimiter);
    std::vector<std::string_view> fields;
    std::size_t count = 0;
    if (!head.next(fields, count)) return std::nullopt;
    out.header.assign(fields.begin(), fields.begin() + static_cast<long>(count));
    begin = head.offset();
  }
  if (begin >= size) return std::nullopt;
  const std::uint64_t stretch = (size - begin + n - 1) / n;
  const char d = out.delimiter;
  if (!counted) {
    std::uint64_t last = begin;
    for (unsigned i = 1; i < n; ++i) {
      const std::uint64_t nominal = begin + i * stretch;
      if (nominal >= size) break;
      auto cut = cut_after(fd, nominal, CsvState::FieldStart, size, false, d);
      if (!cut) return std::nullopt;
      if (*cut >= size) break;
      if (*cut <= last) continue;
      out.ranges.push_back({last, *cut});
      last = *cut;
    }
    out.ranges.push_back({last, size});
    if (out.ranges.size() < 2) return std::nullopt;
    return out;
  }
  // Each stretch read in parallel from every state it may start in gives the reader's state at every cut.
  std::vector<StateMap> maps(n);
  std::atomic<bool> failed{false};
  run_parallel(n, [&](std::size_t i) {
    const std::uint64_t from = std::min(size, begin + i * stretch), to = std::min(size, from + stretch);
    StateMap map = {CsvState::FieldStart, CsvState::Plain, CsvState::Quoted, CsvState::QuoteInQuoted};
    std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(kQuoteCountBlock, std::max<std::uint64_t>(to - from, 1))));
    for (std::uint64_t at = from; at < to;) {
      const ssize_t got = read_at(fd, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), to - at)), at);
      if (got <= 0) {
        failed = true;
        return;
      }
      map = run_states(buf.data(), static_cast<std::size_t>(got), d, map);
      at += static_cast<std::uint64_t>(got);
    }
    maps[i] = map;
  });
  if (failed) return std::nullopt;
  std::uint64_t last = begin;
  CsvState state = CsvState::FieldStart;
  for (unsigned i = 1; i < n; ++i) {
    state = maps[i - 1][static_cast<std::size_t>(state)];
    const std::uint64_t nominal = begin + i * stretch;
    if (nominal >= size) break;
    auto cut = cut_after(fd, nominal, state, size, true, d);
    if (!cut) return std::nullopt;
    // No record ends after this one: none after a later one either, so do not scan for it again.
    if (*cut >= size) break;
    if (*cut <= last) continue;  // a quoted field spans the stretch: the parts join
    out.ranges.push_back({last, *cut});
    last = *cut;
  }
  out.ranges.push_back({last, size});
  if (out.ranges.size() < 2) return std::nullopt;
  return out;
}

std::optional<std::string> scan_csv_parts(const CsvParts& parts,
                                          const std::function<void(std::size_t, CsvReader&)>& body,
                                          std::vector<std::uint64_t>* records,
                                          const std::function<void(std::size_t)>& in_order) {
  const std::size_t n = parts.ranges.size();
  std::vector<CsvReader> readers(n);
  if (records) records->assign(n, 0);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<char> read(n, 0);
  std::size_t proved = 0;    // parts before this one are read and their cuts proved
  std::uint64_t before = 1;  // records before part `proved`, the header being record 1
  std::optional<std::string> outcome = std::string();
  run_parallel(std::min<std::size_t>(n, usable_cores()), [&](std::size_t) {
    while (!stop.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1);
      if (i >= n) return;
      readers[i].open_range(parts.file.fd(), parts.ranges[i].begin, parts.ranges[i].end, parts.delimiter);
      body(i, readers[i]);
      readers[i].release();
      std::lock_guard<std::mutex> held(lock);
      read[i] = 1;
      // In file order: the first part starts a record, and each part that ends outside quotes hands the next
      // a record boundary, so a part's error or quoted end is its own as long as every part before it held.
      while (proved < n && read[proved] && !stop.load(std::memory_order_relaxed)) {
        const CsvReader& r = readers[proved];
        if (!r.error().empty() || r.ended_in_quotes()) {
          // A part before the last that ends inside quotes was cut inside a quoted field; the last one holds
          // a quote the file never closes.
          if (!r.error().empty())
            outcome = r.error_after(before);
          else if (proved + 1 < n)
            outcome = std::nullopt;
          else
            outcome = r.unterminated_error();
          stop = true;
          break;
        }
        before += r.records();
        if (records) (*records)[proved] = r.records();
        if (in_order) in_order(proved);
        ++proved;
      }
    }
  });
  return outcome;
}

}  // namespace varnok::sheets
