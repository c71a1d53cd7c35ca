/*
 * Rewrites a worksheet's XML in two passes over the same bytes. scan_sheet_part runs the part
 * through the event parser and records byte offsets for the dimension, the sheet data and some of
 * its rows. splice_sheet_part turns those offsets into an ordered list of steps and reads the part
 * again, copying what lies between steps unchanged and handing stretches that hold planned rows to
 * splice_rows. Both passes must see identical bytes, since the second relies on the offsets of the
 * first. Planned rows come from a SpliceRows cursor that moves forward, and output gathers in the
 * ZipWriter's buffer.
 */
#include "commands/sheets/xlsx_splice.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <pugixml.hpp>

#include "commands/sheets/edit.hpp"
#include "commands/sheets/zip_reader.hpp"

namespace varnok::sheets {

namespace {

// attrs is a flat list of names and values closed by a null, so the index moves by two. The whole
// name is compared, prefix included: "r" does not match "x:r".
const char* exact_attr(const char** attrs, const char* name) {
  for (int i = 0; attrs[i]; i += 2)
    if (std::strcmp(attrs[i], name) == 0) return attrs[i + 1];
  return nullptr;
}

// The whole string must be a decimal number from 1 to kMaxRows. "12" gives 12, while "", "0",
// "12a" and "-3" give nothing, as does the null that exact_attr returns for a missing attribute.
std::optional<std::uint32_t> row_number(const char* text) {
  if (!text) return std::nullopt;
  std::uint32_t v = 0;
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, v);
  if (ec != std::errc() || p != end || v < 1 || v > kMaxRows) return std::nullopt;
  return v;
}

}  // namespace

Result<void> parse_part(XmlParser& parser, const std::string& part, const ByteSource& source) {
  auto feed = [&](const char* data, std::size_t n, bool last) -> Result<void> {
    if (parser.feed(data, n, last)) return {};
    // A stop asked for by a callback makes the feed fail as well, so its reason is looked at first
    // and passed on without the XML error wording.
    if (!parser.stop_reason().empty()) return fail(parser.stop_reason());
    if (parser.dtd_refused()) return fail("XML error in " + part + ": " + kDtdRefusal);
    return fail("XML error in " + part + ": " + parser.error_text() + " at offset " +
                std::to_string(parser.error_offset()));
  };
  if (auto r = source([&](const char* d, std::size_t n) -> Result<void> {
        // Large chunks are fed in pieces that fit the parser's int lengths.
        while (n > 0) {
          std::size_t k = std::min<std::size_t>(n, 1 << 20);
          if (auto f = feed(d, k, false); !f) return f;
          d += k;
          n -= k;
        }
        return {};
      });
      !r)
    return r;
  // The empty last piece tells the parser that the input is over, which is how a part cut off
  // inside an element gets noticed.
  return feed("", 0, true);
}

Result<SheetScan> scan_sheet_part(const std::string& part, const ByteSource& source) {
  SheetScan scan;
  // The number of open elements: a start event sees 0 for the root, 1 for its children, 2 for rows
  // and 3 for cells. An end event lowers it first, so both events of an element see the same
  // value.
  int depth = 0;
  bool in_data = false, in_row = false, in_cell = false, in_dimension = false, insert_found = false, in_merges = false;
  std::uint32_t row = 0;
  std::size_t rows_seen = 0;
  std::uint64_t last_start_end = 0, dimension_begin = 0, data_start = 0;
  const int dimension_rank = worksheet_child_rank("dimension");
  // The callbacks need the parser's offsets but are built before it exists, so they reach it
  // through this pointer, which is set before any byte is fed.
  XmlParser* parser = nullptr;
  XmlParser parse(
      [&](std::string_view name, const char** attrs) {
        const std::uint64_t at = parser->event_begin(), size = parser->event_size();
        std::string_view local = local_name(name.data());
        if (depth == 0) {
          scan.root = std::string(name);
          scan.prefix = std::string(name.substr(0, name.size() - local.size()));
          scan.worksheet = local == "worksheet";
        } else if (depth == 1 && scan.worksheet) {
          if (local == "dimension" && !scan.has_dimension) {
            scan.has_dimension = in_dimension = true;
            dimension_begin = at;
          }
          if (!insert_found && worksheet_child_rank(local) > dimension_rank) {
            scan.dimension_insert = at;
            insert_found = true;
          }
          in_merges = local == "mergeCells";
          if (local == "sheetData" && !scan.has_sheet_data) {
            scan.has_sheet_data = in_data = true;
            data_start = at;
            scan.data_begin = at + size;
          }
        } else if (depth == 2 && in_data && local == "row") {
          auto r = row_number(exact_attr(attrs, "r"));
          // A missing, repeated or falling number rules out streaming. The scan still goes on,
          // counting a row without a number as one past the row before.
          if (!r || *r <= row) scan.streamable = false;
          row = r ? *r : row + 1;
          in_row = true;
          // This counts row elements, not row numbers: marks go on the 1st, 513th and 1025th row
          // element, whatever numbers they carry.
          if (rows_seen++ % kRowsPerMark == 0) scan.marks.push_back({row, at});
        } else if (depth == 3 && in_row && local == "c") {
          const char* ref = exact_attr(attrs, "r");
          auto a = ref ? parse_cell_ref(ref) : std::nullopt;
          if (a) extend_range(scan.used, {a->col, row, a->col, row});
          else scan.streamable = false;
          in_cell = true;
        } else if (depth == 4 && in_cell) {
          if (local == "f") scan.has_formula = true;
          if (local == "f" || local == "v" || local == "is") scan.last_value_row = std::max(scan.last_value_row, row);
        } else if (depth == 2 && in_merges && local == "mergeCell") {
          const char* ref = exact_attr(attrs, "ref");
          if (auto m = ref ? parse_range(ref) : std::nullopt)
            scan.last_merge_row = std::max(scan.last_merge_row, m->last_row);
        }
        last_start_end = at + size;
        ++depth;
      },
      [&](std::string_view) {
        --depth;
        const std::uint64_t at = parser->event_begin(), size = parser->event_size();
        // The end event of a self-closing element has size 0; the element then ends where the
        // start event just before it ended.
        const std::uint64_t end = size == 0 ? last_start_end : at + size;
        if (depth == 2) in_row = false;
        if (depth == 3) in_cell = false;
        if (depth == 1) in_merges = false;
        if (depth == 1 && in_dimension) {
          scan.dimension = std::pair{dimension_begin, end};
          in_dimension = false;
        }
        if (depth == 1 && in_data) {
          in_data = false;
          scan.data_empty = size == 0;
          // A self-closing sheetData has no inside to insert into, so the range is widened to the
          // whole element, which the rewrite then replaces.
          if (scan.data_empty) scan.data_begin = data_start;
          scan.data_end = scan.data_empty ? end : at;
        }
        // With no child ranked after it, a missing dimension goes right before the root's end tag.
        if (depth == 0 && !insert_found) scan.dimension_insert = at;
      });
  parser = &parse;
  if (auto r = parse_part(parse, part, source); !r) return std::unexpected(r.error());
  // Without sheetData the rewrite would have no place for the planned rows.
  if (!scan.has_sheet_data) scan.streamable = false;
  return scan;
}

namespace {

// The rows of one stretch of sheetData (whole rows and whatever lies between them), with the planned rows
// that fall before `next_row` merged in, appended to `out`.
Result<void> splice_rows(std::string_view text, std::uint32_t next_row, SpliceRows& rows, ZipWriter& zip) {
  std::string& out = zip.buffer();
  // A stretch may hold several rows, so it is wrapped in one root element to be well formed. That
  // shifts the parser's offsets by the 3 bytes of kOpen, which local() takes off again.
  static constexpr std::string_view kOpen = "<w>", kClose = "</w>";
  std::uint64_t copied = 0, hold = 0, last_start_end = 0;
  bool holding = false;
  int depth = 0;
  Result<void> failed;
  XmlParser* parser = nullptr;
  // Offsets of the wrapped text, back in `text`.
  auto local = [&](std::uint64_t at) { return at - kOpen.size(); };
  // Copies from where the last copy ended up to pos. An untouched row is not copied when it is met
  // but by the next call, together with whatever follows it.
  auto copy_to = [&](std::uint64_t pos) {
    if (pos > copied) out.append(text.substr(copied, pos - copied));
    copied = pos;
  };
  // Keeps the first failure and stops the parser; failed tests true as long as nothing has gone
  // wrong.
  auto check = [&](Result<void> r) {
    if (!r && failed) {
      failed = std::move(r);
      parser->stop(failed.error().line);
    }
  };
  // Say the text holds rows 1, 2 and 5, next_row is 600, and 3, 5 and 7 are planned. The start of
  // row 5 adds 3 before it, row 5 is merged, and 7 is added once the text has been copied to its
  // end.
  auto add_below = [&](std::uint32_t below) -> Result<void> {
    while (auto next = rows.next()) {
      if (*next >= below) break;
      if (auto r = rows.add(out); !r) return r;
      if (auto r = zip.maybe_flush(); !r) return r;
    }
    return {};
  };
  XmlParser parse(
      [&](std::string_view name, const char** attrs) {
        const std::uint64_t at = parser->event_begin(), size = parser->event_size();
        if (depth == 1 && local_name(name.data()) == "row") {
          const std::uint32_t r = row_number(exact_attr(attrs, "r")).value_or(0);
          copy_to(local(at));
          check(add_below(r));
          if (rows.next() == r) {
            holding = true;
            hold = local(at);
          }
        }
        last_start_end = at + size;
        ++depth;
      },
      [&](std::string_view) {
        --depth;
        const std::uint64_t at = parser->event_begin(), size = parser->event_size();
        if (depth == 1 && holding) {
          const std::uint64_t end = local(size == 0 ? last_start_end : at + size);
          check(rows.merge(text.substr(hold, end - hold), out));
          // The merged row stands in for the old one, so copying resumes behind it.
          copied = end;
          holding = false;
          check(zip.maybe_flush());
        }
      });
  parser = &parse;
  auto r = parse_part(parse, "a row", [&](const ChunkFn& chunk) -> Result<void> {
    if (auto c = chunk(kOpen.data(), kOpen.size()); !c) return c;
    if (auto c = chunk(text.data(), text.size()); !c) return c;
    return chunk(kClose.data(), kClose.size());
  });
  // A failure kept by check() has also stopped the parser, so r holds an error too. The kept one
  // is returned first because it is the original.
  if (!failed) return failed;
  if (!r) return r;
  copy_to(text.size());
  if (auto a = add_below(next_row); !a) return a;
  return zip.maybe_flush();
}

}  // namespace

Result<void> splice_sheet_part(const std::string& part, const ByteSource& source, const SheetScan& scan,
                               const std::string& dimension_ref, SpliceRows& rows, ZipWriter& zip) {
  std::string& out = zip.buffer();
  // The stretches of the part that are not copied as they stand, in order.
  enum class Kind { Dimension, Data, Stretch, DataEnd };
  struct Step {
    Kind kind;
    std::uint64_t begin, end;
    std::uint32_t next_row = 0;  // for a stretch: the row after it
  };
  std::vector<Step> steps;
  auto dimension_step = scan.dimension ? Step{Kind::Dimension, scan.dimension->first, scan.dimension->second}
                                       : Step{Kind::Dimension, scan.dimension_insert, scan.dimension_insert};
  // Steps have to be in byte order, since pump only moves forward. If a self-closing sheetData is
  // itself the insert position, both offsets are equal, and the dimension must still come first.
  const bool dimension_first = dimension_step.begin <= scan.data_begin;
  if (dimension_first) steps.push_back(dimension_step);
  if (scan.data_empty) {
    steps.push_back({Kind::Data, scan.data_begin, scan.data_end});
  } else {
    // next_row decides which stretch a planned row belongs to: with marks at rows 1 and 600, row
    // 599 goes to the first stretch and row 600 to the second. UINT32_MAX lets the last stretch
    // take all that remain.
    for (std::size_t k = 0; k < scan.marks.size(); ++k) {
      const bool last = k + 1 == scan.marks.size();
      steps.push_back({Kind::Stretch, scan.marks[k].offset, last ? scan.data_end : scan.marks[k + 1].offset,
                       last ? UINT32_MAX : scan.marks[k + 1].row});
    }
    // A sheetData with separate tags but no rows has no marks, so its planned rows are written
    // here. With marks, the last stretch has already taken them.
    steps.push_back({Kind::DataEnd, scan.data_end, scan.data_end});
  }
  if (!dimension_first) steps.push_back(dimension_step);

  std::string buf;  // source bytes from `base` on, of which those before `done` are written or dropped
  std::uint64_t base = 0, done = 0;
  std::size_t next = 0;
  std::optional<bool> touched;  // whether the current stretch holds planned rows
  auto copy_to = [&](std::uint64_t pos) -> Result<void> {
    if (pos > done) out.append(buf, done - base, pos - done);
    done = std::max(done, pos);
    return zip.maybe_flush();
  };
  auto add_all = [&]() -> Result<void> {
    while (rows.next()) {
      if (auto r = rows.add(out); !r) return r;
      if (auto r = zip.maybe_flush(); !r) return r;
    }
    return {};
  };
  // Carries out what the bytes read so far allow.
  auto pump = [&]() -> Result<void> {
    const std::uint64_t have = base + buf.size();
    while (next < steps.size()) {
      const Step& step = steps[next];
      if (auto r = copy_to(std::min(have, step.begin)); !r) return r;
      if (have < step.begin) break;
      // Decided when the start of the stretch is reached: earlier steps have written their rows by
      // then, so the next planned row tells whether any falls in here. An untouched stretch is
      // copied as it arrives, a touched one waits until it is wholly in buf.
      if (step.kind == Kind::Stretch && !touched) touched = rows.next() && *rows.next() < step.next_row;
      if (step.kind == Kind::Stretch && !*touched) {
        if (auto r = copy_to(std::min(have, step.end)); !r) return r;
        if (have < step.end) break;
      } else {
        if (have < step.end) break;
        std::string_view bytes = std::string_view(buf).substr(step.begin - base, step.end - step.begin);
        if (step.kind == Kind::Dimension) {
          if (bytes.empty()) {
            out += "<" + scan.prefix + "dimension ref=\"" + dimension_ref + "\"/>";
          } else {
            // The existing element is read and written back with ref set, so that its other
            // attributes stay.
            pugi::xml_document doc;
            if (!doc.load_buffer(bytes.data(), bytes.size()))
              return fail("XML error in " + part + ": the dimension element cannot be read");
            auto dim = doc.document_element();
            auto a = dim.attribute("ref");
            if (!a) a = dim.append_attribute("ref");
            a = dimension_ref.c_str();
            out += xml_text(dim);
          }
        } else if (step.kind == Kind::Data) {
          out += "<" + scan.prefix + "sheetData>";
          if (auto r = add_all(); !r) return r;
          out += "</" + scan.prefix + "sheetData>";
        } else if (step.kind == Kind::Stretch) {
          if (auto r = splice_rows(bytes, step.next_row, rows, zip); !r) return r;
        } else if (auto r = add_all(); !r) {
          return r;
        }
        // The step's own bytes have been replaced, so they are passed over instead of copied.
        done = step.end;
      }
      touched.reset();
      ++next;
    }
    // base moves along with the erased bytes, so that base + buf.size() remains the part offset of
    // the next byte to come.
    if (done > base) {
      buf.erase(0, done - base);
      base = done;
    }
    return zip.maybe_flush();
  };
  auto r = source([&](const char* data, std::size_t n) -> Result<void> {
    buf.append(data, n);
    return pump();
  });
  if (!r) return r;
  if (next < steps.size()) return fail("XML error in " + part + ": the part ended before its sheet data");
  // What follows the last step is still in buf and goes out as it stands.
  return copy_to(base + buf.size());
}

}  // namespace varnok::sheets
