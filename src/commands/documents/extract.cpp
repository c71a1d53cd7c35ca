// Text of PDF, DOCX and PPTX files.
#include "commands/documents/extract.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#define POINTERHOLDER_TRANSITION 4  // qpdf handles as std::shared_ptr
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <functional>
#include <memory>
#include <mutex>

#include "commands/documents/internal.hpp"
#include "commands/documents/text.hpp"
#include "core/utf8.hpp"

namespace varnok::fs {
namespace {

std::string decode_entities(std::string_view s, XmlEntities which) {
  struct Entity {
    std::string_view name;
    char ch;
    bool basic;
  };
  static constexpr Entity kEntities[] = {
      {"&amp;", '&', true}, {"&lt;", '<', true}, {"&gt;", '>', true}, {"&quot;", '"', false}, {"&apos;", '\'', false}};
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    bool matched = false;
    if (s[i] == '&') {
      for (const auto& e : kEntities) {
        if ((e.basic || which == XmlEntities::all5) && s.substr(i, e.name.size()) == e.name) {
          out.push_back(e.ch);
          i += e.name.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) out.push_back(s[i++]);
  }
  return out;
}

Result<std::string> package_text(std::string_view bytes, OfficePackage kind) {
  auto parts = office_part_texts(bytes, kind, "xml_read_failed", XmlEntities::all5);
  if (!parts) return std::unexpected(parts.error());
  std::string out;
  bool first = true;
  for (const auto& [name, text] : *parts) {
    if (is_blank(text)) continue;
    if (!first) out.push_back('\n');
    out += text;
    first = false;
  }
  if (is_blank(out)) return fail("no_text_extracted");
  return out;
}

// Literal strings shown by text operators, read straight from the file's bytes.
std::string pdf_literal_text(std::string_view bytes) {
  const std::u32string text = decode_utf8_lossy(bytes);
  const std::size_t n = text.size();
  std::string joined;
  std::size_t i = 0;
  while (i < n) {
    if (text[i] != U'(') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool closed = false;
    while (j < n) {
      if (text[j] == U'\\' && j + 1 < n) {
        j += 2;
        continue;
      }
      if (text[j] == U'\\') {
        ++j;
        continue;
      }
      if (text[j] == U')') {
        closed = true;
        break;
      }
      ++j;
    }
    // Whether a ")" ends a literal does not depend on where the literal began (a "(" never sits inside a
    // run of backslashes), so when this "(" finds none, no later one can: stop rather than rescan the rest.
    if (!closed) break;
    const std::u32string_view raw(text.data() + i + 1, j - i - 1);
    const std::u32string_view after(text.data() + j + 1, std::min<std::size_t>(15, n - j - 1));
    const bool shown = after.find(U"Tj") != std::u32string_view::npos || after.find(U"TJ") != std::u32string_view::npos ||
                       after.find(U'\'') != std::u32string_view::npos || after.find(U'"') != std::u32string_view::npos;
    if (shown) {
      std::u32string piece;
      piece.reserve(raw.size());
      for (std::size_t k = 0; k < raw.size(); ++k) {
        if (raw[k] == U'\\' && k + 1 < raw.size()) {
          const char32_t c = raw[++k];
          piece.push_back(c == U'n' ? U'\n' : c == U'r' ? U'\r' : c == U't' ? U'\t' : c);
        } else if (raw[k] != U'\\') {
          piece.push_back(raw[k]);
        }
      }
      bool alpha = false;
      for (char32_t c : piece) alpha = alpha || is_alphabetic(c);
      if (alpha) {
        if (!joined.empty()) joined.push_back(' ');
        joined += encode_utf8(piece);
      }
    }
    i = j + 1;
  }
  return joined;
}

}  // namespace

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t bad = 0;
    const std::size_t len = next_utf8(text, i, c, bad);
    if (len == 0) c = 0xFFFD;
    i += len != 0 ? len : bad;
    if (is_unicode_space(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    if (len != 0)
      out.append(text.substr(i - len, len));
    else
      append_utf8(out, c);
  }
  return out;
}

void XmlTextWalker::feed(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const char b = utf8[i];
    if (static_cast<unsigned char>(b) < 0x80) {
      ++i;
      if (b == '<') {
        inside_ = true;
        if (!last_blank_) walked_.push_back(' ');
        last_blank_ = true;
      } else if (b == '>') {
        inside_ = false;
      } else if (inside_) {
      } else if (is_unicode_space(static_cast<char32_t>(b))) {
        if (!last_blank_) walked_.push_back(' ');
        last_blank_ = true;
      } else {
        walked_.push_back(b);
        last_blank_ = false;
      }
      continue;
    }
    char32_t c = 0;
    std::size_t bad = 0;
    const std::size_t len = next_utf8(utf8, i, c, bad);
    const std::size_t step = len != 0 ? len : bad;
    if (len == 0) c = 0xFFFD;
    if (!inside_) {
      if (is_unicode_space(c)) {
        if (!last_blank_) walked_.push_back(' ');
        last_blank_ = true;
      } else {
        if (len != 0)
          walked_.append(utf8.substr(i, len));
        else
          append_utf8(walked_, c);
        last_blank_ = false;
      }
    }
    i += step;
  }
}

std::string XmlTextWalker::finish(XmlEntities entities) {
  std::string decoded = decode_entities(walked_, entities);
  walked_.clear();
  walked_.shrink_to_fit();
  return collapse_whitespace(decoded);
}

std::string xml_text_of(std::string_view xml, XmlEntities entities) {
  XmlTextWalker walker;
  walker.feed(xml);  // an invalid sequence becomes U+FFFD there
  return walker.finish(entities);
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void prepare_pdf_extractor() {
  static std::once_flag once;
  std::call_once(once, [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    // poppler builds its global tables (encodings, glyph names to Unicode) when a document opens while none
    // is open, and frees them when the last one closes: every call would build them again. A one-page blank
    // document held for the life of the process keeps them.
    static constexpr std::string_view kBlankPdf =
        "%PDF-1.4\n"
        "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
        "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 1 1]>>endobj\n"
        "xref\n0 4\n0000000000 65535 f \n0000000009 00000 n \n0000000052 00000 n \n0000000101 00000 n \n"
        "trailer<</Size 4/Root 1 0 R>>\nstartxref\n160\n%%EOF\n";
    static poppler::document* const held =
        poppler::document::load_from_raw_data(kBlankPdf.data(), static_cast<int>(kBlankPdf.size()));
    (void)held;
  });
}

namespace {

bool is_ascii_white(char32_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
bool is_ascii_printable(char32_t c) { return c > 0x20 && c < 0x80; }

}  // namespace

// poppler's C++ layer hands over each page as UTF-16 made from its UTF-8; turning it back here in one pass,
// white space collapsed on the way, saves a second character-set conversion and a pass over the whole text.
void append_page_text(std::string& out, std::basic_string_view<unsigned short> page, bool one_line) {
  if (page.empty()) return;
  const std::size_t mark = out.size();
  bool pending = one_line && mark != 0;  // a page break is white space
  // At most three bytes for each unit (four for a pair), a line feed or blank before the page, and a blank
  // for each run of white space, which is at least one unit that wrote nothing.
  out.resize_and_overwrite(mark + 3 * page.size() + 1, [&](char* buf, std::size_t) {
    char* w = buf + mark;
    if (!one_line && mark != 0) *w++ = '\n';
    const auto* p = page.data();
    const auto* const end = p + page.size();
    while (p < end) {
      char32_t c = *p++;
      if (c < 0x80) {
        if (one_line && is_ascii_white(c)) {
          pending = w != buf;
          continue;
        }
        if (pending) *w++ = ' ';
        pending = false;
        *w++ = static_cast<char>(c);
        // The rest of a word of printable ASCII, the bulk of most text, without the checks above.
        while (p != end && is_ascii_printable(*p)) *w++ = static_cast<char>(*p++);
        continue;
      }
      if (c >= 0xD800 && c <= 0xDFFF) {
        if (c >= 0xDC00 || p == end || *p < 0xDC00 || *p > 0xDFFF) return mark;
        c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
      }
      if (one_line && is_unicode_space(c)) {
        pending = w != buf;
        continue;
      }
      if (pending) *w++ = ' ';
      pending = false;
      if (c < 0x800) {
        *w++ = static_cast<char>(0xC0 | (c >> 6));
      } else if (c < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (c >> 12));
        *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      } else {
        *w++ = static_cast<char>(0xF0 | (c >> 18));
        *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      }
      *w++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return static_cast<std::size_t>(w - buf);
  });
}

namespace {

Result<std::string> loaded_pdf_text(const std::function<poppler::document*()>& load, bool one_line) {
  prepare_pdf_extractor();
  try {
    std::unique_ptr<poppler::document> doc(load());
    if (!doc) return fail("the document could not be loaded");
    if (doc->is_locked()) return fail("the document is encrypted");
    std::string out;
    const int pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
      std::unique_ptr<poppler::page> page(doc->create_page(i));
      if (page)
        append_page_text(out, page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout),
                         one_line);
    }
    return out;
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("the text extractor failed");
  }
}

poppler::document* load_pdf_bytes(std::string_view pdf_bytes) {
  return poppler::document::load_from_raw_data(pdf_bytes.data(), static_cast<int>(pdf_bytes.size()));
}

}  // namespace

Result<std::string> pdf_extractor_text(std::string_view pdf_bytes) {
  return loaded_pdf_text([&] { return load_pdf_bytes(pdf_bytes); }, false);
}

Result<std::string> pdf_file_extractor_text(const std::string& path) {
  return loaded_pdf_text([&] { return poppler::document::load_from_file(path); }, false);
}

std::size_t pdf_bytes_page_count(std::string_view pdf_bytes) {
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("document.pdf", pdf_bytes.data(), pdf_bytes.size());
    return QPDFPageDocumentHelper(q).getAllPages().size();
  } catch (...) {
    return 0;
  }
}

Result<std::string> pdf_bytes_to_text(std::string_view pdf_bytes) {
  if (pdf_bytes.size() > kPdfMaxBytes) return fail("pdf_too_large");
  if (pdf_bytes.size() <= static_cast<std::size_t>(INT32_MAX)) {
    if (auto one_line = loaded_pdf_text([&] { return load_pdf_bytes(pdf_bytes); }, true)) {
      if (!one_line->empty()) return std::move(*one_line);
      // The extractor read every page and found no text (a scan): scanning the raw bytes now would only
      // turn image data into words.
      return fail("pdf_text_extraction_failed: no literal text objects found");
    }
  }
  return pdf_literal_fallback(pdf_bytes);
}

Result<std::string> pdf_literal_fallback(std::string_view pdf_bytes) {
  std::string literal = pdf_literal_text(pdf_bytes);
  if (is_blank(literal)) return fail("pdf_text_extraction_failed: no literal text objects found");
  return collapse_whitespace(literal);
}

Result<std::string> pdf_file_to_text(const std::string& path, const std::function<Result<std::string>()>& read_bytes) {
  if (auto one_line = loaded_pdf_text([&] { return poppler::document::load_from_file(path); }, true)) {
    if (!one_line->empty()) return std::move(*one_line);
    return fail("pdf_text_extraction_failed: no literal text objects found");
  }
  auto bytes = read_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  return pdf_literal_fallback(*bytes);
}

Result<std::string> docx_bytes_to_text(std::string_view zip_bytes) { return package_text(zip_bytes, OfficePackage::word); }

Result<std::string> pptx_bytes_to_text(std::string_view zip_bytes) { return package_text(zip_bytes, OfficePackage::slides); }

namespace {
Result<std::string> from_path(const std::string& path, std::uint64_t max_bytes,
                              Result<std::string> (*body)(std::string_view)) {
  auto bytes = read_whole_file(path, max_bytes);
  if (!bytes) return fail("document_read_failed:" + path + ": " + bytes.error().line);
  return body(*bytes);
}
}  // namespace

Result<std::string> extract_pdf_text(const std::string& path) {
  RegularFile file;
  if (auto ec = open_regular_file(path, kPdfMaxBytes, file))
    return fail("document_read_failed:" + path + ": " + file_limit_detail(ec, kPdfMaxBytes));
  return pdf_file_to_text(path, [&]() -> Result<std::string> {
    auto bytes = read_whole_file(path, kPdfMaxBytes);
    if (!bytes) return fail("document_read_failed:" + path + ": " + bytes.error().line);
    return bytes;
  });
}
Result<std::string> extract_docx_text(const std::string& path) {
  return from_path(path, kPackageFileMaxBytes, docx_bytes_to_text);
}
Result<std::string> extract_pptx_text(const std::string& path) {
  return from_path(path, kPackageFileMaxBytes, pptx_bytes_to_text);
}

}  // namespace varnok::fs
