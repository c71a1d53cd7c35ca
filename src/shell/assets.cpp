/*
 * Answers a request path with a file from a table of Brotli-compressed assets. serve_asset
 * normalises the path to a key, tries up to four candidate keys by binary search, decompresses the
 * first hit and derives its content type from the decompressed bytes or the key. The table only
 * views its entries and blob, so both must outlive it, and the entries must be sorted by key.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace varnok::shell {

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::read(const AssetEntry& entry) const {
  std::string out(entry.size, '\0');
  // Goes in as the room in out and comes back as the bytes written, so a result shorter than
  // recorded is caught below.
  std::size_t decoded = entry.size;
  if (entry.size == 0) return out;
  const auto rc = BrotliDecoderDecompress(entry.stored_size, blob_ + entry.offset, &decoded,
                                          reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) return std::nullopt;
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A percent sign without two hex digits after it is kept as it stands: %41 becomes A, while %4
    // and %zz stay unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool starts_with_bytes(std::string_view bytes, std::string_view sig, std::size_t at = 0) {
  return bytes.size() >= at + sig.size() && bytes.substr(at, sig.size()) == sig;
}

}  // namespace

std::string asset_key_for_path(std::string_view request_path) {
  std::string_view p = request_path;
  // Cut before decoding, so an escaped %3F or %23 stays part of the key. /docs/?x=1 becomes /docs/
  // and then /docs.
  if (auto cut = p.find_first_of("?#"); cut != std::string_view::npos) p = p.substr(0, cut);
  std::string key = percent_decode(p);
  if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  const std::string key = asset_key_for_path(request_path);
  // An empty base for / makes the third candidate /index.html rather than //index.html; /a gives
  // /a, /a.html, /a/index.html, /index.html.
  const std::string base = key == "/" ? "" : key;
  const std::array<std::string, 4> candidates = {key, base + ".html", base + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    const AssetEntry* entry = table.find(candidate);
    if (entry == nullptr) continue;
    auto bytes = table.read(*entry);
    // An entry that does not decompress ends the lookup; later candidates are not tried.
    if (!bytes) return std::nullopt;
    ServedAsset served{std::string(entry->key), std::move(*bytes), ""};
    served.content_type = content_type_for(served.key, served.bytes);
    return served;
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
  // Signatures of binary formats; text has none and falls through to the extension.
  struct Signature {
    std::string_view magic;
    std::size_t at;
    std::string_view type;
  };
  // Signatures with NUL bytes need an explicit length, or the view would end at the first NUL. The
  // wasm literal is split because the a of asm would be read as another hex digit.
  static constexpr Signature kSignatures[] = {
      {"\x89PNG\r\n\x1a\n", 0, "image/png"},
      {"\xff\xd8\xff", 0, "image/jpeg"},
      {"GIF87a", 0, "image/gif"},
      {"GIF89a", 0, "image/gif"},
      {"wOFF", 0, "font/woff"},
      {"wOF2", 0, "font/woff2"},
      {"OTTO", 0, "font/otf"},
      {std::string_view("\x00\x01\x00\x00\x00", 5), 0, "font/ttf"},
      {"%PDF-", 0, "application/pdf"},
      {std::string_view("\x00"
                        "asm",
                        4),
       0, "application/wasm"},
      {std::string_view("\x00\x00\x01\x00", 4), 0, "image/x-icon"},
  };
  for (const auto& s : kSignatures)
    if (starts_with_bytes(bytes, s.magic, s.at)) return std::string(s.type);
  // RIFF is a container for other formats too, so the tag after the four-byte size must match as
  // well.
  if (starts_with_bytes(bytes, "RIFF") && starts_with_bytes(bytes, "WEBP", 8)) return "image/webp";

  const auto dot = key.rfind('.');
  const auto slash = key.rfind('/');
  // A dot before the last slash belongs to a folder, so /v1.2/app has no extension.
  const std::string_view ext =
      dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash) ? ""
                                                                                        : key.substr(dot);
  if (ext == ".html") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".json") return "application/json";
  if (ext == ".txt") return "text/plain";
  return "application/octet-stream";
}

}  // namespace varnok::shell
