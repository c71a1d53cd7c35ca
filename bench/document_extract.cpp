// PDF text extraction time per page on a text PDF of 50 and of 400 pages, beside pdftotext on the same file
// (its start-up, timed on a one-page file, taken off).
// Figures: ours_ms_per_page, pdftotext_ms_per_page and ratio (goal: ratio within 1.05).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/documents/extract.hpp"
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

void BM_PdfTextPerPageVsPdftotext(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const auto path = std::filesystem::temp_directory_path() / ("bench-extract-" + std::to_string(getpid()) + ".pdf");
  std::ofstream(path, std::ios::binary) << text_pdf(pages);
  using clock = std::chrono::steady_clock;
  clock::duration ours{}, theirs{};
  varnok::ChildOptions pdftotext;
  pdftotext.argv = {"pdftotext", path.string(), "-"};
  // pdftotext's start-up, taken off its time: the same run on a one-page file.
  const auto small = std::filesystem::temp_directory_path() / ("bench-extract-1-" + std::to_string(getpid()) + ".pdf");
  std::ofstream(small, std::ios::binary) << text_pdf(1);
  varnok::ChildOptions startup;
  startup.argv = {"pdftotext", small.string(), "-"};
  clock::duration start_up{};
  for (auto _ : state) {
    auto t0 = clock::now();
    auto text = varnok::fs::extract_pdf_text(path.string());
    auto t1 = clock::now();
    auto child = varnok::run_child(pdftotext);
    auto t2 = clock::now();
    auto small_child = varnok::run_child(startup);
    start_up += clock::now() - t2;
    benchmark::DoNotOptimize(small_child);
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(child);
    if (!text || !child.success()) state.SkipWithError("extraction failed");
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  std::filesystem::remove(path);
  std::filesystem::remove(small);
  const double n = static_cast<double>(state.iterations()) * pages;
  const double ours_ms = std::chrono::duration<double, std::milli>(ours).count() / n;
  const double theirs_ms = std::chrono::duration<double, std::milli>(theirs - start_up).count() / n;
  state.counters["ours_ms_per_page"] = ours_ms;
  state.counters["pdftotext_ms_per_page"] = theirs_ms;
  state.counters["ratio"] = theirs_ms > 0 ? ours_ms / theirs_ms : 0;
}
BENCHMARK(BM_PdfTextPerPageVsPdftotext)->Arg(50)->Arg(400)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
