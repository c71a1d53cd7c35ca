// Text of PDF, DOCX and PPTX files.
#include "commands/documents/extract.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#define POINTERHOLDER_TRANSITION 4  // qpdf handles as std::shared_ptr
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "commands/documents/internal.hpp"
#include "commands/documents/text.hpp"
#include "core/utf8.hpp"

namespace varnok::fs {
namespace {

// One pass from left to right, and decoded characters are not looked at again, so "&amp;lt;" gives
// "&lt;" and not a less-than sign. Numeric references and unknown names are copied as they stand.
std::string decode_entities(std::string_view s, XmlEntities which) {
  struct Entity {
    std::string_view name;
    char ch;
    // Decoded in both modes; quot and apos are decoded only under all5.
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
    // Blank parts leave no empty line, and the newline goes between kept parts only.
    if (is_blank(text)) continue;
    if (!first) out.push_back('\n');
    out += text;
    first = false;
  }
  if (is_blank(out)) return fail("no_text_extracted");
  return out;
}

// The six white-space characters of PDF syntax; with the delimiters below they decide where a
// name, number or operator ends.
bool is_pdf_white(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
bool is_pdf_delimiter(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '/' || c == '%';
}

// A literal string from its "(": escapes decoded (octal too), balanced parentheses kept; `at` ends after it.
std::string pdf_literal_at(std::string_view s, std::size_t& at) {
  std::string out;
  // The opening parenthesis is already counted. Inner pairs stay in the text, so "(a(b)c)" gives
  // "a(b)c"; a string that is never closed runs to the end of the data.
  int depth = 1;
  ++at;
  while (at < s.size()) {
    const char c = s[at++];
    if (c == '\\' && at < s.size()) {
      const char e = s[at++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        // A backslash before a line end continues the string on the next line and adds nothing; CR
        // LF counts as one line end.
        case '\r':
          if (at < s.size() && s[at] == '\n') ++at;
          break;
        case '\n':
          break;
        default:
          // Takes up to three octal digits: "\101" is 1*64 + 0*8 + 1 = 65, the letter A, and a
          // shorter code ends at the first other character. The mask keeps the low byte of values
          // above 255, so "\777" gives 255.
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            for (int k = 0; k < 2 && at < s.size() && s[at] >= '0' && s[at] <= '7'; ++k)
              v = v * 8 + (s[at++] - '0');
            out += static_cast<char>(v & 0xFF);
          } else {
            // Any other escaped character stands for itself. An escaped parenthesis comes through
            // here and so does not change the depth.
            out += e;
          }
      }
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) break;
    out += c;
  }
  return out;
}

// Decodes a hex string and skips what is not a hex digit, such as blanks. In "48 65 6" the last
// digit has no partner and counts as the high half of a byte, giving 0x48, 0x65, 0x60.
std::string pdf_hex_at(std::string_view s, std::size_t& at) {
  std::string out;
  int high = -1;
  for (++at; at < s.size() && s[at] != '>'; ++at) {
    const char c = s[at];
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  if (high >= 0) out += static_cast<char>(high * 16);
  // Steps over the closing bracket. For a string that is never closed, `at` ends one past the
  // size, so callers must test it with less-than, as shown_text_of_content does.
  ++at;
  return out;
}

// A shown string as text when its bytes are plainly text in a single-byte encoding (printable ASCII and
// Latin-1 letters); none otherwise, since codes of a composite or custom font are not characters.
std::optional<std::string> shown_as_text(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // DEL, the bytes 0x80 to 0x9F and the other control codes reject the whole string, not just
    // the byte.
    if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7F)) {
      out += static_cast<char>(c);
    } else if (c >= 0xA0) {
      // From 0xA0 up, Latin-1 codes equal the Unicode code points, so byte 0xE9 becomes U+00E9 in
      // UTF-8.
      append_utf8(out, c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The text that the show operators (Tj, TJ, ' and ") of one content stream draw, pieces joined by blanks.
void shown_text_of_content(std::string_view s, std::string& joined) {
  // Operands come before their operator in a content stream, so a string or array is held until
  // the next word shows whether it is drawn. Anything in between makes it stale.
  std::string last_string;  // the last operand, when it is a string
  bool string_last = false;
  std::string array;  // the pieces of an open array, for TJ
  bool in_array = false, array_ready = false;
  // Adds a piece only if it is text with at least one letter: "Page 12" is kept and a lone "12" is
  // dropped. A poisoned array fails shown_as_text and adds nothing.
  const auto keep = [&joined](const std::string& raw) {
    auto text = shown_as_text(raw);
    if (!text) return;
    bool alpha = false;
    for (char32_t c : decode_utf8_lossy(*text)) alpha = alpha || is_alphabetic(c);
    if (!alpha) return;
    if (!joined.empty()) joined.push_back(' ');
    joined += *text;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (is_pdf_white(c)) {
      ++i;
    } else if (c == '%') {
      while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
    } else if (c == '(' || (c == '<' && (i + 1 >= s.size() || s[i + 1] != '<'))) {
      // Both readers move i past the string, so its content is not scanned as operators.
      std::string piece = c == '(' ? pdf_literal_at(s, i) : pdf_hex_at(s, i);
      if (!in_array) {
        last_string = std::move(piece);
        string_last = true;
      } else if (shown_as_text(piece)) {
        array += piece;
      } else {
        array += '\x01';  // poisons the array: one piece that is not text makes all of it not text
      }
    } else if (c == '[') {
      in_array = true, array_ready = false, array.clear();
      ++i;
    } else if (c == ']') {
      // A finished array replaces any earlier string as the operand, so a Tj after it does not
      // draw that string.
      in_array = false, array_ready = true, string_last = false;
      ++i;
    } else if (c == '<' || c == '>' || c == '{' || c == '}' || c == ')') {
      // Double angle brackets are taken as one step; otherwise the second bracket of a
      // dictionary's start would be read as the start of a hex string.
      i += (c == '<' || c == '>') && i + 1 < s.size() && s[i + 1] == c ? 2 : 1;
    } else {
      const std::size_t from = i;
      if (c == '/') ++i;
      while (i < s.size() && !is_pdf_white(static_cast<unsigned char>(s[i])) &&
             !is_pdf_delimiter(static_cast<unsigned char>(s[i])))
        ++i;
      const std::string_view word = s.substr(from, std::max<std::size_t>(i - from, 1));
      if (i == from) ++i;
      const bool number =
          (word[0] >= '0' && word[0] <= '9') || word[0] == '-' || word[0] == '+' || word[0] == '.';
      // For example, Hello, -250, world in an array gives "Hello world", while a kerning move of
      // -80 adds no blank. The word is copied into a string first because strtod needs a
      // terminating zero.
      if (word[0] == '/' || number) {
        // A wide negative move between pieces of a TJ array is a word space.
        if (number && in_array && std::strtod(std::string(word).c_str(), nullptr) < -200) array += ' ';
        // A name or number after a string outside an array means the string is no longer the
        // operand directly before the operator.
        if (!in_array) string_last = false, array_ready = false;
        continue;
      }
      if (in_array) continue;
      // The two quote operators also move to the next line, but their string is the last operand
      // just as for Tj.
      if (word == "Tj" || word == "'" || word == "\"") {
        if (string_last) keep(last_string);
      } else if (word == "TJ") {
        if (array_ready) keep(array);
      } else if (word == "BI") {
        // An inline picture's data runs from ID to EI and is no text.
        const std::size_t end = s.find("EI", i);
        // If there is no EI, the rest of the stream counts as picture data and the scan ends.
        i = end == std::string_view::npos ? s.size() : end + 2;
      }
      // An operator uses up its operands, so no string is drawn twice.
      string_last = false;
      array_ready = false;
    }
  }
}

// Streams of the file in byte order with their dictionary text, as found by their keywords.
struct RawStream {
  // Both are views into the file's bytes, which must outlive them.
  std::string_view dict, data;
};

std::vector<RawStream> raw_streams(std::string_view bytes) {
  std::vector<RawStream> out;
  std::size_t at = 0;
  while ((at = bytes.find("stream", at)) != std::string_view::npos) {
    const std::size_t keyword = at;
    at += 6;
    // The search also finds the keyword inside "endstream"; that one does not start a stream.
    if (keyword >= 3 && bytes.substr(keyword - 3, 3) == "end") continue;
    std::size_t data = at;
    if (data < bytes.size() && bytes[data] == '\r') ++data;
    // The data begins after LF, CR LF or a lone CR. With none of these the word is ordinary text,
    // and the search goes on.
    if (data >= bytes.size() || bytes[data] != '\n') {
      if (data == at) continue;
    } else {
      ++data;
    }
    std::size_t back = keyword;
    while (back > 0 && is_pdf_white(static_cast<unsigned char>(bytes[back - 1]))) --back;
    // A real stream keyword follows the end of its dictionary, so other uses of the word are
    // passed over here.
    if (back < 2 || bytes.substr(back - 2, 2) != ">>") continue;
    // The dictionary text starts after the nearest "obj" before the keyword, or at the start of
    // the file if there is none.
    const std::size_t obj = bytes.rfind("obj", back);
    const std::size_t dict_start = obj == std::string_view::npos ? 0 : obj + 3;
    // The end comes from the keyword and not from /Length, so a wrong length in a damaged file
    // does no harm. A line end before the keyword stays in the data; inflate stops at the end of
    // its own stream and ignores it.
    const std::size_t end = bytes.find("endstream", data);
    if (end == std::string_view::npos) break;
    out.push_back({bytes.substr(dict_start, back - dict_start), bytes.substr(data, end - data)});
    at = end + 9;
  }
  return out;
}

// Checks every occurrence of the key, with or without white space before the value. The value is
// compared as a prefix, so longer names that begin with it match too.
bool dict_has(std::string_view dict, std::string_view key, std::string_view value) {
  for (std::size_t at = dict.find(key); at != std::string_view::npos; at = dict.find(key, at + 1)) {
    std::size_t v = at + key.size();
    while (v < dict.size() && is_pdf_white(static_cast<unsigned char>(dict[v]))) ++v;
    if (dict.substr(v, value.size()) == value) return true;
  }
  return false;
}

// Inflated stream data, at most `cap` bytes; none when it is not a whole zlib stream within the cap.
std::optional<std::string> inflate_stream(std::string_view data, std::size_t cap) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::string out;
  char buf[65536];
  // zlib takes a non-const pointer but does not write to its input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  // avail_in is 32 bits wide, so the size is capped to keep it from wrapping.
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT32_MAX));
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    // Checked after each buffer, so the output passes the cap by at most 64 KiB before the loop
    // ends. The error code also overrides a stream end reached in the same step, so the caller
    // gets none.
    if (out.size() > cap) rc = Z_MEM_ERROR;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  // Damaged or cut-off data yields none, even when part of it was already inflated.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// The names of a stream dictionary's /Filter, a name or an array of names.
std::vector<std::string_view> stream_filters(std::string_view dict) {
  // An empty list means the dictionary has no /Filter, so the data is stored plain;
  // pdf_literal_text relies on that.
  std::vector<std::string_view> names;
  const std::size_t key = dict.find("/Filter");
  if (key == std::string_view::npos) return names;
  std::size_t at = key + 7;
  while (at < dict.size() && is_pdf_white(static_cast<unsigned char>(dict[at]))) ++at;
  const bool array = at < dict.size() && dict[at] == '[';
  const std::size_t end = array ? dict.find(']', at) : dict.size();
  while (at < std::min(end, dict.size())) {
    if (dict[at] != '/') {
      // Outside an array only white space may come before the name. A reference such as "7 0 R"
      // stops the scan without a name.
      if (!array && !is_pdf_white(static_cast<unsigned char>(dict[at]))) break;
      ++at;
      continue;
    }
    std::size_t stop = at + 1;
    while (stop < dict.size() && !is_pdf_white(static_cast<unsigned char>(dict[stop])) &&
           !is_pdf_delimiter(static_cast<unsigned char>(dict[stop])))
      ++stop;
    names.push_back(dict.substr(at, stop - at));
    at = stop;
    if (!array) break;
  }
  // Keeps the list from being empty, which would make the caller read encoded data as plain text.
  if (names.empty()) names.push_back("?");  // a filter we cannot name
  return names;
}

// One budget for all inflated streams of a file together, not for each of them.
constexpr std::size_t kInflatedContentMax = 256 * kMiB;

// Text that the show operators of the file's content streams draw: streams stored plain or Flate-compressed,
// pictures, fonts and other data streams left out.
std::string pdf_literal_text(std::string_view bytes) {
  std::string joined;
  std::size_t inflated = 0;
  for (const RawStream& st : raw_streams(bytes)) {
    const std::string_view d = st.dict;
    // Streams with decode parameters are skipped because inflate_stream does not undo a predictor,
    // so their bytes would not be the real content.
    if (dict_has(d, "/Subtype", "/Image") || dict_has(d, "/Type", "/XRef") ||
        dict_has(d, "/Type", "/ObjStm") || dict_has(d, "/Type", "/Metadata") ||
        dict_has(d, "/Type", "/EmbeddedFile") || d.find("/Length1") != std::string_view::npos ||
        d.find("/Length2") != std::string_view::npos || dict_has(d, "/Subtype", "/Type1C") ||
        dict_has(d, "/Subtype", "/CIDFontType0C") || dict_has(d, "/Subtype", "/OpenType") ||
        d.find("/CMapName") != std::string_view::npos || d.find("/DecodeParms") != std::string_view::npos)
      continue;
    const std::vector<std::string_view> filters = stream_filters(d);
    if (!filters.empty()) {
      // Only a stream under Flate alone is read; any other filter is a picture, a font or an unknown
      // encoding.
      if (filters.size() != 1 || (filters[0] != "/FlateDecode" && filters[0] != "/Fl")) continue;
      // Each result fits in what is left of the budget, so inflated never exceeds the maximum and
      // the subtraction cannot wrap.
      auto data = inflate_stream(st.data, kInflatedContentMax - inflated);
      // A stream that does not inflate is passed over, and the rest of the file is still read.
      if (!data) continue;
      inflated += data->size();
      shown_text_of_content(*data, joined);
    } else {
      shown_text_of_content(st.data, joined);
    }
  }
  return joined;
}

}  // namespace

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A run of white space is only remembered, and written as one blank when another character
  // follows. So a run at the end adds nothing, and one at the start is ignored because out is
  // still empty: "  a \n b " gives "a b".
  bool pending = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t bad = 0;
    const std::size_t len = next_utf8(text, i, c, bad);
    if (len == 0) c = 0xFFFD;
    // Invalid bytes advance by the length next_utf8 reports for them and count as one U+FFFD.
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

// Collects the text outside tags and puts a blank where a tag starts, so words in neighbouring
// elements do not run together. The tag and blank state lasts between calls, so a document may
// come in pieces and a tag may span two; a character may not, since each call decodes its piece on
// its own.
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
    // Characters inside a tag are still decoded, because the step to the next one depends on their
    // length.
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
  // Entities are decoded only after the tags are gone, so an escaped less-than sign stays text and
  // cannot open a tag.
  std::string decoded = decode_entities(walked_, entities);
  // Drops the walked text before collapse_whitespace builds another copy, to hold less memory at
  // once.
  walked_.clear();
  walked_.shrink_to_fit();
  return collapse_whitespace(decoded);
}

std::string xml_text_of(std::string_view xml, XmlEntities entities) {
  XmlTextWalker walker;
  walker.feed(xml);  // an invalid sequence becomes U+FFFD there
  return walker.finish(entities);
}

// Both quote characters are escaped as well, so the result fits attribute values and not only
// element text.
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

// Must run before the first document is opened through poppler for the held document to help.
// Repeated or concurrent calls do the work once, and later callers wait until it is done.
void prepare_pdf_extractor() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Discards poppler's messages, which it would otherwise print to standard error.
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
    // Held on purpose and not freed. poppler does not copy raw data, so the bytes are static and
    // last as long as the document.
    static poppler::document* const held =
        poppler::document::load_from_raw_data(kBlankPdf.data(), static_cast<int>(kBlankPdf.size()));
    (void)held;
  });
}

std::size_t pdf_bytes_page_count(std::string_view pdf_bytes) {
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    // qpdf reads from the caller's bytes without copying them; q ends within this call, so they
    // outlive it.
    q.processMemoryFile("document.pdf", pdf_bytes.data(), pdf_bytes.size());
    return QPDFPageDocumentHelper(q).getAllPages().size();
  } catch (...) {
    // qpdf reports damage by throwing, and every exception counts as 0 pages, so callers cannot
    // tell an unreadable file from an empty one.
    return 0;
  }
}

Result<std::string> pdf_literal_fallback(std::string_view pdf_bytes) {
  // The name anywhere in the bytes is enough to refuse: strings and streams of an encrypted file
  // are ciphertext, and the scan would find no real text in them.
  if (pdf_bytes.find("/Encrypt") != std::string_view::npos)
    return fail("pdf_text_extraction_failed: the document is protected by a password");
  std::string literal = pdf_literal_text(pdf_bytes);
  if (is_blank(literal)) return fail("pdf_text_extraction_failed: no literal text objects found");
  return collapse_whitespace(literal);
}

Result<std::string> docx_bytes_to_text(std::string_view zip_bytes) { return package_text(zip_bytes, OfficePackage::word); }

Result<std::string> pptx_bytes_to_text(std::string_view zip_bytes) { return package_text(zip_bytes, OfficePackage::slides); }

}  // namespace varnok::fs
