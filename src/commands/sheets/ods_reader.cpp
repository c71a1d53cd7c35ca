// ODS reading from content.xml. Repeated rows and columns advance the position; only cells with a value are kept.
#include <charconv>
#include <cstring>

#include "commands/sheets/workbook.hpp"
#include "commands/sheets/zip_reader.hpp"

namespace varnok::sheets {

namespace {

// Gives 1 when the attribute is absent, has no leading digits or does not fit, because from_chars
// then leaves v as it was. A written 0 also becomes 1, so a cell or row takes up at least one
// position.
std::uint64_t repeat_of(const char* s) {
  std::uint64_t v = 1;
  if (s) std::from_chars(s, s + std::strlen(s), v);
  return v == 0 ? 1 : v;
}

// Runs in two modes. With `wanted` null it gathers only table names; otherwise it also sends the
// wanted sheet's cells to `data`. A cell is built up between its start and end tags, held in
// row_cells, and sent on at the end of its row, since the row may have to be given several times.
struct OdsHandler : SaxHandler {
  std::vector<std::string> names;
  const std::string* wanted = nullptr;  // collect this sheet's cells; null lists names only
  CellSink* data = nullptr;
  bool in_table = false, collecting = false, found = false;
  std::uint64_t row = 0, col = 0, row_repeat = 1, col_repeat = 1;
  bool in_cell = false;
  int in_p = 0;
  int in_note = 0;  // inside a cell's comment, which is not the cell's text
  int paragraphs = 0;
  WbCell cell;
  std::string buf;
  std::vector<std::pair<std::uint64_t, WbCell>> row_cells;

  void start(std::string_view name, const char** a) override {
    if (name == "table" && !in_table) {
      in_table = true;
      const char* n = attr(a, "name");
      // A table without a name still gets an entry, so the list keeps one name for each table
      // entered, in document order.
      names.push_back(n ? n : "");
      // With two tables of the same name only the first is collected, because `found` is already
      // set when the second starts.
      collecting = wanted && names.back() == *wanted && !found;
      if (collecting) found = true;
      row = 0;
      return;
    }
    if (!collecting) return;
    if (in_note || (in_cell && name == "annotation")) {
      // Counts nesting: the comparison adds 1 for an annotation and 0 for other elements.
      // Paragraphs inside a comment thus never reach the code below and leave in_p and
      // `paragraphs` alone.
      in_note += name == "annotation";
      return;
    }
    if (name == "table-row") {
      row_repeat = repeat_of(attr(a, "number-rows-repeated"));
      col = 0;
      row_cells.clear();
    } else if (name == "table-cell" || name == "covered-table-cell") {
      in_cell = true;
      col_repeat = repeat_of(attr(a, "number-columns-repeated"));
      cell = WbCell{};
      buf.clear();
      paragraphs = 0;
      const char* type = attr(a, "value-type");
      using K = WbCell::Kind;
      if (!type) return;
      std::string_view t(type);
      if (t == "float" || t == "percentage" || t == "currency") {
        const char* v = attr(a, "value");
        // If the value is missing or does not parse, the kind is left alone, and a cell still
        // Empty at its end tag falls back to its displayed text.
        if (v && std::from_chars(v, v + std::strlen(v), cell.number).ec == std::errc()) cell.kind = K::Float;
      } else if (t == "date") {
        const char* v = attr(a, "date-value");
        if (v) cell.kind = K::IsoDateTime, cell.text = v;
      } else if (t == "time") {
        const char* v = attr(a, "time-value");
        if (v) cell.kind = K::IsoDuration, cell.text = v;
      } else if (t == "boolean") {
        const char* v = attr(a, "boolean-value");
        if (v) cell.kind = K::Bool, cell.number = std::strcmp(v, "true") == 0 ? 1 : 0;
      } else if (t == "string") {
        cell.kind = K::Text;
      }
    } else if (in_cell && name == "p") {
      // The break goes between paragraphs, not after them: "a" and "b" give "a\nb", and a single
      // paragraph gets none.
      if (paragraphs++ > 0) buf += '\n';
      ++in_p;
    } else if (in_p && name == "s") {
      // Without a count this adds one space; c="3" adds three. The cap of 1000 keeps a huge count
      // from blowing up the buffer.
      buf.append(repeat_of(attr(a, "c")) > 1000 ? 1000 : repeat_of(attr(a, "c")), ' ');
    } else if (in_p && name == "tab") {
      buf += '\t';
    } else if (in_p && name == "line-break") {
      buf += '\n';
    }
  }
  void text(std::string_view s) override {
    if (in_p && !in_note) buf.append(s);
  }
  void end(std::string_view name) override {
    if (name == "table" && in_table) {
      in_table = false;
      collecting = false;
      return;
    }
    if (!collecting) return;
    if (in_note) {
      in_note -= name == "annotation";
      return;
    }
    if (name == "p") {
      --in_p;
    } else if (name == "table-cell" || name == "covered-table-cell") {
      in_cell = false;
      using K = WbCell::Kind;
      if (cell.kind == K::Text) cell.text = std::move(buf);
      if (cell.kind == K::Text && cell.text.empty()) cell.kind = K::Empty;
      // A cell with no usable typed value but with visible text is kept as Text. Typed numbers,
      // dates and booleans ignore buf, so their display format is not stored.
      if (cell.kind == K::Empty && !buf.empty()) cell.kind = K::Text, cell.text = std::move(buf);
      if (cell.kind != K::Empty) {
        // Only cells with content are checked against the limit, so a long run of empty filler
        // cells at the end of a row is accepted and merely moves col.
        if (col + col_repeat > kMaxCols) {
          stop_reason = "cell outside the sheet limits";
          return;
        }
        // Columns are sent 1-based while col counts from 0: with col 2 and a repeat of 3, the cell
        // is stored for columns 3, 4 and 5.
        for (std::uint64_t k = 0; k < col_repeat; ++k) row_cells.emplace_back(col + k + 1, cell);
      }
      col += col_repeat;
    } else if (name == "table-row") {
      if (!row_cells.empty()) {
        if (row + row_repeat > kMaxRows) {
          stop_reason = "row outside the sheet limits";
          return;
        }
        // With row 4 and a repeat of 2, the same cells go out as rows 5 and 6. Each gets its own
        // copy, because the sink is handed the cell by move and row_cells is needed again for the
        // next repeat.
        for (std::uint64_t k = 0; k < row_repeat; ++k) {
          for (const auto& [c, v] : row_cells) {
            WbCell copy = v;
            auto r = data->cell(static_cast<std::uint32_t>(row + k + 1), static_cast<std::uint32_t>(c), std::move(copy));
            // A non-empty answer from the sink is the reason to stop, and no further cells of this
            // row are sent.
            if (!r.empty()) {
              stop_reason = std::move(r);
              return;
            }
          }
        }
      }
      row += row_repeat;  // empty repeated rows only move the position
    }
  }
};

class OdsReader : public WorkbookReader {
 public:
  Result<void> load(const std::string& path) {
    if (auto r = zip_.open(path); !r) return r;
    if (!zip_.has("content.xml")) return fail("Zip error: the package has no content.xml");
    if (zip_.has("META-INF/manifest.xml")) {
      auto manifest = zip_.read("META-INF/manifest.xml");
      // A manifest that cannot be read is passed over here, and loading goes on to content.xml.
      if (manifest && manifest->find("encryption-data") != std::string::npos) return fail(kPasswordProtected);
    }
    // `wanted` stays null, so this parse fills in the names and collects no cells.
    OdsHandler h;
    if (auto r = parse_entry(zip_, "content.xml", h); !r) return r;
    names_ = std::move(h.names);
    return {};
  }
  const std::vector<std::string>& sheet_names() const override { return names_; }
  Result<SheetData> read_sheet(const std::string& name) override {
    SheetData data;
    SheetDataSink sink(data);
    if (auto r = parse_cells(name, sink); !r) return std::unexpected(r.error());
    data.finish();
    return data;
  }

  Result<void> stream_sheet(const std::string& name, const std::function<void(std::uint64_t)>& height,
                            const RowFn& row) override {
    // Each call of the first lambda parses content.xml from the start with a new handler, so no
    // position carries over from one pass to the next.
    return stream_in_two_passes([&](CellSink& sink) { return parse_cells(name, sink); },
                                nullptr,
                                [&] { return read_sheet(name); }, height, row);
  }

 private:
  Result<void> parse_cells(const std::string& name, CellSink& sink) {
    OdsHandler h;
    h.wanted = &name;
    h.data = &sink;
    if (auto r = parse_entry(zip_, "content.xml", h); !r) return r;
    // Tells a missing sheet from an empty one: a sheet that exists without cells succeeds and
    // simply sends nothing.
    if (!h.found) return fail("Worksheet '" + name + "' not found");
    return {};
  }

  ZipReader zip_;
  std::vector<std::string> names_;
};

}  // namespace

Result<std::unique_ptr<WorkbookReader>> open_ods(const std::string& path) {
  auto r = std::make_unique<OdsReader>();
  // Loading comes before the reader is handed out, so a caller never holds one whose sheet names
  // were not read.
  if (auto l = r->load(path); !l) return std::unexpected(l.error());
  return std::unique_ptr<WorkbookReader>(std::move(r));
}

}  // namespace varnok::sheets
