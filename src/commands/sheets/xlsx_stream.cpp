// Streamed writes: new workbooks and the written sheet of an existing one are written as the rows are walked,
// each cell's XML straight into the deflate stream, texts inline, so memory stays bounded by the widest row
// whatever the number of rows.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>

#include "commands/sheets/xlsx_write.hpp"
#include "commands/sheets/xlsx_splice.hpp"
#include "commands/sheets/zip_writer.hpp"

namespace varnok::sheets {

namespace {

constexpr int kDeflateLevel = 1;

constexpr const char* kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
// A new sheet is put together from head, range, mid, sheet data and tail. The head breaks off
// inside the ref attribute and the mid starts with its closing quote, so the range text must come
// right between them.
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
    // Characters that need no change are appended as one run, then the one that ended the run is
    // replaced. For "ab" followed by byte 1, the run "ab" is copied and the byte becomes _x0001_.
    const char* s = p;
    while (p < end) {
      // The cast matters for UTF-8: where char is signed, a byte from 0x80 up would be negative
      // and pass for a control character.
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
      // A result such as _x001F_ has seven characters, which with the closing zero fills the
      // buffer exactly.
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
      // An XML reader turns a literal tab or line break in an attribute into a space. Written as
      // character references they survive.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

void append_uint(std::string& out, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so to_chars has room for any v and its error code need
  // not be looked at.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Tells whether the text begins or ends with white space. cell() passes text that is already
// escaped, in which \v and \f have become _x000B_ and _x000C_ and so no longer count as blanks.
bool edge_space(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  return !s.empty() && (sp(s.front()) || sp(s.back()));
}

// Cells written as XML text, the way the editing writer stores them in a new cell (its style 0 before).
class SheetStream {
 public:
  // `date_style` gives the cell format of a new date cell, asked once, when the first one is written.
  SheetStream(ZipWriter& zip, std::string prefix, std::function<unsigned()> date_style, bool date1904 = false)
      : zip_(zip), out_(zip.buffer()), date_style_fn_(std::move(date_style)), date1904_(date1904) {
    // Tags are joined with the sheet's prefix once, so that writing a cell only appends ready
    // strings. text_open_ lacks its closing bracket because cell() may still add an attribute
    // there, while f_open_ begins with the bracket that ends the c start tag. The closing strings
    // for texts, formulas and values end the cell as well.
    auto tag = [&](const char* a, const char* b) { return std::string(a) + prefix + b; };
    row_open_ = tag("<", "row r=\"");
    row_close_ = tag("</", "row>");
    c_open_ = tag("<", "c r=\"");
    c_close_ = tag("</", "c>");
    text_open_ = tag("<", "is>") + tag("<", "t");
    text_close_ = tag("</", "t>") + tag("</", "is>") + c_close_;
    f_open_ = ">" + tag("<", "f>");
    f_close_ = tag("</", "f>") + c_close_;
    v_open_ = tag("<", "v>");
    v_close_ = tag("</", "v>") + c_close_;
  }

  // One new row: the block's texts from `start_col` and the single cells merged by column.
  Result<void> row(const PlanRows::Row& row, std::uint32_t start_col) {
    row_text_.clear();
    // Kept for the whole row, as cell() appends the same digits to the column letters to form each
    // reference.
    append_uint(row_text_, row.number);
    out_ += row_open_;
    out_ += row_text_;
    out_ += "\">";
    const auto& edits = row.edits;
    std::size_t j = 0, e = 0;
    const std::size_t width = row.block ? row.block->size() : 0;
    // Merges two lists that are both in column order, the block and the edits, with UINT32_MAX
    // standing for a list that has run out. With start_col 2, a block of two texts and edits in
    // columns 3 and 5, column 2 comes from the block, and 3 and 5 from the edits. Cells come out
    // in rising order only because plan_write has sorted the edits.
    for (;;) {
      std::uint32_t bcol = j < width ? start_col + static_cast<std::uint32_t>(j) : UINT32_MAX;
      std::uint32_t ecol = e < edits.size() ? edits[e].col : UINT32_MAX;
      if (bcol == UINT32_MAX && ecol == UINT32_MAX) break;
      if (bcol < ecol) {
        cell(bcol, (*row.block)[j], false);
        ++j;
      } else {
        // Every write to the cell counts for its style; the last one gives its value.
        bool dated = bcol == ecol && classify_cell_text((*row.block)[j], date1904_).kind == CellValue::Kind::Date;
        std::size_t last = e;
        // Looks at each edit of this column but the last, which cell() classifies itself. A date
        // followed by 7 therefore gives the number 7 in date format.
        while (last + 1 < edits.size() && edits[last + 1].col == ecol) {
          dated = dated || classify_cell_text(edits[last].value, date1904_).kind == CellValue::Kind::Date;
          ++last;
        }
        cell(ecol, edits[last].value, dated);
        e = last + 1;
        if (bcol == ecol) ++j;
      }
      // Flushing happens between cells and not inside cell(), which holds offsets into the buffer
      // while it writes a text.
      if (auto w = zip_.maybe_flush(); !w) return w;
    }
    out_ += row_close_;
    return {};
  }

  // Set while cells are written, so they are final only after the last row. Whatever depends on
  // them, such as the styles of a new workbook, has to be produced after the sheet data.
  bool any_date = false, any_formula = false;

 private:
  void cell(std::uint32_t col, std::string_view text, bool dated) {
    using K = CellValue::Kind;
    CellValue v = classify_cell_text(text, date1904_);
    if (v.kind == K::Date) dated = true;
    // A blank new cell is not written at all, unless an earlier write gave it the date format.
    if (v.kind == K::Blank && !dated) return;
    // Infinity and NaN are stored as text, since a numeric cell value cannot express them.
    if (v.kind == K::Number && !std::isfinite(v.number)) {
      number_text_ = shortest_float_text(v.number);
      v = {K::Text, 0, number_text_};
    }
    out_ += c_open_;
    out_ += column(col);
    out_ += row_text_;
    out_ += '"';
    if (dated) {
      // An empty string means that the format has not been asked for yet. The finished attribute
      // is kept, so the function runs at most once, and not at all for a sheet that gets no date.
      if (date_style_.empty()) {
        date_style_ = " s=\"";
        append_uint(date_style_, date_style_fn_());
        date_style_ += '"';
      }
      out_ += date_style_;
      any_date = true;
    }
    switch (v.kind) {
      // Reached only with dated set, because other blanks have returned above. The cell then
      // consists of its reference and style alone.
      case K::Blank:
        out_ += "/>";
        break;
      case K::Text:
        out_ += R"( t="inlineStr">)";
        out_ += text_open_;
        {
          // The stored text is the escaped one; its edges decide whether blanks must be kept.
          std::size_t at = out_.size();
          // at marks the spot before the bracket that closes the t start tag, where xml:space can
          // be inserted once the escaped text is known. It is an offset because appending may move
          // the string's memory.
          out_ += '>';
          std::size_t start = out_.size();
          append_text(out_, v.text);
          if (edge_space(std::string_view(out_).substr(start))) out_.insert(at, R"( xml:space="preserve")");
        }
        out_ += text_close_;
        break;
      // The formula is written without a cached result; any_formula lets the caller ask for a
      // recalculation when the workbook is opened.
      case K::Formula:
        out_ += f_open_;
        append_text(out_, v.text);
        out_ += f_close_;
        any_formula = true;
        break;
      case K::Bool:
        out_ += R"( t="b">)";
        out_ += v_open_;
        out_ += v.number != 0 ? '1' : '0';
        out_ += v_close_;
        break;
      case K::Number:
      case K::Date: {
        char buf[64];
        // Without a format argument to_chars gives the shortest text that reads back as the same
        // value, so 0.1 is written as 0.1, and 64 bytes are more than enough. A date differs from
        // a number only by the style attribute written above.
        auto r = std::to_chars(buf, buf + sizeof buf, v.number);
        out_ += '>';
        out_ += v_open_;
        out_.append(buf, r.ptr);
        out_ += v_close_;
        break;
      }
    }
  }

  const std::string& column(std::uint32_t col) {
    // Column letters are worked out on first use and kept, as the rows of a sheet mostly ask for
    // the same ones. An empty entry has not been worked out yet. The returned reference holds
    // until a call with a higher column makes the vector grow.
    if (col >= names_.size()) names_.resize(col + 1);
    if (names_[col].empty()) names_[col] = column_name(col);
    return names_[col];
  }

  ZipWriter& zip_;
  // The buffer belongs to the ZipWriter, which must therefore outlive this object. Others may
  // append to the same buffer between rows, and the order of the calls is the order in the part.
  std::string& out_;
  std::function<unsigned()> date_style_fn_;
  bool date1904_;
  std::string date_style_;
  std::string row_open_, row_close_, c_open_, c_close_, text_open_, text_close_, f_open_, f_close_, v_open_, v_close_;
  std::string row_text_;
  std::vector<std::string> names_;
  std::string number_text_;
};

// The planned rows of a sheet that already holds some: new rows are written as text, rows that exist are
// edited through the editing writer one at a time.
class EditRows : public SpliceRows {
 public:
  // wb, prefix, plan and stream are held by reference and must outlive this object. rows_ is the
  // one cursor over the plan, which add() and merge() both move forward.
  EditRows(EditWorkbook& wb, const std::string& prefix, const WritePlan& plan, SheetStream& stream)
      : wb_(wb), prefix_(prefix), plan_(plan), rows_(plan), stream_(stream) {}
  std::optional<std::uint32_t> next() const override { return rows_.next(); }
  // The string goes unused because stream_ appends to the buffer of its own ZipWriter. That has to
  // be the one given to splice_sheet_part, or new rows would not land between the copied ones.
  Result<void> add(std::string&) override { return stream_.row(rows_.take(), plan_.start.col); }
  Result<void> merge(std::string_view row_xml, std::string& out) override {
    auto row = rows_.take();
    // The block is applied before the edits and the edits in their sorted order, so the last write
    // to a cell gives its value here too, as it does in SheetStream::row.
    auto xml = edit_row_xml(wb_, prefix_, row_xml, [&](EditSheet& sheet) {
      if (row.block)
        for (std::size_t j = 0; j < row.block->size(); ++j)
          set_cell_from_text(sheet, plan_.start.col + static_cast<std::uint32_t>(j), row.number, (*row.block)[j]);
      for (const auto& e : row.edits) set_cell_from_text(sheet, e.col, e.row, e.value);
    });
    if (!xml) return std::unexpected(xml.error());
    out += *xml;
    return {};
  }

 private:
  EditWorkbook& wb_;
  const std::string& prefix_;
  const WritePlan& plan_;
  PlanRows rows_;
  SheetStream& stream_;
};

// Writes a complete part in one go, with the XML declaration in front, so body must not bring its
// own. No other part may be open in zip at the time.
Result<void> write_part(ZipWriter& zip, const std::string& name, std::string_view body) {
  if (auto r = zip.begin(name); !r) return r;
  if (auto r = zip.write(kDecl); !r) return r;
  if (auto r = zip.write(body); !r) return r;
  return zip.end();
}

}  // namespace

Result<WritePlan> plan_write(const std::optional<SheetRows>& rows, const std::optional<std::vector<CellEdit>>& cells,
                             const std::optional<std::string>& start_cell) {
  WritePlan plan;
  // The plan points at the caller's rows rather than copying them, so they must outlive it. The
  // edits are copied.
  if (rows) plan.rows = &*rows;
  if (start_cell)
    if (auto a = parse_cell_ref(*start_cell)) plan.start = *a;
  const CellAddress start = plan.start;
  if (rows) {
    for (std::size_t i = 0; i < rows->size(); ++i) {
      const auto& row = (*rows)[i];
      // An empty row writes nothing and is not checked against the limits, yet it keeps its place:
      // the row after it is still numbered from its index.
      if (row.empty()) continue;
      // Computed in 64 bits so that a start near the limits cannot wrap around before the check.
      // Four values in the third row of the block, starting at row 5 and column 3, give r = 5 + 2
      // = 7 and last_c = 3 + 4 - 1 = 6.
      std::uint64_t r = start.row + i, last_c = start.col + row.size() - 1;
      if (r > kMaxRows || last_c > kMaxCols)
        return fail("rows_beyond_sheet_limits: row " + std::to_string(i + 1) + " starting at " +
                    column_name(start.col) + std::to_string(start.row + i) +
                    " does not fit in 1048576 rows and 16384 columns");
      extend_range(plan.used, {start.col, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(last_c),
                               static_cast<std::uint32_t>(r)});
      // Counts values given, not distinct cells: blank texts count, and so does each of several
      // writes to one cell.
      plan.written += row.size();
    }
  }
  if (cells) {
    plan.edits.reserve(cells->size());
    for (std::size_t k = 0; k < cells->size(); ++k) {
      const auto& e = (*cells)[k];
      auto a = parse_cell_ref(e.ref);
      if (!a) return fail("bad_cell_ref: '" + e.ref + "'");
      plan.edits.push_back({a->row, a->col, k, e.value});
      extend_range(plan.used, {a->col, a->row, a->col, a->row});
      ++plan.written;
    }
    // PlanRows::take() needs the edits grouped by row, and SheetStream::row() needs them by column
    // within it. The position in the request comes last because std::sort does not keep equal
    // elements in order, and the last write to a cell must win.
    std::sort(plan.edits.begin(), plan.edits.end(), [](const PlannedEdit& x, const PlannedEdit& y) {
      return x.row != y.row ? x.row < y.row : x.col != y.col ? x.col < y.col : x.order < y.order;
    });
  }
  return plan;
}

// From here on block_ stands either on a row that has values or at the end of the block, which
// next() relies on; take() restores this after each block row it uses.
PlanRows::PlanRows(const WritePlan& plan) : plan_(plan) { skip_empty(); }

void PlanRows::skip_empty() {
  const std::size_t n = plan_.rows ? plan_.rows->size() : 0;
  while (block_ < n && (*plan_.rows)[block_].empty()) ++block_;
}

std::optional<std::uint32_t> PlanRows::next() const {
  std::uint64_t next = UINT64_MAX;
  // The next row is the lower of the two sources, with UINT64_MAX for none. With start row 5, a
  // block whose second of three rows is empty and one edit in row 6, the calls give 5, 6 and 7.
  if (plan_.rows && block_ < plan_.rows->size()) next = plan_.start.row + block_;
  if (edit_ < plan_.edits.size()) next = std::min<std::uint64_t>(next, plan_.edits[edit_].row);
  if (next == UINT64_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(next);
}

// Hands out everything planned for one row and moves both cursors past it. With nothing left it
// returns a Row as constructed, so callers ask next() first.
PlanRows::Row PlanRows::take() {
  Row row;
  auto number = next();
  if (!number) return row;
  row.number = *number;
  if (plan_.rows && block_ < plan_.rows->size() && plan_.start.row + block_ == row.number) {
    row.block = (*plan_.rows)[block_++];
    skip_empty();
  }
  // The edits are sorted by row, so those for this row are one run starting at edit_. The span
  // points into the plan, whose edits must not change while the row is in use.
  std::size_t end = edit_;
  while (end < plan_.edits.size() && plan_.edits[end].row == row.number) ++end;
  row.edits = std::span<const PlannedEdit>(plan_.edits).subspan(edit_, end - edit_);
  edit_ = end;
  return row;
}

Result<bool> stream_into_sheet(EditWorkbook& wb, EditSheet& sheet, const WritePlan& plan) {
  // False means that no part writer has been set and the sheet has to be written another way. That
  // goes for a plan without cells and for a sheet the scan found unfit for streaming.
  if (!plan.used) return false;
  auto source = wb.sheet_source(sheet);
  if (!source) return std::unexpected(source.error());
  auto& [scan, bytes] = *source;
  if (!scan.worksheet || !scan.streamable) return false;
  // The new dimension spans old and new cells: A1:C10 in the sheet and B8:D12 in the plan give
  // A1:D12. It is fixed here, before any row is written, because the dimension normally stands
  // ahead of the rows.
  std::optional<CellRange> used = plan.used;
  if (scan.used) extend_range(used, *scan.used);
  // The writer has its own copies of scan, bytes and the range, but wb and plan are captured by
  // reference. Both must stay alive and in place until it has run.
  wb.set_part_writer(sheet.part(), [&wb, &plan, part = sheet.part(), scan = scan, bytes = bytes,
                                    dimension = range_text(*used)](ZipWriter& zip) -> Result<void> {
    std::optional<unsigned> date_style;
    SheetStream stream(
        zip, scan.prefix,
        [&] {
          // The date format is added to the workbook's styles only when a date cell is really
          // written.
          if (!date_style) date_style = wb.styles().xf_with_number_format(0, "yyyy-mm-dd");
          return *date_style;
        },
        wb.date1904());
    EditRows rows(wb, scan.prefix, plan, stream);
    if (auto r = splice_sheet_part(part, bytes, scan, dimension, rows, zip); !r) return r;
    // Known only once the rows have been written. Formulas set in existing rows go through the
    // editing writer and do not raise this flag.
    if (stream.any_formula) wb.request_full_recalc();
    return {};
  });
  return true;
}

Result<std::string> stream_new_xlsx(const std::string& path, const std::optional<std::string>& sheet_name,
                                    const std::optional<SheetRows>& rows,
                                    const std::optional<std::vector<CellEdit>>& cells,
                                    const std::optional<std::string>& start_cell) {
  // A new workbook holds the one sheet written to, under its own name: no empty "Sheet1" before it.
  const std::string name = sheet_name.value_or("Sheet1");
  if (std::string problem = invalid_sheet_name(name); !problem.empty())
    return fail("Failed to add sheet '" + name + "': " + problem);
  // Every check comes before the file is touched, in the order the editing writer meets them.
  auto plan = plan_write(rows, cells, start_cell);
  if (!plan) return std::unexpected(plan.error());
  const std::uint64_t written = plan->written;

  // Puts the first line of the writer's error behind the path, so that each failure from here on
  // reads as a failed save.
  auto save_fail = [&](const Result<void>& r) { return fail("Failed to save xlsx " + path + ": " + r.error().line); };
  ZipWriter zip;
  if (auto r = zip.open(path, kDeflateLevel); !r) return save_fail(r);
  // The same buffer that SheetStream appends to. Text added to it directly belongs to the part
  // opened last, so this is done only between begin() and end().
  std::string& out = zip.buffer();
  // Names all the parts up front, so the paths here must match those passed to write_part and
  // begin below.
  if (auto r = write_part(zip, "[Content_Types].xml",
                          std::string(R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>)"));
      !r)
    return save_fail(r);
  if (auto r = write_part(zip, "_rels/.rels",
                          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)");
      !r)
    return save_fail(r);
  // The written sheet, its rows merged from the block and the single cells (a later single cell wins).
  if (auto r = zip.begin("xl/worksheets/sheet1.xml"); !r) return save_fail(r);
  out += kDecl;
  out += kSheetHead;
  // A plan without cells still needs a valid range, and A1 is used for it.
  out += plan->used ? range_text(*plan->used) : std::string("A1");
  out += kSheetMid;
  // 1 is the position of the date format in the cellXfs list written to xl/styles.xml below; the
  // two have to change together.
  SheetStream sheet(zip, "", [] { return 1u; });
  if (!plan->used) {
    out += "<sheetData/>";
  } else {
    out += "<sheetData>";
    PlanRows planned(*plan);
    // Each call of take() moves the cursor on, so the loop ends when both the block and the edits
    // are used up.
    while (planned.next())
      if (auto r = sheet.row(planned.take(), plan->start.col); !r) return save_fail(r);
    out += "</sheetData>";
  }
  out += kSheetTail;
  if (auto r = zip.end(); !r) return save_fail(r);

  std::string book = R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><bookViews><workbookView/></bookViews><sheets><sheet name=")";
  append_attr(book, name);
  // rId2 must be the id given to the worksheet in the workbook's relationships below; rId1 is the
  // styles.
  book += R"(" sheetId="1" r:id="rId2"/></sheets>)";
  // The formulas were stored without results, so the application is told to calculate on load. The
  // workbook part comes after the sheet because this is not known earlier.
  if (sheet.any_formula) book += R"(<calcPr fullCalcOnLoad="1"/>)";
  book += "</workbook>";
  if (auto r = write_part(zip, "xl/workbook.xml", book); !r) return save_fail(r);
  std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";
  if (auto r = write_part(zip, "xl/_rels/workbook.xml.rels", rels); !r) return save_fail(r);
  // Depends on any_date and so comes after the rows. With a date cell cellXfs gets a second entry,
  // at index 1, that points to the custom number format 164; otherwise the default entry at index
  // 0 is all the cells refer to.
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
  // Counts the rows of the block, empty ones included; rows reached only through single cells are
  // left out.
  result["written_rows"] = rows ? rows->size() : 0;
  return to_json_text(result);
}

}  // namespace varnok::sheets
