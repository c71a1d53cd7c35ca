// PDF text extraction time per page on a text PDF of 50, 400 and 700 pages, beside pdftotext on the same
// file. Ours is the command body called in this process, as the command server runs it: no process start-up.
// pdftotext runs as a process, so its start-up is taken off: the same binary started on a missing file, which
// pays for exec, loading its libraries and building poppler's global tables and then stops before any
// document work. Each round times the three in turn, so a drift of the machine's speed reaches all of them;
// the figures are medians over the rounds, the ratio the median of the rounds' ratios. The first round also
// checks that our text is pdftotext's with its white space collapsed. Figures: ours_ms_per_page,
// pdftotext_ms_per_page and ratio (goal: ratio within 1.05).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/documents/bounded.hpp"
#include "platform/child_process.hpp"

namespace {

std::string text_pdf(int pages) {
  std::vector<std::string> objs;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int p = 0; p < pages; ++p) {
    std::string content = "BT /F1 10 Tf 12 TL 56 760 Td\n";
    for (int line = 0; line < 55; ++line)
      content += "(Page " + std::to_string(p + 1) + " line " + std::to_string(line + 1) +
                 ": the quarterly figures show steady growth in every region we serve.) '\n";
    content += "ET";
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Contents " + std::to_string(5 + 2 * p) + " 0 R >>");
    objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

double ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Medians, so that a round slowed by another process on the machine does not move the figure.
double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void BM_PdfTextPerPageVsPdftotext(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const auto dir = std::filesystem::temp_directory_path();
  const auto path = dir / ("bench-extract-" + std::to_string(getpid()) + ".pdf");
  std::ofstream(path, std::ios::binary) << text_pdf(pages);
  using clock = std::chrono::steady_clock;
  std::vector<double> ours, theirs, start_up;  // ms per round
  varnok::ChildOptions pdftotext;
  pdftotext.argv = {"pdftotext", path.string(), "-"};
  varnok::ChildOptions startup;
  startup.argv = {"pdftotext",
                  (dir / ("bench-extract-missing-" + std::to_string(getpid()) + ".pdf")).string(), "-"};
  bool checked = false;
  for (auto _ : state) {
    auto t0 = clock::now();
    auto text = varnok::fs::extract_pdf_text(path.string());
    auto t1 = clock::now();
    auto child = varnok::run_child(pdftotext);
    auto t2 = clock::now();
    auto missing = varnok::run_child(startup);
    start_up.push_back(ms(clock::now() - t2));
    ours.push_back(ms(t1 - t0));
    theirs.push_back(ms(t2 - t1));
    if (!text || !child.success() || !missing.started || missing.success()) {
      state.SkipWithError("extraction failed");
      break;
    }
    if (!checked && *text != varnok::fs::collapse_whitespace(child.out)) {
      state.SkipWithError("our text differs from pdftotext's");
      break;
    }
    checked = true;
  }
  std::filesystem::remove(path);
  if (ours.empty()) return;
  const double ours_ms = median(ours) / pages;
  const double theirs_ms = (median(theirs) - median(start_up)) / pages;
  state.counters["ours_ms_per_page"] = ours_ms;
  state.counters["pdftotext_ms_per_page"] = theirs_ms;
  // Round by round, as the three runs of a round met the same load on the machine.
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size(); ++i)
    if (theirs[i] > start_up[i]) ratios.push_back(ours[i] / (theirs[i] - start_up[i]));
  state.counters["ratio"] = ratios.empty() ? 0 : median(ratios);
}
BENCHMARK(BM_PdfTextPerPageVsPdftotext)
    ->Arg(50)
    ->Arg(400)
    ->Arg(700)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
