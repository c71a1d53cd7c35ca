#pragma once
// The web application compiled into the executable: a table of Brotli-compressed files keyed by absolute
// path, served from memory to the windows (and by the test harness).
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnok::shell {

struct AssetEntry {
  std::string_view key;     // "/index.html", "/assets/index-….js"
  std::size_t offset;       // into the blob
  std::size_t stored_size;  // compressed bytes
  std::size_t size;         // bytes served
};

class AssetTable {
 public:
  AssetTable(std::span<const AssetEntry> entries, const unsigned char* blob)
      : entries_(entries), blob_(blob) {}

  // Exact key lookup (entries are sorted by key).
  const AssetEntry* find(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return entries_; }
  // The served bytes of an entry; absent when the stored bytes do not decompress to the recorded size.
  std::optional<std::string> read(const AssetEntry& entry) const;

 private:
  std::span<const AssetEntry> entries_;
  const unsigned char* blob_;
};

// The table generated from web/dist at build time.
const AssetTable& embedded_assets();

struct ServedAsset {
  std::string key;  // the entry that answered the request
  std::string bytes;
  std::string content_type;
};

// A request path (may carry a query or fragment, and percent escapes) to the table key it names first.
std::string asset_key_for_path(std::string_view request_path);

// Lookup order: the path, the path + ".html", the path + "/index.html", then "/index.html". Absent only
// when the table has no main page either.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

// Content type: from a known content signature first, else from the key's extension.
std::string content_type_for(std::string_view key, std::string_view bytes);

// Every page is answered with this policy: scripts only from the application itself, no plug-in objects,
// no foreign base, connections to outside services left open. Images come only from the application, its
// own data and the favicon service of cited sources: an address the model writes must not load by itself.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'self'; connect-src 'self' * data: "
    "blob:; "
    "img-src 'self' data: blob: https://www.google.com; media-src 'self' data: blob: https:; style-src 'self' "
    "'unsafe-inline'; "
    "font-src 'self' data:; worker-src 'self' blob:; frame-src 'self' blob: data: https:";

}  // namespace varnok::shell
