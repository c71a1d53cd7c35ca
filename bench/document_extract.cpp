// PDF text extraction time per page on a 50-page text PDF, beside pdftotext on the same file.
// Figures: ours_ms_per_page, pdftotext_ms_per_page and ratio (goal: ratio within 1.2).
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

constexpr int kPages = 50;

std::string fifty_page_pdf() {
  std::vector<std::string> objs;
  std::string kids;
  for (int i = 0; i < kPages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int p = 0; p < kPages; ++p) {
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
  const auto path = std::filesystem::temp_directory_path() / ("bench-extract-" + std::to_string(getpid()) + ".pdf");
  std::ofstream(path, std::ios::binary) << fifty_page_pdf();
  using clock = std::chrono::steady_clock;
  clock::duration ours{}, theirs{};
  varnok::ChildOptions pdftotext;
  pdftotext.argv = {"pdftotext", path.string(), "-"};
  for (auto _ : state) {
    auto t0 = clock::now();
    auto text = varnok::fs::extract_pdf_text(path.string());
    auto t1 = clock::now();
    auto child = varnok::run_child(pdftotext);
    auto t2 = clock::now();
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(child);
    if (!text || !child.success()) state.SkipWithError("extraction failed");
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  std::filesystem::remove(path);
  const double n = static_cast<double>(state.iterations()) * kPages;
  const double ours_ms = std::chrono::duration<double, std::milli>(ours).count() / n;
  const double theirs_ms = std::chrono::duration<double, std::milli>(theirs).count() / n;
  state.counters["ours_ms_per_page"] = ours_ms;
  state.counters["pdftotext_ms_per_page"] = theirs_ms;
  state.counters["ratio"] = theirs_ms > 0 ? ours_ms / theirs_ms : 0;
}
BENCHMARK(BM_PdfTextPerPageVsPdftotext)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
