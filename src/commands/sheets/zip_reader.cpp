#include "commands/sheets/zip_reader.hpp"

#include <expat.h>

#include <cstring>

namespace varnok::sheets {

ZipReader::~ZipReader() {
  if (zip_) zip_discard(zip_);
}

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

Result<void> ZipReader::stream(const std::string& name,
                               const std::function<Result<void>(const char*, std::size_t)>& chunk) {
  zip_file_t* f = zip_fopen(zip_, name.c_str(), 0);
  if (!f) return fail("Zip error: cannot open part " + name + ": " + zip_strerror(zip_));
  char buf[65536];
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
    if (entry > kMaxEntryBytes || total_ > kMaxPackageBytes) {
      out = fail("Zip error: part " + name + " inflates beyond the size limit");
      break;
    }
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

std::string_view local_name(const char* name) {
  std::string_view s(name);
  auto c = s.rfind(':');
  return c == std::string_view::npos ? s : s.substr(c + 1);
}

const char* attr(const char** attrs, std::string_view want) {
  for (int i = 0; attrs[i]; i += 2)
    if (local_name(attrs[i]) == want) return attrs[i + 1];
  return nullptr;
}

namespace {

struct ParseContext {
  XML_Parser parser;
  SaxHandler* handler;
};

void on_start(void* ud, const XML_Char* name, const XML_Char** attrs) {
  auto* c = static_cast<ParseContext*>(ud);
  c->handler->start(local_name(name), attrs);
  if (!c->handler->stop_reason.empty()) XML_StopParser(c->parser, XML_FALSE);
}
void on_end(void* ud, const XML_Char* name) {
  auto* c = static_cast<ParseContext*>(ud);
  c->handler->end(local_name(name));
  if (!c->handler->stop_reason.empty()) XML_StopParser(c->parser, XML_FALSE);
}
void on_text(void* ud, const XML_Char* s, int len) {
  static_cast<ParseContext*>(ud)->handler->text(std::string_view(s, static_cast<std::size_t>(len)));
}
// Documents with a DTD are refused, so no entity can be declared or fetched.
void on_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* c = static_cast<ParseContext*>(ud);
  c->handler->stop_reason = "XML error: document type declarations are not allowed";
  XML_StopParser(c->parser, XML_FALSE);
}

}  // namespace

Result<void> parse_entry(ZipReader& zip, const std::string& name, SaxHandler& handler) {
  XML_Parser p = XML_ParserCreate("UTF-8");
  ParseContext ctx{p, &handler};
  XML_SetUserData(p, &ctx);
  XML_SetElementHandler(p, on_start, on_end);
  XML_SetCharacterDataHandler(p, on_text);
  XML_SetStartDoctypeDeclHandler(p, on_doctype);
  auto feed = [&](const char* data, std::size_t n, bool last) -> Result<void> {
    if (XML_Parse(p, data, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) == XML_STATUS_ERROR) {
      if (!handler.stop_reason.empty()) return fail(handler.stop_reason);
      return fail("XML error: " + std::string(XML_ErrorString(XML_GetErrorCode(p))) + " in " + name + " at line " +
                  std::to_string(XML_GetCurrentLineNumber(p)));
    }
    return {};
  };
  auto r = zip.stream(name, [&](const char* d, std::size_t n) { return feed(d, n, false); });
  if (r) r = feed("", 0, true);
  XML_ParserFree(p);
  return r;
}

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
      if (!id || !target || (mode && std::strcmp(mode, "External") == 0)) return;
      rels.push_back({id, type ? type : "", resolve_part_path(base, target)});
    }
    void end(std::string_view) override {}
  } h;
  h.base = base_dir;
  if (!zip.has(rels_part)) return h.rels;
  auto r = parse_entry(zip, rels_part, h);
  if (!r) return std::unexpected(r.error());
  return h.rels;
}

}  // namespace varnok::sheets
