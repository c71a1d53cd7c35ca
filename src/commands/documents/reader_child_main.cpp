// Outside documents are parsed here, in a short-lived sandboxed process of its own under a time and memory
// limit: a file made to hang, exhaust or crash its parser ends this process, never the application.
// Usage: varnok-document-reader JOB, the document on standard input. Jobs: docx, pptx (document text),
// artifact-docx, artifact-pptx (artifact search text), pdf-literal (text shown in the content streams),
// pdf-pages (the page count), pdf-images (picture data URLs, one a line).
// Exit 0 with the answer on standard output; 2 with the failure line on standard error; 3 when memory ran
// out.
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>

#include "commands/documents/extract.hpp"
#include "commands/documents/internal.hpp"
#include "core/utf8.hpp"

namespace {

using namespace varnok;

bool read_input(std::string& out) {
  constexpr std::size_t kMax = fs::kPackageFileMaxBytes + 1;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(0, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMax) return false;
  }
}

void write_all(std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = write(1, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

Result<std::string> artifact_package_text(std::string_view bytes, fs::OfficePackage kind) {
  auto parts = fs::office_part_texts(bytes, kind, "zip_xml_read_failed", fs::XmlEntities::basic);
  if (!parts) return std::unexpected(parts.error());
  std::string out;
  for (std::size_t i = 0; i < parts->size(); ++i) {
    if (i != 0) out += '\n';
    out += (*parts)[i].second;
  }
  return out;
}

Result<std::string> run_job(std::string_view job, std::string_view bytes) {
  if (job == "docx") return fs::docx_bytes_to_text(bytes);
  if (job == "pptx") return fs::pptx_bytes_to_text(bytes);
  if (job == "artifact-docx") return artifact_package_text(bytes, fs::OfficePackage::word);
  if (job == "artifact-pptx") return artifact_package_text(bytes, fs::OfficePackage::slides);
  if (job == "pdf-literal") return fs::pdf_literal_fallback(bytes);
  if (job == "pdf-pages") return std::to_string(fs::pdf_bytes_page_count(bytes));
  if (job == "pdf-images") {
    std::string out;
    for (const auto& url : fs::pdf_image_data_urls(bytes)) out += url + "\n";
    return out;
  }
  return fail("unknown job");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: varnok-document-reader JOB < document\n", stderr);
    return 64;
  }
  try {
    std::string bytes;
    if (!read_input(bytes)) {
      std::fputs("the document could not be read\n", stderr);
      return 2;
    }
    auto answer = run_job(argv[1], bytes);
    if (!answer) {
      std::fputs((answer.error().line + "\n").c_str(), stderr);
      return 2;
    }
    write_all(*answer);
    return 0;
  } catch (const std::bad_alloc&) {
    return 3;
  }
}
