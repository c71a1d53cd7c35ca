// Document readings in a sandboxed child under a time and memory bound: the PDF text extractor (pdftotext)
// and our own reader (varnok-document-reader) for packages, page counts, pictures and the content-stream
// text.
#include "commands/documents/bounded.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/child_process.hpp"
#include "platform/os_error.hpp"
#include "platform/sandbox.hpp"

namespace varnok::fs {
namespace {

namespace fsys = std::filesystem;

constexpr const char* kReaderName = "varnok-document-reader";
constexpr const char* kPdftotext = "/usr/bin/pdftotext";
constexpr std::size_t kMaxTextOutput = 128 * kMiB;
constexpr std::size_t kMaxImagesOutput = 48 * kMiB;  // eight pictures of 3 MiB as Base64, with room
// pdf_file_to_text compares the reader's error with this whole line, so it must stay equal, byte
// for byte, to the line pdf_literal_fallback fails with.
constexpr std::string_view kNoTextLine = "pdf_text_extraction_failed: no literal text objects found";

#ifdef __SANITIZE_ADDRESS__
constexpr bool kReaderInstrumented = true;  // its shadow memory needs an unlimited address space
#else
constexpr bool kReaderInstrumented = false;
#endif

// The common outcome of both ways to run a child. A code of -1 means there was no exit code, and
// signal 0 means no signal ended it.
struct ChildRun {
  int code = -1;
  int signal = 0;
  bool timed_out = false, too_large = false;
  std::string out, err;
};

// Rounds up, since the limits and messages take whole seconds: 1500 ms gives 2499 ms and so 2 s.
// Zero still gives 1.
long long whole_seconds(std::chrono::milliseconds t) {
  return std::max<long long>(
      1, std::chrono::duration_cast<std::chrono::seconds>(t + std::chrono::milliseconds(999)).count());
}

std::vector<std::string> child_limits(const ReadBounds& b, bool instrumented) {
  // These are prlimit options. The CPU limit is 5 s above the wall time (60 s gives 65), so the
  // wall clock normally ends a busy single-threaded reader first and the CPU limit is a second
  // stop.
  std::vector<std::string> limits = {"--nproc=16", "--fsize=1048576", "--core=0",
                                     "--cpu=" + std::to_string(whole_seconds(b.time) + 5)};
  if (!instrumented) limits.push_back("--as=" + std::to_string(b.memory));
  return limits;
}

// Runs `argv` on the file at `path` as its standard input, in the sandbox where this machine has one, else as
// a process of its own under the same limits. The error is why it could not start.
Result<ChildRun> run_reader(const std::vector<std::string>& argv, const std::string& path,
                            const ReadBounds& b, std::size_t max_output, bool instrumented) {
  // In the sandbox this descriptor becomes the child's standard input. Without a sandbox it only
  // shows that the file opens, and gives the errno for the error when it does not.
  const int input = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0) return fail(os_error_detail(errno));
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  // An instrumented reader runs without the address space limit, so the sanitizer enforces the
  // memory bound on resident memory instead: 2048 MiB by default.
  if (instrumented)
    env.push_back("ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:hard_rss_limit_mb=" +
                  std::to_string(b.memory / kMiB));
  ChildRun run;
  if (sandbox_available()) {
    SandboxSpec spec;
    spec.argv = argv;
    // Only a program outside /usr/ is named as a read-only path of its own; pdftotext adds none.
    if (!argv[0].starts_with("/usr/")) spec.read_only = {argv[0]};
    spec.limits = child_limits(b, instrumented);
    auto ran = run_sandboxed(spec, input, b.time, max_output, env);
    close(input);
    if (!ran) return fail(ran.error().line);
    run.code = ran->exit_code, run.signal = ran->term_signal, run.timed_out = ran->timed_out;
    run.too_large = ran->out_truncated;
    // Exit code 137, for example, becomes signal 9. Without this step stop_detail would see no
    // signal, and a crash would pass for an ordinary failure of the reader.
    if (run.code > 128 && run.code <= 128 + 64)
      run.signal = run.code - 128;  // the sandbox's init reports a signal so
    run.out = std::move(ran->out), run.err = std::move(ran->err);
    return run;
  }
  close(input);
  // Without the sandbox the child gets its input through stdin_data, so the whole file is first
  // read into this process's memory.
  std::ifstream in(path, std::ios::binary);
  ChildOptions o;
  o.argv = {"prlimit"};
  for (auto& l : child_limits(b, instrumented)) o.argv.push_back(l);
  // Ends prlimit's own options, so that the reader's arguments are not parsed as limits.
  o.argv.push_back("--");
  o.argv.insert(o.argv.end(), argv.begin(), argv.end());
  o.stdin_data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  o.timeout = b.time;
  o.max_output_bytes = max_output;
  o.clear_env = true;
  // Splits at the first equals sign only, because the value of ASAN_OPTIONS contains more of them.
  for (const auto& e : env) o.env[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
  ChildResult r = run_child(o);
  if (!r.started) return fail(os_error_detail(r.spawn_errno));
  // A child ended by a signal has no exit code; -1 keeps it from passing for the success code 0.
  run.code = r.exit_code.value_or(-1), run.signal = r.term_signal, run.timed_out = r.timed_out;
  run.too_large = r.out_truncated;
  run.out = std::move(r.out), run.err = std::move(r.err);
  return run;
}

// Running out of memory has no exit status of its own: an uncaught std::bad_alloc, for instance,
// ends in SIGABRT like other faults. The words on standard error tell the cases apart.
bool mentions_memory(std::string_view err) {
  for (std::string_view sign : {"bad_alloc", "Out of memory", "out of memory", "rss limit",
                                "allocation-size-too-big", "requested allocation size"})
    if (err.find(sign) != std::string_view::npos) return true;
  return false;
}

// Why the reading ended before its answer, when a bound or a fault ended it.
std::optional<std::string> stop_detail(const ChildRun& r, const ReadBounds& b, std::size_t max_output) {
  // The order of the tests decides the message. A child stopped for its time or its output may
  // also show a signal, and so may one that ran out of memory, so the plain signal test comes
  // last; before the others it would call those files damaged. Nullopt leaves the exit code to the
  // caller.
  if (r.timed_out || r.signal == SIGXCPU)
    return "reading the document took longer than " + std::to_string(whole_seconds(b.time)) +
           " seconds, so it was stopped";
  if (r.too_large)
    return "the document's text is larger than " + std::to_string(max_output / kMiB) +
           " MiB, so its reading was stopped";
  if (r.code == 3 || mentions_memory(r.err))
    return "reading the document needed more than " + std::to_string(b.memory / kMiB) +
           " MiB of memory, so it was stopped";
  if (r.signal != 0) return "the file is damaged: its reader stopped on signal " + std::to_string(r.signal);
  return std::nullopt;
}

// What poppler said last, without its "Syntax Error: " kind.
std::string poppler_message(std::string_view err) {
  // Each turn cuts one line off the front of err. Blank lines do not replace the last line that
  // had words, so trailing empty lines do no harm.
  std::string_view last;
  while (!err.empty()) {
    const std::size_t nl = err.find('\n');
    std::string_view line = err.substr(0, nl);
    err = nl == std::string_view::npos ? std::string_view() : err.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty()) last = line;
  }
  // Each kind is tried once, in this order, on what is left of the line. When nothing remains, a
  // general phrase stands in, so the detail is never empty.
  for (std::string_view kind : {"Syntax Error: ", "Syntax Warning: ", "Internal Error: ",
                                "Command Line Error: ", "I/O Error: ", "Permission Error: ", "Error: "})
    if (last.starts_with(kind)) last.remove_prefix(kind.size());
  if (last.empty()) return "it could not load the file";
  // Keeps at most 300 bytes, since the line can quote content of the file at length.
  return std::string(last.substr(0, 300));
}

// The kinds exist for pdf_file_to_text: only damaged lets it try the content streams, while
// protected_ and stopped end the reading.
enum class PdfFailure { none, protected_, damaged, stopped };

struct PdfText {
  PdfFailure failure = PdfFailure::none;
  std::string text;  // the text, or the failure's detail
};

PdfText run_pdftotext(const std::string& path, const ReadBounds& b) {
  // The two dashes make pdftotext read standard input and write standard output, which are the
  // channels run_reader provides.
  auto run =
      run_reader({kPdftotext, "-enc", "UTF-8", "-eol", "unix", "-", "-"}, path, b, kMaxTextOutput, false);
  if (!run) return {PdfFailure::stopped, "the text extractor could not start: " + run.error().line};
  if (auto stop = stop_detail(*run, b, kMaxTextOutput)) return {PdfFailure::stopped, *stop};
  if (run->code == 0) {
    // A glyph mapped to U+0000 is no character; the page goes on after it.
    std::erase(run->out, '\0');
    return {PdfFailure::none, std::move(run->out)};
  }
  // Tested only after a non-zero exit, so an encrypted file that pdftotext can open without being
  // given a password has already returned its text.
  if (run->err.find("Incorrect password") != std::string::npos)
    return {PdfFailure::protected_, std::string(kPdfProtected)};
  return {PdfFailure::damaged,
          "the file is damaged or not a PDF (poppler: " + poppler_message(run->err) + ")"};
}

// Our reader's answer for one job; the error is the reader's own line, or "{stop_code}: {detail}".
Result<std::string> run_job(const std::string& job, const std::string& path, std::string_view stop_code,
                            const ReadBounds& b, std::size_t max_output = kMaxTextOutput) {
  // The job name is the reader's only argument; the document itself arrives on standard input.
  auto run = run_reader({document_reader_path(), job}, path, b, max_output, kReaderInstrumented);
  if (!run)
    return fail(std::string(stop_code) + ": the document reader could not start: " + run.error().line);
  // Must come before the exit codes are read: code 3 means memory here, and a stopped child may
  // have left part of its output, which must not count as an answer.
  if (auto stop = stop_detail(*run, b, max_output)) return fail(std::string(stop_code) + ": " + *stop);
  if (run->code == 0) return std::move(run->out);
  const std::string first = run->err.substr(0, run->err.find('\n'));
  // With exit code 2 the first line on standard error is already a complete error with its own
  // code, so it is passed on without stop_code. An empty line falls through to the general
  // message.
  if (run->code == 2 && !first.empty()) return fail(first);
  return fail(std::string(stop_code) + ": the document reader failed (exit code " +
              std::to_string(run->code) + ")");
}

}  // namespace

std::string document_reader_path() {
  std::error_code ec;
  // Only the directory of the link is used, so the " (deleted)" that Linux appends once the
  // running executable has been replaced on disk does not matter. If the link cannot be read, the
  // bare name is returned.
  const auto exe = fsys::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(kReaderName) : (exe.parent_path() / kReaderName).string();
}

// Unlike pdf_file_to_text, this keeps line and page breaks and does not try the content streams.
Result<std::string> pdf_file_extractor_text(const std::string& path, const ReadBounds& bounds) {
  PdfText r = run_pdftotext(path, bounds);
  if (r.failure != PdfFailure::none) return fail(r.text);
  return std::move(r.text);
}

Result<std::string> pdf_file_to_text(const std::string& path, const ReadBounds& bounds) {
  PdfText r = run_pdftotext(path, bounds);
  if (r.failure == PdfFailure::none) {
    std::string one_line = collapse_whitespace(r.text);
    // The extractor read every page and found no text (a scan): the raw bytes would only give picture data.
    if (one_line.empty()) return fail(std::string(kNoTextLine));
    return one_line;
  }
  // A password or a bound that was hit ends the reading here; a second reader would meet the same
  // password, or take as much time again.
  if (r.failure != PdfFailure::damaged) return fail("pdf_text_extraction_failed: " + r.text);
  // A file the extractor cannot load may still show its text plainly in its content streams.
  auto shown = run_job("pdf-literal", path, "pdf_text_extraction_failed", bounds);
  // The second reader's result stands, text or error, with one exception: if it found no text
  // either, poppler's message about the damage says more than "no text" would.
  if (shown || shown.error().line != kNoTextLine) return shown;
  return fail("pdf_text_extraction_failed: " + r.text);
}

Result<std::string> office_file_to_text(const std::string& path, OfficePackage kind,
                                        std::string_view stop_code, const ReadBounds& bounds) {
  // Every kind other than word is read as slides, so a new OfficePackage value needs its own job
  // name here and in office_file_artifact_text.
  return run_job(kind == OfficePackage::word ? "docx" : "pptx", path, stop_code, bounds);
}

Result<std::string> office_file_artifact_text(const std::string& path, OfficePackage kind,
                                              std::string_view stop_code, const ReadBounds& bounds) {
  return run_job(kind == OfficePackage::word ? "artifact-docx" : "artifact-pptx", path, stop_code, bounds);
}

std::size_t pdf_file_page_count(const std::string& path, const ReadBounds& bounds) {
  // The answer is one number, so 64 bytes are plenty; more output counts as a failed reading and
  // gives 0.
  auto out = run_job("pdf-pages", path, "pdf_page_count_failed", bounds, 64);
  if (!out) return 0;
  std::size_t n = 0;
  for (char c : *out) {
    // The reader must print bare digits: even a trailing newline makes the count 0, as does empty
    // output. "128" builds up as 1, 12, 128.
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

Result<std::vector<std::string>> pdf_file_image_data_urls(const std::string& path, const ReadBounds& bounds) {
  auto out = run_job("pdf-images", path, "pdf_image_extraction_failed", bounds, kMaxImagesOutput);
  if (!out) return std::unexpected(out.error());
  std::vector<std::string> urls;
  std::size_t at = 0;
  while (at < out->size()) {
    const std::size_t nl = out->find('\n', at);
    // A line counts only with its newline, so a last line without one is dropped and not returned
    // as a shortened URL.
    if (nl == std::string::npos) break;
    // Lines that do not begin with "data:" are skipped without an error.
    if (out->compare(at, 5, "data:") == 0) urls.push_back(out->substr(at, nl - at));
    at = nl + 1;
  }
  return urls;
}

Result<std::string> extract_pdf_text(const std::string& path) {
  RegularFile file;
  // A path that fails the open or the size limit gets its error here, before a child is started
  // for it.
  if (auto ec = open_regular_file(path, kPdfMaxBytes, file))
    return fail("document_read_failed:" + path + ": " + file_limit_detail(ec, kPdfMaxBytes));
  return pdf_file_to_text(path);
}

namespace {
Result<std::string> package_file_text(const std::string& path, OfficePackage kind) {
  RegularFile file;
  if (auto ec = open_regular_file(path, kPackageFileMaxBytes, file))
    return fail("document_read_failed:" + path + ": " + file_limit_detail(ec, kPackageFileMaxBytes));
  // The path is part of the stop code, so a bound hit in the child reads
  // "document_read_failed:{path}: {detail}", the same shape as the open error above.
  return office_file_to_text(path, kind, "document_read_failed:" + path);
}
}  // namespace

Result<std::string> extract_docx_text(const std::string& path) {
  return package_file_text(path, OfficePackage::word);
}
Result<std::string> extract_pptx_text(const std::string& path) {
  return package_file_text(path, OfficePackage::slides);
}

}  // namespace varnok::fs
