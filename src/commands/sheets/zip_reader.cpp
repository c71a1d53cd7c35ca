/*
 * Reads the parts of a ZIP package through libzip and parses their XML with expat.
 * ZipReader::stream hands out inflated chunks under size limits, and parse_entry feeds those
 * chunks to an XmlParser that forwards its events to a SaxHandler. read_relationships uses this
 * path to collect a part's internal targets. A ZipReader must be opened successfully before any
 * other call, and its byte total grows over all reads.
 */
#include "commands/sheets/zip_reader.hpp"

#include <expat.h>

#include <cstring>

namespace varnok::sheets {

// zip_discard closes the archive without writing anything back. The pointer is null when open was
// not called or failed.
ZipReader::~ZipReader() {
  if (zip_) zip_discard(zip_);
}

// libzip reports an open failure only as a code, so a temporary zip_error_t turns it into text.
// The text is copied before zip_error_fini releases it.
Result<void> ZipReader::open(const std::string& path) {
  int err = 0;
  zip_ = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!zip_) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return fail("Zip error: " + msg);
  }
  return {};
}

bool ZipReader::has(const std::string& name) const { return zip_name_locate(zip_, name.c_str(), 0) >= 0; }

// Returns 0 for a missing entry and for one without a known size, so 0 does not prove that a part
// is empty.
std::uint64_t ZipReader::stated_size(const std::string& name) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(zip_, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
  return st.size;
}

Result<void> ZipReader::stream(const std::string& name,
                               const std::function<Result<void>(const char*, std::size_t)>& chunk) {
  zip_file_t* f = zip_fopen(zip_, name.c_str(), 0);
  if (!f) return fail("Zip error: cannot open part " + name + ": " + zip_strerror(zip_));
  char buf[65536];
  // `entry` covers this call alone, while total_ lasts as long as the reader: a part read twice
  // counts twice.
  std::uint64_t entry = 0;
  Result<void> out;
  for (;;) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      out = fail("Zip error: cannot read part " + name + ": " + zip_file_strerror(f));
      break;
    }
    if (n == 0) break;
    entry += static_cast<std::uint64_t>(n);
    total_ += static_cast<std::uint64_t>(n);
    // The limits apply to bytes really inflated, not to the stated size, and are checked before
    // the chunk is passed on. A part of exactly 1 << 30 bytes passes; one more byte fails.
    if (entry > kMaxEntryBytes || total_ > kMaxPackageBytes) {
      out = fail("Zip error: part " + name + " inflates beyond the size limit");
      break;
    }
    // A failing callback leaves the loop rather than the function, so the entry is still closed.
    out = chunk(buf, static_cast<std::size_t>(n));
    if (!out) break;
  }
  zip_fclose(f);
  return out;
}

Result<std::string> ZipReader::read(const std::string& name) {
  std::string data;
  auto r = stream(name, [&](const char* p, std::size_t n) -> Result<void> {
    data.append(p, n);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return data;
}

// "x:row" gives "row". The result is a view into `name` and lives no longer than it.
std::string_view local_name(const char* name) {
  std::string_view s(name);
  auto c = s.rfind(':');
  return c == std::string_view::npos ? s : s.substr(c + 1);
}

// expat passes names and values alternately, ended by a null, hence the step of two. Prefixes are
// ignored, so "id" also finds "r:id"; the first match wins. The value belongs to expat and must be
// copied to outlast the start callback.
const char* attr(const char** attrs, std::string_view want) {
  for (int i = 0; attrs[i]; i += 2)
    if (local_name(attrs[i]) == want) return attrs[i + 1];
  return nullptr;
}

// expat keeps `this` as its user data, so the object must stay at one address; copying is
// disabled. The text callback is registered only when one was given, so on_text does not call an
// empty function.
XmlParser::XmlParser(StartFn start, EndFn end, TextFn text)
    : start_(std::move(start)), end_(std::move(end)), text_(std::move(text)), parser_(XML_ParserCreate("UTF-8")) {
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, on_start, on_end);
  if (text_) XML_SetCharacterDataHandler(parser_, on_text);
  XML_SetStartDoctypeDeclHandler(parser_, on_doctype);
}

XmlParser::~XmlParser() { XML_ParserFree(parser_); }

std::uint64_t XmlParser::event_begin() const {
  return static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser_));
}
std::uint64_t XmlParser::event_size() const {
  return static_cast<std::uint64_t>(XML_GetCurrentByteCount(parser_));
}

// Keeps the first reason, since expat may still deliver an event after a stop, such as the end of
// an empty element. XML_FALSE makes the stop final, and the running XML_Parse returns an error.
void XmlParser::stop(std::string reason) {
  if (stop_.empty()) stop_ = std::move(reason);
  XML_StopParser(parser_, XML_FALSE);
}

// expat takes the length as an int, so a chunk must fit one; ZipReader::stream sends at most 65536
// bytes.
bool XmlParser::feed(const char* data, std::size_t n, bool last) {
  return XML_Parse(parser_, data, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
         XML_STATUS_ERROR;
}

std::string XmlParser::error_text() const { return XML_ErrorString(XML_GetErrorCode(parser_)); }
unsigned long XmlParser::error_line() const { return XML_GetCurrentLineNumber(parser_); }
std::uint64_t XmlParser::error_offset() const { return event_begin(); }

void XmlParser::on_start(void* self, const char* name, const char** attrs) {
  static_cast<XmlParser*>(self)->start_(name, attrs);
}
void XmlParser::on_end(void* self, const char* name) { static_cast<XmlParser*>(self)->end_(name); }
// expat may split one run of text over several calls, so handlers have to join the pieces.
void XmlParser::on_text(void* self, const char* s, int len) {
  static_cast<XmlParser*>(self)->text_(std::string_view(s, static_cast<std::size_t>(len)));
}
// Sets its own flag instead of a stop reason, which lets parse_entry report a refused DTD
// separately.
void XmlParser::on_doctype(void* self, const char*, const char*, const char*, int) {
  auto* parser = static_cast<XmlParser*>(self);
  parser->dtd_ = true;
  XML_StopParser(parser->parser_, XML_FALSE);
}

// The handler's stop_reason is looked at after start and end events; one set in text() takes
// effect at the next of these.
Result<void> parse_entry(ZipReader& zip, const std::string& name, SaxHandler& handler) {
  XmlParser* parser = nullptr;
  // The callbacks need the parser before it exists, so they reach it through a pointer filled in
  // right after construction. element.data() can serve as a C string because on_start and on_end
  // build the view from expat's null-terminated name.
  XmlParser p(
      [&](std::string_view element, const char** attrs) {
        handler.start(local_name(element.data()), attrs);
        if (!handler.stop_reason.empty()) parser->stop(handler.stop_reason);
      },
      [&](std::string_view element) {
        handler.end(local_name(element.data()));
        if (!handler.stop_reason.empty()) parser->stop(handler.stop_reason);
      },
      [&](std::string_view text) { handler.text(text); });
  parser = &p;
  // The handler's reason and the DTD refusal come first, as expat itself would only report an
  // aborted parse.
  auto feed = [&](const char* data, std::size_t n, bool last) -> Result<void> {
    if (p.feed(data, n, last)) return {};
    if (!p.stop_reason().empty()) return fail(p.stop_reason());
    if (p.dtd_refused()) return fail(std::string("XML error: ") + kDtdRefusal);
    return fail("XML error: " + p.error_text() + " in " + name + " at line " + std::to_string(p.error_line()));
  };
  auto r = zip.stream(name, [&](const char* d, std::size_t n) { return feed(d, n, false); });
  // The empty last chunk tells expat the input is over, which exposes a document cut short. It is
  // skipped after an error, so the first error is kept.
  if (r) r = feed("", 0, true);
  return r;
}

// base_dir is joined as it stands and must end in "/" unless empty: "xl/worksheets/" with
// "../media/a.png" gives "xl/media/a.png". A leading "/" starts from the package root, and ".." at
// the root is dropped.
std::string resolve_part_path(const std::string& base_dir, const std::string& target) {
  std::string joined = (!target.empty() && target[0] == '/') ? target.substr(1) : base_dir + target;
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= joined.size()) {
    auto j = joined.find('/', i);
    if (j == std::string::npos) j = joined.size();
    std::string seg = joined.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
  return out;
}

Result<std::vector<Relationship>> read_relationships(ZipReader& zip, const std::string& rels_part,
                                                    const std::string& base_dir) {
  struct H : SaxHandler {
    std::vector<Relationship> rels;
    std::string base;
    void start(std::string_view name, const char** a) override {
      if (name != "Relationship") return;
      const char* id = attr(a, "Id");
      const char* type = attr(a, "Type");
      const char* target = attr(a, "Target");
      const char* mode = attr(a, "TargetMode");
      // External targets are not parts of the package and would be wrongly resolved as paths. An
      // entry without Id or Target is skipped; a missing Type is kept as empty text.
      if (!id || !target || (mode && std::strcmp(mode, "External") == 0)) return;
      rels.push_back({id, type ? type : "", resolve_part_path(base, target)});
    }
    void end(std::string_view) override {}
  } h;
  h.base = base_dir;
  // A part without relationships may have no such entry, so its absence gives an empty list, not
  // an error.
  if (!zip.has(rels_part)) return h.rels;
  auto r = parse_entry(zip, rels_part, h);
  if (!r) return std::unexpected(r.error());
  return h.rels;
}

}  // namespace varnok::sheets
