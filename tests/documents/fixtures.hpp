#pragma once
// Small PDF, JPEG and ZIP fixtures made by the tests themselves.
#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands/documents/text.hpp"
#include "support/support.hpp"

namespace varnok::fs::fixtures {

// A PDF from object bodies numbered 1..n (object 1 the catalog), with a correct cross-reference table.
inline std::string make_pdf(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

inline std::string stream(const std::string& dict_entries, const std::string& data) {
  return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

inline std::string deflate(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size());
  out.resize(size);
  return out;
}

// A grey JPEG of the given size (a gradient, so it is not trivially small).
inline std::string make_jpeg(int width, int height) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width));
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < width; ++x) row[static_cast<std::size_t>(x)] = static_cast<unsigned char>((x * 7 + c.next_scanline * 3) & 0xFF);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), len);
  free(buf);
  return out;
}

// A one-page PDF whose page shows `text` (uncompressed content) and holds the given extra objects (numbered
// from 6 on).
inline std::string text_pdf(const std::vector<std::string>& page_texts, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> objs(2);
  const std::size_t pages = page_texts.size();
  std::string kids;
  for (std::size_t i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objs[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");  // 3
  for (std::size_t i = 0; i < pages; ++i) {
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
    objs.push_back(stream("", "BT /F1 12 Tf 72 720 Td (" + page_texts[i] + ") Tj ET"));
  }
  for (const auto& e : extra) objs.push_back(e);
  return make_pdf(objs);
}

// Writes a ZIP with the entries in the given order, using Python's zipfile (an independent writer); the
// entries are deflated, or stored as they are.
inline void python_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                       bool deflated = true) {
  std::string script = std::string("import sys, zipfile, json, base64\nentries = json.loads(sys.stdin.read())\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.") +
                       (deflated ? "ZIP_DEFLATED" : "ZIP_STORED") + ") as z:\n"
                       "    for name, data in entries: z.writestr(name, base64.b64decode(data))\n";
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [n, t] : entries) list.push_back(nlohmann::json::array({n, base64_encode(t)}));
  auto r = testing::run_program({"python3", "-c", script, path}, list.dump());
  if (r.exit_code != 0) throw std::runtime_error("python zip failed: " + r.err);
}

}  // namespace varnok::fs::fixtures
