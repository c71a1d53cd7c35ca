#pragma once
// Reading entries of a ZIP package with bounds on inflated sizes, and a SAX parser that refuses DTDs.
#include <zip.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

struct XML_ParserStruct;

namespace varnok::sheets {

inline constexpr std::uint64_t kMaxEntryBytes = 1ULL << 30;        // one inflated part
inline constexpr std::uint64_t kMaxPackageBytes = 4ULL << 30;      // all parts read in one call

class ZipReader {
 public:
  ZipReader() = default;
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  Result<void> open(const std::string& path);
  bool has(const std::string& name) const;
  // The inflated size an entry states for itself (nothing is inflated to learn it).
  std::uint64_t stated_size(const std::string& name) const;
  // Streams an entry's inflated bytes in chunks; fails past the caps.
  Result<void> stream(const std::string& name, const std::function<Result<void>(const char*, std::size_t)>& chunk);
  Result<std::string> read(const std::string& name);

 private:
  zip_t* zip_ = nullptr;
  std::uint64_t total_ = 0;
};

class SaxHandler {
 public:
  virtual ~SaxHandler() = default;
  // Names without their namespace prefix; attributes as name/value pairs, also without prefixes.
  virtual void start(std::string_view name, const char** attrs) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view) {}
  // Set to stop parsing with this message.
  std::string stop_reason;
};

// An expat parser fed chunk by chunk that refuses documents with a DTD, so no entity can be declared or
// fetched. Handlers get element names as written, prefixes included.
class XmlParser {
 public:
  using StartFn = std::function<void(std::string_view name, const char** attrs)>;
  using EndFn = std::function<void(std::string_view name)>;
  using TextFn = std::function<void(std::string_view text)>;
  XmlParser(StartFn start, EndFn end, TextFn text = nullptr);
  ~XmlParser();
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // The byte span of the event being handled, counted from the start of the input.
  std::uint64_t event_begin() const;
  std::uint64_t event_size() const;
  // Ends parsing from a handler; feed() then fails with this reason.
  void stop(std::string reason);
  // False when the document fails: stop_reason() when a handler stopped it, else dtd_refused() or the
  // parser's own error_text() at error_line() / error_offset().
  bool feed(const char* data, std::size_t n, bool last);
  const std::string& stop_reason() const { return stop_; }
  bool dtd_refused() const { return dtd_; }
  std::string error_text() const;
  unsigned long error_line() const;
  std::uint64_t error_offset() const;

 private:
  static void on_start(void* self, const char* name, const char** attrs);
  static void on_end(void* self, const char* name);
  static void on_text(void* self, const char* s, int len);
  static void on_doctype(void* self, const char*, const char*, const char*, int);
  StartFn start_;
  EndFn end_;
  TextFn text_;
  XML_ParserStruct* parser_;
  std::string stop_;
  bool dtd_ = false;
};
inline constexpr const char* kDtdRefusal = "document type declarations are not allowed";

const char* attr(const char** attrs, std::string_view local_name);
std::string_view local_name(const char* name);

// Parses one entry of the package with `handler`.
Result<void> parse_entry(ZipReader& zip, const std::string& name, SaxHandler& handler);

// The target paths of a relationships part, by id, resolved against the folder of the part they belong to.
struct Relationship {
  std::string id, type, target;
};
Result<std::vector<Relationship>> read_relationships(ZipReader& zip, const std::string& rels_part,
                                                    const std::string& base_dir);
std::string resolve_part_path(const std::string& base_dir, const std::string& target);

}  // namespace varnok::sheets
