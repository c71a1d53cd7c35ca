// XLS (BIFF) reading. The parser of hostile binary input runs in a short-lived sandboxed helper
// (varnok-xls-reader beside our executable) under a time and memory limit: a fault there ends the helper and
// becomes an error line here.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "commands/sheets/workbook.hpp"
#include "commands/sheets/xls_biff.hpp"
#include "commands/sheets/xls_child.hpp"
#include "platform/child_process.hpp"
#include "platform/os_error.hpp"
#include "platform/sandbox.hpp"

namespace varnok::sheets {

namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// Turns the path of an .xls file into sheet names and cells. The first bytes are checked, the
// helper is run with the workbook on its standard input, and the tab-separated lines it prints are
// parsed into an XlsBook. A reader from open_xls gets its names in load; each later read_sheet
// finds the name's position among them and runs the helper again for that one sheet. Between calls
// only the two paths and the names are kept, never cells.
constexpr std::size_t kMaxChildOutput = 256u << 20;
constexpr const char* kHelperName = "varnok-xls-reader";

std::vector<std::string> child_limits() {
  // The file size limit is 512 MiB, twice kMaxChildOutput, and 120 CPU seconds is twice the
  // default wall-clock limit.
  std::vector<std::string> limits = {"--nproc=16", "--fsize=536870912", "--core=0", "--cpu=120"};
#ifndef __SANITIZE_ADDRESS__
  limits.push_back("--as=2147483648");  // the sanitizer's shadow memory needs an unlimited address space
#endif
  return limits;
}

// Undoes the helper's append_escaped. Any escaped character other than t, n or r stands for
// itself, which covers the doubled backslash; a lone backslash at the very end is kept as it is.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Splits at no more than at_most - 1 tabs, so the last field keeps the rest of the line. With 4,
// "3\t2\tN\t1.5" gives "3", "2", "N" and "1.5"; a line with fewer tabs gives fewer fields, which
// the caller must check.
std::vector<std::string_view> fields(std::string_view line, std::size_t at_most) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < at_most) {
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    out.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  out.push_back(line);
  return out;
}

std::optional<std::uint32_t> number_field(std::string_view s) {
  // Nine digits reach at most 999999999, which fits 32 bits, so the loop needs no overflow check.
  if (s.empty() || s.size() > 9) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

// Accepts just the line forms the helper prints; anything else fails the whole answer instead of
// returning part of a sheet.
Result<XlsBook> parse_answer(const std::string& out) {
  XlsBook book;
  const auto bad = [] { return fail("Xls error: the reader's answer is malformed"); };
  std::size_t at = 0;
  while (at < out.size()) {
    auto end = out.find('\n', at);
    // A last line without its newline means the output was cut short, so it is refused.
    if (end == std::string::npos) return bad();
    const std::string_view line(out.data() + at, end - at);
    at = end + 1;
    if (line.starts_with("S\t")) {
      book.names.push_back(unescape(line.substr(2)));
      continue;
    }
    if (!line.starts_with("C\t")) return bad();
    const auto f = fields(line.substr(2), 4);
    if (f.size() != 4 || f[2].size() != 1) return bad();
    const auto row = number_field(f[0]);
    const auto col = number_field(f[1]);
    if (!row || !col) return bad();
    WbCell cell;
    using K = WbCell::Kind;
    const char kind = f[2][0];
    if (kind == 'N' || kind == 'D' || kind == 'B') {
      // strtod needs a terminated string, and the field is only a view into the larger answer.
      const std::string text(f[3]);
      char* stop = nullptr;
      cell.number = std::strtod(text.c_str(), &stop);
      // The empty case needs its own test: strtod would stop at once on the terminator and look
      // successful with 0.
      if (text.empty() || *stop != '\0') return bad();
      cell.kind = kind == 'N' ? K::Float : kind == 'D' ? K::DateTime : K::Bool;
    } else if (kind == 'T' || kind == 'E') {
      cell.kind = kind == 'T' ? K::Text : K::Error;
      cell.text = unescape(f[3]);
    } else {
      return bad();
    }
    if (auto added = book.cells.add(*row, *col, std::move(cell)); !added) return std::unexpected(added.error());
  }
  book.cells.finish();
  return book;
}

// The helper's answer, or its failure as one line.
Result<std::string> run_helper(const std::string& helper, const std::string& path, std::optional<std::size_t> sheet,
                               std::chrono::milliseconds limit) {
  std::vector<std::string> args = {helper};
  if (sheet) args.push_back(std::to_string(*sheet));
  // Opened here for both branches, so that a failure is reported with its errno. The descriptor
  // belongs to this function, and each branch closes it.
  const int input = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0) return fail("Xls error: cannot open the file: " + os_error_detail(errno));
  int code = 0, signal = 0;
  bool timed_out = false, too_large = false;
  std::string out, err;
  if (sandbox_available()) {
    SandboxSpec spec;
    spec.argv = args;
    // The workbook's path is not listed, because the helper reads it through the descriptor passed
    // as its input.
    spec.read_only = {helper};
    spec.limits = child_limits();
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
#ifdef __SANITIZE_ADDRESS__
    // Sanitizer builds go without --as, so this cap of 2048 MB on resident memory takes its place.
    env.push_back("ASAN_OPTIONS=detect_leaks=0:hard_rss_limit_mb=2048");
#endif
    auto ran = run_sandboxed(spec, input, limit, kMaxChildOutput, env);
    close(input);
    if (!ran) return fail("Xls error: the reader could not start: " + ran.error().line);
    code = ran->exit_code, signal = ran->term_signal, timed_out = ran->timed_out, too_large = ran->out_truncated;
    // Exit code 139, for example, becomes signal 11 and is then reported as a signal below.
    if (code > 128 && code <= 128 + 64) signal = code - 128;  // the sandbox's init reports a signal so
    out = std::move(ran->out), err = std::move(ran->err);
  } else {
    // No sandbox on this machine: still a process of its own, under the same limits.
    close(input);
    std::ifstream in(path, std::ios::binary);
    ChildOptions o;
    o.argv = {"prlimit"};
    for (auto& l : child_limits()) o.argv.push_back(l);
    // Ends prlimit's own options; what follows is the command it runs.
    o.argv.push_back("--");
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.stdin_data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    o.timeout = limit;
    o.max_output_bytes = kMaxChildOutput;
    o.clear_env = true;
    ChildResult r = run_child(o);
    if (!r.started) return fail("Xls error: the reader could not start: " + os_error_detail(r.spawn_errno));
    // A child without an exit code gets -1, so it can't pass for a success in the checks below.
    code = r.exit_code.value_or(-1), signal = r.term_signal, timed_out = r.timed_out, too_large = r.out_truncated;
    out = std::move(r.out), err = std::move(r.err);
  }
  // The order of these checks picks the message: a run stopped for time or size may carry a signal
  // or a nonzero code too, and must not be blamed on a malformed file. The seconds are truncated,
  // so a limit of 1500 ms is reported as 1.
  if (timed_out)
    return fail("Xls error: reading the file took longer than " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                " seconds, so it was stopped");
  if (too_large) return fail("Xls error: the sheet is too large to read");
  if (signal != 0)
    return fail("Xls error: the file is malformed; its reader stopped on signal " + std::to_string(signal));
  if (code != 0) {
    // Only the first line of stderr is considered, and it is passed on only with the prefix the
    // helper gives its own refusals.
    const std::string first = err.substr(0, err.find('\n'));
    if (first.starts_with("Xls error: ")) return fail(first);
    return fail("Xls error: the file is malformed; its reader failed (exit code " + std::to_string(code) + ")");
  }
  return out;
}

Result<XlsBook> read_book(const std::string& helper, const std::string& path, std::optional<std::size_t> sheet,
                          std::chrono::milliseconds limit = kXlsReadLimit) {
  auto out = run_helper(helper, path, sheet, limit);
  if (!out) return std::unexpected(out.error());
  return parse_answer(*out);
}

// A missing file or one that does not start as a workbook, told before any child starts: the formats tried in
// turn for an unknown extension ask this reader first.
std::optional<std::string> precheck(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "Xls error: cannot open the file: " + os_error_detail(errno);
  char head[8];
  in.read(head, sizeof head);
  // gcount keeps a file shorter than eight bytes from exposing unset bytes of head.
  if (!looks_like_xls(std::string_view(head, static_cast<std::size_t>(in.gcount()))))
    return "Xls error: the file is not an Excel workbook";
  return std::nullopt;
}

class XlsReader : public WorkbookReader {
 public:
  XlsReader(std::string helper, std::string path) : helper_(std::move(helper)), path_(std::move(path)) {}
  Result<void> load() {
    if (auto line = precheck(path_)) return fail(*line);
    // Without a sheet index the helper prints names and no cells.
    auto book = read_book(helper_, path_, std::nullopt);
    if (!book) return std::unexpected(book.error());
    names_ = std::move(book->names);
    return {};
  }
  const std::vector<std::string>& sheet_names() const override { return names_; }
  Result<SheetData> read_sheet(const std::string& name) override {
    auto i = sheet_position(names_, name);
    if (!i) return std::unexpected(i.error());
    // The position is valid for the helper because names_ keeps the order in which it listed the
    // sheets.
    auto book = read_book(helper_, path_, *i);
    if (!book) return std::unexpected(book.error());
    return std::move(book->cells);
  }

 private:
  std::string helper_, path_;
  std::vector<std::string> names_;
};

}  // namespace

std::string xls_helper_path() {
  std::error_code ec;
  const auto exe = fsys::read_symlink("/proc/self/exe", ec);
  // With the application at /usr/bin/app this gives /usr/bin/varnok-xls-reader; if the link can't
  // be read, the bare name is returned.
  return ec ? std::string(kHelperName) : (exe.parent_path() / kHelperName).string();
}

// Does the same precheck and run as XlsReader, but lets the caller choose the helper and the time
// limit.
Result<XlsBook> read_xls_with(const std::string& helper, const std::string& path, std::optional<std::size_t> sheet,
                              std::chrono::milliseconds limit) {
  if (auto line = precheck(path)) return fail(*line);
  return read_book(helper, path, sheet, limit);
}

Result<std::unique_ptr<WorkbookReader>> open_xls(const std::string& path) {
  auto r = std::make_unique<XlsReader>(xls_helper_path(), path);
  // Names are loaded before the reader is handed out, so a caller never holds one whose load
  // failed.
  if (auto l = r->load(); !l) return std::unexpected(l.error());
  return std::unique_ptr<WorkbookReader>(std::move(r));
}

}  // namespace varnok::sheets
