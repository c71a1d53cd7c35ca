// The legacy .xls reader runs here, in a short-lived sandboxed process of its own, so that whatever a hostile
// file does to the parser ends this process under its time and memory limits, never the application.
// Usage: varnok-xls-reader [sheet index], the workbook on standard input.
// Output lines: "S\t<name>" for each sheet; with an index, "C\t<row>\t<col>\t<kind>\t<value>" for each cell
// that holds a value (kinds: N number, D date serial, T text, B boolean 0/1, E error code text).
// Failure: one line on stderr.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "commands/sheets/xls_biff.hpp"

namespace {

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

int refuse(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return 2;
}

// The workbook's bytes: standard input mapped when it is a file (no copy), else read whole into `buffer`.
std::optional<std::string_view> read_stdin(std::string& buffer) {
  struct stat st {};
  if (fstat(0, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* at = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, 0, 0);
    if (at != MAP_FAILED) return std::string_view(static_cast<const char*>(at), static_cast<std::size_t>(st.st_size));
  }
  char block[65536];
  for (;;) {
    const ssize_t n = read(0, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return std::string_view(buffer);
    buffer.append(block, static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::size_t> wanted;
  if (argc > 1) wanted = std::strtoul(argv[1], nullptr, 10);
  std::string buffer;
  const auto bytes = read_stdin(buffer);
  if (!bytes) return refuse("Xls error: cannot read the file");
  std::string out;
  bool write_failed = false;
  const auto flush = [&] {
    if (!write_failed && !out.empty() && std::fwrite(out.data(), 1, out.size(), stdout) != out.size())
      write_failed = true;
    out.clear();
  };
  char number[40];
  varnok::sheets::XlsVisitor visit;
  visit.sheet = [&](const std::string& name) {
    out += "S\t";
    append_escaped(out, name);
    out += '\n';
  };
  visit.cell = [&](const varnok::sheets::XlsCell& c) {
    std::snprintf(number, sizeof number, "C\t%u\t%u\t%c\t", c.row, c.col, c.kind);
    out += number;
    if (c.kind == 'T' || c.kind == 'E') {
      append_escaped(out, c.text);
    } else {
      std::snprintf(number, sizeof number, "%.17g", c.number);
      out += number;
    }
    out += '\n';
    if (out.size() > (1u << 20)) flush();
  };
  const std::string error = varnok::sheets::read_biff_workbook(*bytes, wanted, visit);
  if (!error.empty()) return refuse(error);
  flush();
  return !write_failed && std::fflush(stdout) == 0 ? 0 : refuse("Xls error: cannot write the cells");
}
