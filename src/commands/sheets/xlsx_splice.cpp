#include "commands/sheets/xlsx_splice.hpp"

#include <expat.h>

#include <charconv>
#include <cstring>
#include <pugixml.hpp>
#include <sstream>

#include "commands/sheets/edit.hpp"
#include "commands/sheets/zip_reader.hpp"

namespace varnok::sheets {

namespace {

const char* exact_attr(const char** attrs, const char* name) {
  for (int i = 0; attrs[i]; i += 2)
    if (std::strcmp(attrs[i], name) == 0) return attrs[i + 1];
  return nullptr;
}

std::optional<std::uint32_t> row_number(const char* text) {
  if (!text) return std::nullopt;
  std::uint32_t v = 0;
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, v);
  if (ec != std::errc() || p != end || v < 1 || v > kMaxRows) return std::nullopt;
  return v;
}

// An expat parser over a byte source, with the handlers as callbacks and the event's byte span at hand.
class Parse {
 public:
  using StartFn = std::function<void(std::string_view name, const char** attrs)>;
  using EndFn = std::function<void(std::string_view name)>;

  Parse(const std::string& part, StartFn start, EndFn end)
      : part_(part), start_(std::move(start)), end_(std::move(end)), p_(XML_ParserCreate("UTF-8")) {
    XML_SetUserData(p_, this);
    XML_SetElementHandler(p_, on_start, on_end);
    XML_SetStartDoctypeDeclHandler(p_, on_doctype);
  }
  ~Parse() { XML_ParserFree(p_); }
  Parse(const Parse&) = delete;
  Parse& operator=(const Parse&) = delete;

  std::uint64_t event_begin() const { return static_cast<std::uint64_t>(XML_GetCurrentByteIndex(p_)); }
  std::uint64_t event_size() const { return static_cast<std::uint64_t>(XML_GetCurrentByteCount(p_)); }
  void stop(std::string why) {
    if (stop_.empty()) stop_ = std::move(why);
    XML_StopParser(p_, XML_FALSE);
  }
  // `before` sees each chunk before the parser does.
  Result<void> run(const ByteSource& source, const ChunkFn& before) {
    auto feed = [&](const char* data, std::size_t n, bool last) -> Result<void> {
      if (before)
        if (auto r = before(data, n); !r) return r;
      if (XML_Parse(p_, data, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) == XML_STATUS_ERROR) {
        if (!stop_.empty()) return fail(stop_);
        return fail("XML error in " + part_ + ": " + XML_ErrorString(XML_GetErrorCode(p_)) + " at offset " +
                    std::to_string(XML_GetCurrentByteIndex(p_)));
      }
      return {};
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
    return feed("", 0, true);
  }

 private:
  static void on_start(void* ud, const XML_Char* name, const XML_Char** attrs) {
    auto* self = static_cast<Parse*>(ud);
    self->start_(name, attrs);
  }
  static void on_end(void* ud, const XML_Char* name) { static_cast<Parse*>(ud)->end_(name); }
  static void on_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* self = static_cast<Parse*>(ud);
    self->stop("XML error in " + self->part_ + ": document type declarations are not allowed");
  }

  std::string part_;
  StartFn start_;
  EndFn end_;
  XML_Parser p_;
  std::string stop_;
};

}  // namespace

Result<SheetScan> scan_sheet_part(const std::string& part, const ByteSource& source) {
  SheetScan scan;
  int depth = 0;
  bool in_data = false, in_row = false;
  std::uint32_t row = 0;
  auto grow = [&](std::uint32_t col) {
    if (!scan.used) {
      scan.used = CellRange{col, row, col, row};
      return;
    }
    auto& u = *scan.used;
    u.first_col = std::min(u.first_col, col);
    u.last_col = std::max(u.last_col, col);
    u.first_row = std::min(u.first_row, row);
    u.last_row = std::max(u.last_row, row);
  };
  Parse parse(
      part,
      [&](std::string_view name, const char** attrs) {
        std::string_view local = local_name(name.data());
        if (depth == 0) {
          scan.root = std::string(name);
          scan.prefix = std::string(name.substr(0, name.size() - local.size()));
          scan.worksheet = local == "worksheet";
        } else if (depth == 1 && scan.worksheet) {
          if (local == "dimension") scan.has_dimension = true;
          if (local == "sheetData" && !scan.has_sheet_data) scan.has_sheet_data = in_data = true;
        } else if (depth == 2 && in_data && local == "row") {
          auto r = row_number(exact_attr(attrs, "r"));
          if (!r || *r <= row) scan.streamable = false;
          row = r ? *r : row + 1;
          in_row = true;
        } else if (depth == 3 && in_row && local == "c") {
          const char* ref = exact_attr(attrs, "r");
          auto a = ref ? parse_cell_ref(ref) : std::nullopt;
          if (a) grow(a->col);
          else scan.streamable = false;
        }
        ++depth;
      },
      [&](std::string_view) {
        --depth;
        if (depth == 2) in_row = false;
        if (depth == 1) in_data = false;
      });
  if (auto r = parse.run(source, nullptr); !r) return std::unexpected(r.error());
  if (!scan.has_sheet_data) scan.streamable = false;
  return scan;
}

Result<void> splice_sheet_part(const std::string& part, const ByteSource& source, const SheetScan& scan,
                               const std::string& dimension_ref, SpliceRows& rows, ZipWriter& zip) {
  std::string& out = zip.buffer();
  std::string buf;              // source bytes from `base` on
  std::uint64_t base = 0, emitted = 0, hold = 0, last_start_end = 0;
  bool holding = false, holding_dimension = false, dimension_done = false, data_seen = false, in_data = false;
  int depth = 0;
  Result<void> failed;
  const int dimension_rank = worksheet_child_rank("dimension");
  const std::string dimension_xml = "<" + scan.prefix + "dimension ref=\"" + dimension_ref + "\"/>";

  auto copy_to = [&](std::uint64_t pos) {
    if (pos > emitted) out.append(buf, emitted - base, pos - emitted);
    emitted = pos;
  };
  auto bytes = [&](std::uint64_t from, std::uint64_t to) {
    return std::string_view(buf).substr(from - base, to - from);
  };
  auto add_until = [&](std::optional<std::uint32_t> below) -> Result<void> {
    while (auto next = rows.next()) {
      if (below && *next >= *below) break;
      if (auto r = rows.add(out); !r) return r;
      if (auto r = zip.maybe_flush(); !r) return r;
    }
    return {};
  };

  Parse* parser = nullptr;
  auto check = [&](Result<void> r) {
    if (!r && failed) {
      failed = std::move(r);
      parser->stop(failed.error().line);
    }
  };
  Parse parse(
      part,
      [&](std::string_view name, const char** attrs) {
        const std::uint64_t at = parser->event_begin(), size = parser->event_size();
        std::string_view local = local_name(name.data());
        if (!holding) copy_to(at);
        if (depth == 1) {
          if (local == "dimension" && !dimension_done) {
            dimension_done = holding = holding_dimension = true;
            hold = at;
          } else if (!scan.has_dimension && !dimension_done && worksheet_child_rank(local) > dimension_rank) {
            out += dimension_xml;
            dimension_done = true;
          }
          if (local == "sheetData" && !data_seen) {
            data_seen = true;
            const bool empty_element = size >= 2 && bytes(at, at + size).ends_with("/>");
            if (!empty_element) {
              in_data = true;
            } else if (rows.next()) {
              out += "<" + scan.prefix + "sheetData>";
              check(add_until(std::nullopt));
              out += "</" + scan.prefix + "sheetData>";
              emitted = at + size;
            }
          }
        } else if (depth == 2 && in_data && local == "row") {
          const std::uint32_t r = row_number(exact_attr(attrs, "r")).value_or(0);
          check(add_until(r));
          if (rows.next() == r) {
            holding = true;
            hold = at;
          }
        }
        last_start_end = at + size;
        ++depth;
      },
      [&](std::string_view) {
        --depth;
        const std::uint64_t at = parser->event_begin(), size = parser->event_size();
        const std::uint64_t end = size == 0 ? last_start_end : at + size;
        if (holding && depth == (holding_dimension ? 1 : 2)) {
          if (holding_dimension) {
            pugi::xml_document doc;
            auto text = bytes(hold, end);
            if (!doc.load_buffer(text.data(), text.size())) {
              check(fail("XML error in " + part + ": the dimension element cannot be read"));
              return;
            }
            auto dim = doc.document_element();
            auto a = dim.attribute("ref");
            if (!a) a = dim.append_attribute("ref");
            a = dimension_ref.c_str();
            std::ostringstream s;
            dim.print(s, "", pugi::format_raw | pugi::format_no_declaration);
            out += s.str();
          } else {
            check(rows.merge(bytes(hold, end), out));
          }
          emitted = end;
          holding = holding_dimension = false;
        } else if (depth == 1 && in_data) {
          copy_to(at);
          check(add_until(std::nullopt));
          in_data = false;
        } else if (depth == 0 && !dimension_done) {
          copy_to(at);
          out += dimension_xml;
          dimension_done = true;
        }
        check(zip.maybe_flush());
      });
  parser = &parse;
  auto r = parse.run(source, [&](const char* data, std::size_t n) -> Result<void> {
    // Keep only what is not yet written (or is held), then take the new chunk.
    std::uint64_t keep = holding ? std::min(hold, emitted) : emitted;
    if (keep > base) {
      buf.erase(0, keep - base);
      base = keep;
    }
    buf.append(data, n);
    return {};
  });
  if (!failed) return failed;
  if (!r) return r;
  copy_to(base + buf.size());
  return zip.maybe_flush();
}

}  // namespace varnok::sheets
