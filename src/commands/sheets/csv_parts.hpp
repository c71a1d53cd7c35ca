#pragma once
// Large delimited files read in parts, one thread each. The file is cut after a line feed; whether a cut lies
// inside a quoted field is known once the part before it has been read: the cuts are taken on trust at the
// first line feed after each stretch, and in the rare file where one proves to lie inside quotes, the file is
// cut again after every stretch has been read, in parallel, from each state the reader may be in at its start,
// which chained in file order gives the state at every cut.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/sheets/csv.hpp"
#include "core/regular_file.hpp"

namespace varnok::sheets {

// When the reading commands scan a delimited file in parts; tests lower the size so a small fixture is cut.
struct ScanOptions {
  std::uint64_t parallel_from = 64 * kMiB;
  unsigned parts = 0;  // 0: `parts_per_core` of split_csv for each core this process may run on
};

struct CsvParts {
  RegularFile file;
  std::vector<std::string> header;  // the first record, read before the parts
  char delimiter = ',';             // found from the file, as the one-pass reader finds it
  struct Range {
    std::uint64_t begin, end;
  };
  std::vector<Range> ranges;  // in file order; together they hold every byte after the header record
};

// The cores this process may run on (its affinity mask, so `taskset -c 2` gives 1).
unsigned usable_cores();

// The parts of a delimited file, or nothing when it is to be read in one pass: another format, a file below
// the size, one core, one part, or anything out of the ordinary (the one-pass reader then answers the error).
// `counted`: read the whole file once first for the reader's state at each cut, so that every cut holds.
// More parts than cores let a core that is held up by other work take fewer of them.
std::optional<CsvParts> split_csv(const std::string& path, const ScanOptions& options, bool counted = false,
                                  unsigned parts_per_core = 1);

// body(i) for every i below n: n - 1 threads are made for the call and the calling thread takes part 0. An
// exception of a body is thrown again here once every body has ended.
void run_parallel(std::size_t n, const std::function<void(std::size_t)>& body);

// Reads the parts with body(i, reader), one thread per core each taking the next part in file order until
// none is left; the body calls reader.next() until it answers false. `in_order(i)`, when given, runs under a
// lock once part i and every part before it have been read and their cuts proved, in file order, while the
// other parts are still being read.
// Answers the reading error of the first failing part in file order, its record counted over the whole file
// (the header being record 1), or empty; nothing when a cut proved to lie inside a quoted field, so that the
// parts read wrong records: the caller drops what the bodies gathered and splits again with quotes counted.
// `records` receives the records read in each part.
std::optional<std::string> scan_csv_parts(const CsvParts& parts,
                                          const std::function<void(std::size_t, CsvReader&)>& body,
                                          std::vector<std::uint64_t>* records = nullptr,
                                          const std::function<void(std::size_t)>& in_order = {});

}  // namespace varnok::sheets
