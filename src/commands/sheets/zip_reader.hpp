#pragma once
// Reading entries of a ZIP package with bounds on inflated sizes, and a SAX parser that refuses DTDs.
#include <zip.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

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
