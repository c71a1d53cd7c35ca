// New workbooks written as the rows are walked: each cell's XML goes straight into the deflate stream, texts
// inline, so memory stays bounded by the widest row whatever the number of rows.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "commands/sheets/xlsx_write.hpp"
#include "commands/sheets/zip_writer.hpp"

namespace varnok::sheets {

namespace {

constexpr int kDeflateLevel = 1;

constexpr const char* kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr const char* kSheetHead =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><dimension ref=")";
constexpr const char* kSheetMid =
    R"("/><sheetViews><sheetView workbookViewId="0"/></sheetViews><sheetFormatPr defaultRowHeight="15"/>)";
constexpr const char* kSheetTail =
    R"(<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></worksheet>)";

// Text content as the editing writer stores it: control characters as _xHHHH_, markup characters escaped.
void append_text(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* s = p;
    while (p < end) {
      unsigned char ch = static_cast<unsigned char>(*p);
      if (ch == '&' || ch == '<' || ch == '>' || (ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r')) break;
      ++p;
    }
    out.append(s, p);
    if (p == end) break;
    unsigned char ch = static_cast<unsigned char>(*p++);
    if (ch == '&') out += "&amp;";
    else if (ch == '<') out += "&lt;";
    else if (ch == '>') out += "&gt;";
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "_x%04X_", ch);
      out += buf;
    }
  }
}

void append_attr(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

void append_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

std::string range_text(const CellRange& r) {
  std::string a = column_name(r.first_col) + std::to_string(r.first_row);
  if (r.first_col == r.last_col && r.first_row == r.last_row) return a;
  return a + ":" + column_name(r.last_col) + std::to_string(r.last_row);
}

bool edge_space(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  return !s.empty() && (sp(s.front()) || sp(s.back()));
}

struct Edit {
  std::uint32_t row, col;
  std::size_t order;
  const std::string* value;
};

class SheetStream {
 public:
  SheetStream(ZipWriter& zip) : zip_(zip), out_(zip.buffer()) {}

  // One cell: the final text and whether any write to the cell was a date (which leaves its date style).
  void cell(std::uint32_t col, const std::string& ref_row, std::string_view text, bool dated) {
    using K = CellValue::Kind;
    CellValue v = classify_cell_text(text);
    if (v.kind == K::Date) dated = true;
    if (v.kind == K::Number && !std::isfinite(v.number)) {
      number_text_ = shortest_float_text(v.number);
      v = {K::Text, 0, number_text_};
    }
    out_ += "<c r=\"";
    out_ += column(col);
    out_ += ref_row;
    out_ += '"';
    if (dated) {
      out_ += " s=\"1\"";
      any_date = true;
    }
    switch (v.kind) {
      case K::Text:
        out_ += R"( t="inlineStr"><is><t)";
        {
          // The stored text is the escaped one; its edges decide whether blanks must be kept.
          std::size_t at = out_.size();
          out_ += '>';
          std::size_t start = out_.size();
          append_text(out_, v.text);
          if (edge_space(std::string_view(out_).substr(start))) out_.insert(at, R"( xml:space="preserve")");
        }
        out_ += "</t></is></c>";
        break;
      case K::Formula:
        out_ += "><f>";
        append_text(out_, v.text);
        out_ += "</f></c>";
        any_formula = true;
        break;
      case K::Bool:
        out_ += v.number != 0 ? R"( t="b"><v>1</v></c>)" : R"( t="b"><v>0</v></c>)";
        break;
      case K::Number:
      case K::Date: {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, v.number);
        out_ += "><v>";
        out_.append(buf, r.ptr);
        out_ += "</v></c>";
        break;
      }
    }
  }

  const std::string& column(std::uint32_t col) {
    if (col >= names_.size()) names_.resize(col + 1);
    if (names_[col].empty()) names_[col] = column_name(col);
    return names_[col];
  }

  bool any_date = false, any_formula = false;

 private:
  ZipWriter& zip_;
  std::string& out_;
  std::vector<std::string> names_;
  std::string number_text_;
};

Result<void> write_part(ZipWriter& zip, const std::string& name, std::string_view body) {
  if (auto r = zip.begin(name); !r) return r;
  if (auto r = zip.write(kDecl); !r) return r;
  if (auto r = zip.write(body); !r) return r;
  return zip.end();
}

Result<void> empty_sheet(ZipWriter& zip, const std::string& part) {
  return write_part(zip, part, std::string(kSheetHead) + "A1" + kSheetMid + "<sheetData/>" + kSheetTail);
}

}  // namespace

Result<std::string> stream_new_xlsx(const std::string& path, const std::optional<std::string>& sheet_name,
                                    const std::optional<SheetRows>& rows,
                                    const std::optional<std::vector<CellEdit>>& cells,
                                    const std::optional<std::string>& start_cell) {
  const std::string name = sheet_name.value_or("Sheet1");
  const bool own_sheet = name != "Sheet1";
  if (own_sheet) {
    std::string problem = invalid_sheet_name(name);
    if (problem.empty() && lower_unicode(name) == "sheet1") problem = "Duplicate sheet name: 'Sheet1' already exists";
    if (!problem.empty()) return fail("Failed to add sheet '" + name + "': " + problem);
  }
  CellAddress start{1, 1};
  if (start_cell)
    if (auto a = parse_cell_ref(*start_cell)) start = *a;

  // Every check comes before the file is touched, in the order the editing writer meets them.
  std::uint64_t written = 0;
  std::optional<CellRange> used;
  auto grow = [&](std::uint32_t c0, std::uint32_t r0, std::uint32_t c1, std::uint32_t r1) {
    if (!used) used = CellRange{c0, r0, c1, r1};
    used->first_col = std::min(used->first_col, c0);
    used->first_row = std::min(used->first_row, r0);
    used->last_col = std::max(used->last_col, c1);
    used->last_row = std::max(used->last_row, r1);
  };
  if (rows) {
    for (std::size_t i = 0; i < rows->size(); ++i) {
      const auto& row = (*rows)[i];
      if (row.empty()) continue;
      std::uint64_t r = start.row + i, last_c = start.col + row.size() - 1;
      if (r > kMaxRows || last_c > kMaxCols)
        return fail("rows_beyond_sheet_limits: row " + std::to_string(i + 1) + " starting at " +
                    column_name(start.col) + std::to_string(start.row + i) +
                    " does not fit in 1048576 rows and 16384 columns");
      grow(start.col, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(last_c), static_cast<std::uint32_t>(r));
      written += row.size();
    }
  }
  std::vector<Edit> edits;
  if (cells) {
    edits.reserve(cells->size());
    for (std::size_t k = 0; k < cells->size(); ++k) {
      const auto& e = (*cells)[k];
      auto a = parse_cell_ref(e.ref);
      if (!a) return fail("bad_cell_ref: '" + e.ref + "'");
      edits.push_back({a->row, a->col, k, &e.value});
      grow(a->col, a->row, a->col, a->row);
      ++written;
    }
    std::sort(edits.begin(), edits.end(), [](const Edit& x, const Edit& y) {
      return x.row != y.row ? x.row < y.row : x.col != y.col ? x.col < y.col : x.order < y.order;
    });
  }

  auto save_fail = [&](const Result<void>& r) { return fail("Failed to save xlsx " + path + ": " + r.error().line); };
  ZipWriter zip;
  if (auto r = zip.open(path, kDeflateLevel); !r) return save_fail(r);
  std::string& out = zip.buffer();
  if (auto r = write_part(zip, "[Content_Types].xml",
                          std::string(R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)") +
                              (own_sheet ? R"(<Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)" : "") +
                              "</Types>");
      !r)
    return save_fail(r);
  if (auto r = write_part(zip, "_rels/.rels",
                          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)");
      !r)
    return save_fail(r);
  if (own_sheet)
    if (auto r = empty_sheet(zip, "xl/worksheets/sheet1.xml"); !r) return save_fail(r);

  // The written sheet, its rows merged from the block and the single cells (a later single cell wins).
  const std::string part = own_sheet ? "xl/worksheets/sheet2.xml" : "xl/worksheets/sheet1.xml";
  if (auto r = zip.begin(part); !r) return save_fail(r);
  out += kDecl;
  out += kSheetHead;
  out += used ? range_text(*used) : std::string("A1");
  out += kSheetMid;
  SheetStream sheet(zip);
  if (!used) {
    out += "<sheetData/>";
  } else {
    out += "<sheetData>";
    const std::size_t n_rows = rows ? rows->size() : 0;
    std::size_t bi = 0, ei = 0;
    std::string row_text;
    for (;;) {
      while (bi < n_rows && (*rows)[bi].empty()) ++bi;
      std::uint64_t next = UINT64_MAX;
      if (bi < n_rows) next = start.row + bi;
      if (ei < edits.size()) next = std::min<std::uint64_t>(next, edits[ei].row);
      if (next == UINT64_MAX) break;
      const auto r = static_cast<std::uint32_t>(next);
      std::optional<RowRef> block;
      if (bi < n_rows && start.row + bi == next) block = (*rows)[bi];
      std::size_t e_end = ei;
      while (e_end < edits.size() && edits[e_end].row == r) ++e_end;
      row_text.clear();
      append_uint(row_text, r);
      out += "<row r=\"";
      out += row_text;
      out += "\">";
      std::size_t j = 0;
      const std::size_t width = block ? block->size() : 0;
      for (;;) {
        std::uint32_t bcol = j < width ? start.col + static_cast<std::uint32_t>(j) : UINT32_MAX;
        std::uint32_t ecol = ei < e_end ? edits[ei].col : UINT32_MAX;
        if (bcol == UINT32_MAX && ecol == UINT32_MAX) break;
        if (bcol < ecol) {
          sheet.cell(bcol, row_text, (*block)[j], false);
          ++j;
        } else {
          // Every write to the cell counts for its style; the last one gives its value.
          bool dated = bcol == ecol && classify_cell_text((*block)[j]).kind == CellValue::Kind::Date;
          std::size_t last = ei;
          while (last + 1 < e_end && edits[last + 1].col == ecol) {
            dated = dated || classify_cell_text(*edits[last].value).kind == CellValue::Kind::Date;
            ++last;
          }
          sheet.cell(ecol, row_text, *edits[last].value, dated);
          ei = last + 1;
          if (bcol == ecol) ++j;
        }
        if (auto w = zip.maybe_flush(); !w) return save_fail(w);
      }
      out += "</row>";
      if (block) ++bi;
      ei = e_end;
    }
    out += "</sheetData>";
  }
  out += kSheetTail;
  if (auto r = zip.end(); !r) return save_fail(r);

  std::string book = R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><bookViews><workbookView/></bookViews><sheets><sheet name="Sheet1" sheetId="1" r:id="rId2"/>)";
  if (own_sheet) {
    book += R"(<sheet name=")";
    append_attr(book, name);
    book += R"(" sheetId="2" r:id="rId3"/>)";
  }
  book += "</sheets>";
  if (sheet.any_formula) book += R"(<calcPr fullCalcOnLoad="1"/>)";
  book += "</workbook>";
  if (auto r = write_part(zip, "xl/workbook.xml", book); !r) return save_fail(r);
  std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)";
  if (own_sheet)
    rels += R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/>)";
  rels += "</Relationships>";
  if (auto r = write_part(zip, "xl/_rels/workbook.xml.rels", rels); !r) return save_fail(r);
  std::string styles =
      R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
      std::string(sheet.any_date ? R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></numFmts>)" : "") +
      R"(<fonts count="1"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)" +
      std::string(sheet.any_date
                      ? R"(<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>)"
                      : R"(<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>)") +
      R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)";
  if (auto r = write_part(zip, "xl/styles.xml", styles); !r) return save_fail(r);
  if (auto r = zip.finish(); !r) return save_fail(r);

  Json result = Json::object();
  result["format"] = "xlsx";
  result["message"] = "Wrote " + std::to_string(written) + " cell(s) to sheet '" + name + "' and saved " + path + ".";
  result["mode"] = "new";
  result["path"] = path;
  result["sheet"] = name;
  result["status"] = "saved";
  result["written_cells"] = written;
  result["written_rows"] = rows ? rows->size() : 0;
  return to_json_text(result);
}

}  // namespace varnok::sheets
