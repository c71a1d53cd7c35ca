/*
 * Writes a plain text PDF from a document model with qpdf, without any layout engine. The model is
 * first flattened into lines, which are then wrapped by byte length and dealt out to pages. Each
 * page becomes one content stream, and the pages share a single font and resource dictionary. Page
 * breaks travel through the line list as a marker string until the paging step consumes them. The
 * PDF is completed in memory and only then written to its path.
 */
#include "artifacts/simple_pdf.hpp"

// Has to stand before the first qpdf header, because the headers read it when they are included.
#define POINTERHOLDER_TRANSITION 4  // qpdf handles as std::shared_ptr
#include <exception>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <system_error>

#include "artifacts/json_lookup.hpp"
#include "artifacts/text_util.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"

namespace varnok::artifacts {
namespace {

std::string join_cells(const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out += " | ";
    out += cells[i];
  }
  return out;
}

// A PDF literal string holding the bytes unchanged apart from the escapes the syntax needs.
std::string pdf_literal(const std::string& text) {
  // Parentheses are escaped even when balanced, so a(b) becomes (a\(b\)). Bytes outside ASCII pass
  // through unchanged.
  std::string out = "(";
  for (char c : text) {
    switch (c) {
      case '(':
        out += "\\(";
        break;
      case ')':
        out += "\\)";
        break;
      case '\\':
        out += "\\\\";
        break;
      // A raw carriage return inside a literal string would be read back as a line feed, so it has
      // to be escaped.
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out + ")";
}

}  // namespace

void flatten_block_lines(const Json& block, std::vector<std::string>& lines) {
  // Lines are appended in reading order. A block without a string "type", or with one not handled
  // below, adds nothing.
  const std::string* type = str_of(block, "type");
  if (!type) return;
  if (*type == "cover") {
    for (const char* key : {"kicker", "title", "subtitle", "summary"})
      if (const std::string* s = str_of(block, key)) lines.push_back(*s);
    // The empty line sets the cover apart from what follows.
    lines.emplace_back();
  } else if (*type == "heading" || *type == "paragraph") {
    lines.push_back(str_or_empty(block, "text"));
  } else if (*type == "callout") {
    if (const std::string* t = str_of(block, "title")) lines.push_back(*t);
    lines.push_back(str_or_empty(block, "text"));
  } else if (*type == "metrics") {
    if (const Json* items = array_of(block, "items")) {
      for (const Json& m : *items)
        lines.push_back(str_or_empty(m, "label") + ": " + str_or_empty(m, "value") + " " +
                        str_or_empty(m, "note"));
    }
  } else if (*type == "two_column") {
    // The columns are not placed side by side: the left blocks come first, then the right ones,
    // and nested blocks go through the same function.
    for (const char* side : {"left", "right"}) {
      if (const Json* blocks = array_of(block, side))
        for (const Json& b : *blocks) flatten_block_lines(b, lines);
    }
  } else if (*type == "page_break") {
    // The marker must come through wrap_pdf_line unchanged to be recognised, so it may not be
    // longer than kPdfLineBytes.
    lines.emplace_back(kPdfPageBreak);
  }
}

std::vector<std::string> wrap_pdf_line(const std::string& line) {
  // The limit counts bytes, not characters. A line that fits keeps its spacing, and an empty line
  // stays as one empty piece.
  if (line.size() <= kPdfLineBytes) return {line};
  std::vector<std::string> out;
  std::string current;
  for (const std::string& word : split_words(line)) {
    if (current.empty()) {
      // Words are packed greedily, with the 1 standing for the joining space. If the limit were
      // 10, "alpha beta gamma" would give "alpha beta" (5 + 1 + 4) and "gamma". A word longer than
      // the limit is not split but gets a line of its own.
      current = word;
    } else if (current.size() + 1 + word.size() <= kPdfLineBytes) {
      current += ' ';
      current += word;
    } else {
      out.push_back(std::move(current));
      current = word;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::vector<std::string> collect_string_cells(const Json& values) {
  std::vector<std::string> out;
  if (!values.is_array()) return out;
  // Other values are left out without a placeholder: ["A", 3, "B"] yields "A" and "B".
  for (const Json& v : values)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

std::vector<std::vector<std::string>> simple_pdf_pages(const Json& model) {
  std::vector<std::string> lines;
  if (const std::string* t = str_of(model, "title")) lines.push_back(*t);
  if (const std::string* s = str_of(model, "subtitle")) lines.push_back(*s);
  if (const Json* sections = array_of(model, "sections"))
    for (const Json& block : *sections) flatten_block_lines(block, lines);
  if (const Json* tables = array_of(model, "tables")) {
    for (const Json& table : *tables) {
      if (const std::string* t = str_of(table, "title")) lines.push_back(*t);
      if (const Json* columns = array_of(table, "columns"))
        lines.push_back(join_cells(collect_string_cells(*columns)));
      if (const Json* rows = array_of(table, "rows"))
        for (const Json& row : *rows)
          if (row.is_array()) lines.push_back(join_cells(collect_string_cells(row)));
    }
  }

  // Starting with one page means that an empty model still gives a valid document with a blank
  // page.
  std::vector<std::vector<std::string>> pages(1);
  for (const std::string& line : lines) {
    for (std::string& piece : wrap_pdf_line(line)) {
      if (piece == kPdfPageBreak) {
        pages.emplace_back();
        continue;
      }
      // A new page is opened only when another line needs it. A page that is exactly full and then
      // meets a break is therefore followed by one new page, not two.
      if (pages.back().size() >= kPdfLinesPerPage) pages.emplace_back();
      pages.back().push_back(std::move(piece));
    }
  }
  return pages;
}

std::string simple_pdf_content(const std::vector<std::string>& page_lines) {
  std::string out = "BT\n/F1 11 Tf\n54 790 Td\n";
  for (std::size_t i = 0; i < page_lines.size(); ++i) {
    // The size depends on the position on the page, so the first two lines of each page are
    // enlarged, not just the document's title. It is set for each line because Tf stays in force
    // until changed.
    out += i == 0 ? "/F1 22 Tf\n" : i == 1 ? "/F1 13 Tf\n" : "/F1 11 Tf\n";
    // Td moves relative to the start of the current line, so line i has its baseline at 790 - 18 *
    // i; the eleventh is at 610.
    out += pdf_literal(page_lines[i]) + " Tj\n0 -18 Td\n";
  }
  return out + "ET\n";
}

Result<std::size_t> write_simple_pdf(const std::filesystem::path& path, const Json& model) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail("pdf_mkdir_failed: " + io_error_detail(ec));
  }
  const auto pages = simple_pdf_pages(model);
  std::string bytes;
  try {
    QPDF pdf;
    pdf.emptyPDF();
    // Helvetica is one of the standard PDF fonts, so no font file is embedded. As an indirect
    // object it is stored once, however many pages refer to it.
    auto font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    auto font_map = QPDFObjectHandle::newDictionary();
    font_map.replaceKey("/F1", font);
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", font_map);
    resources = pdf.makeIndirectObject(resources);

    auto root = pdf.getRoot();
    auto page_tree = root.getKey("/Pages");
    auto kids = QPDFObjectHandle::newArray();
    for (const auto& lines : pages) {
      auto content = pdf.newStream(simple_pdf_content(lines));
      auto page = QPDFObjectHandle::newDictionary();
      page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
      page.replaceKey("/Contents", content);
      page.replaceKey("/Resources", resources);
      // 595 by 842 points is A4 portrait.
      page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 595 842]"));
      page.replaceKey("/Parent", page_tree);
      kids.appendItem(pdf.makeIndirectObject(page));
    }
    page_tree.replaceKey("/Kids", kids);
    // The count must equal the number of kids, which holds because the loop adds one per entry in
    // pages.
    page_tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(pages.size())));

    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.forcePDFVersion("1.5");
    writer.setCompressStreams(true);
    // Derives the file ID from the content instead of the time and file name, so it does not vary
    // between runs on the same model.
    writer.setDeterministicID(true);
    writer.write();
    // The buffer is available only after write() has finished.
    auto buffer = writer.getBufferSharedPointer();
    bytes.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& e) {
    return fail("pdf_save_failed:" + path_text(path) + ": " + e.what());
  }
  if (auto ec = write_file_atomic(path, bytes))
    return fail("pdf_save_failed:" + path_text(path) + ": " + io_error_detail(ec));
  return pages.size();
}

}  // namespace varnok::artifacts
