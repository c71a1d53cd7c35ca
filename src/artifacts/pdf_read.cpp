/*
 * Builds the PDF metadata record from two independent reads, so a file that can't be parsed still
 * reports its size.
 */
#include "artifacts/pdf_read.hpp"

#include <sys/stat.h>

#include "core/utf8.hpp"

namespace varnok::artifacts {

Json read_pdf_metadata(const std::string& path) {
  struct stat st {};
  const std::uint64_t size = ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return Json{{"pageCount", pdf_page_count(path)}, {"path", utf8_lossy_per_byte(path)}, {"sizeBytes", size}};
}

}  // namespace varnok::artifacts
