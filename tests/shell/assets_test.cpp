// The asset table's lookup and content types, on a table made here and on the embedded one.
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace varnok::shell {
namespace {

// Builds a table of the given files (sorted by key), compressed as the generator does.
struct MadeTable {
  // The entries take their keys from these strings once the vector is full, and the table is built
  // over the blob's own buffer, so neither may change after the constructor has run.
  std::vector<std::string> keys;
  std::vector<AssetEntry> entries;
  std::string blob;
  std::unique_ptr<AssetTable> table;

  explicit MadeTable(std::vector<std::pair<std::string, std::string>> files) {
    // Sorts by key in byte order, so "/app-logo.png" comes before "/assets/index-abc.css". The
    // generator's tables are sorted the same way, and callers may list files in whatever order
    // reads best.
    std::sort(files.begin(), files.end());
    keys.reserve(files.size());
    for (auto& [key, data] : files) {
      std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
      std::string packed(size, '\0');
      // The size goes in as the room available and comes back as the number of bytes written,
      // which is what the resize below cuts the buffer to.
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                            reinterpret_cast<const uint8_t*>(data.data()), &size,
                            reinterpret_cast<uint8_t*>(packed.data()));
      packed.resize(size);
      keys.push_back(key);
      // The offset is the blob's length before this file is appended, so this must run before the
      // append. If the first file packs to 40 bytes, it gets offset 0 and the second gets 40. The
      // key stays blank until the loop below.
      entries.push_back({"", blob.size(), packed.size(), data.size()});
      blob += packed;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].key = keys[i];
    // Built last, because appending to the blob could move its buffer and leave this pointer
    // dangling.
    table = std::make_unique<AssetTable>(entries, reinterpret_cast<const unsigned char*>(blob.data()));
  }
};

// The first eight bytes are the standard PNG signature, and the text after them only has to
// survive compression unchanged.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-image";

// Returned as a fresh temporary, so it is constructed directly in the caller's variable and the
// pointer into the blob stays valid.
MadeTable sample() {
  return MadeTable({{"/index.html", "<!doctype html><title>Varnok</title>"},
                    {"/overlay.html", "<!doctype html><title>Varnok Overlay</title>"},
                    {"/assets/index-abc.js", "console.log(1)"},
                    {"/assets/pdf.worker-x.mjs", "self.onmessage = () => {}"},
                    {"/assets/index-abc.css", "body{}"},
                    {"/app-logo.png", kPng},
                    {"/templates/card.svg", "<svg/>"},
                    {"/data/info.json", "{}"},
                    {"/notes.txt", "hello"},
                    {"/fonts/geist.woff2", "wOF2....."},
                    {"/docs/index.html", "<p>docs</p>"},
                    {"/blob.bin", "\x01\x02\x03"}});
}

// One request, with the key and content type that must answer it.
struct LookupCase {
  std::string request;
  std::string key;
  std::string type;
};

TEST(Assets, LookupAndContentTypes) {
  const MadeTable made = sample();
  // Covers each route to a file: an exact key, an added ".html", a directory's index.html, a query
  // and fragment cut off, and "%2F" decoded to a slash. An empty or unknown path falls back to the
  // main page.
  const std::vector<LookupCase> cases = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/does/not/exist", "/index.html", "text/html"},
      {"/overlay", "/overlay.html", "text/html"},
      {"/overlay.html?x=1#top", "/overlay.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
      {"/assets/pdf.worker-x.mjs", "/assets/pdf.worker-x.mjs", "text/javascript"},
      {"/assets/index-abc.css", "/assets/index-abc.css", "text/css"},
      {"/app-logo.png", "/app-logo.png", "image/png"},
      {"/templates/card.svg", "/templates/card.svg", "image/svg+xml"},
      {"/data/info.json", "/data/info.json", "application/json"},
      {"/notes.txt", "/notes.txt", "text/plain"},
      {"/fonts/geist.woff2", "/fonts/geist.woff2", "font/woff2"},
      {"/blob.bin", "/blob.bin", "application/octet-stream"},
      {"/templates%2Fcard.svg", "/templates/card.svg", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto served = serve_asset(*made.table, c.request);
    // Stops the test here on a miss, since the next lines dereference the result.
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, c.key);
    EXPECT_EQ(served->content_type, c.type);
  }
  // Compares the whole content, so it also shows that decompression restores the original bytes.
  EXPECT_EQ(serve_asset(*made.table, "/app-logo.png")->bytes, kPng);
}

TEST(Assets, SignatureBeatsExtension) {
  // By extension alone ".bin" gives application/octet-stream, as the table above shows; the PNG
  // signature in the data wins.
  EXPECT_EQ(content_type_for("/logo.bin", kPng), "image/png");
  EXPECT_EQ(content_type_for("/index.html", "<html>"), "text/html");
  // With neither an extension nor any bytes to judge by, the generic binary type is left.
  EXPECT_EQ(content_type_for("/x", ""), "application/octet-stream");
}

TEST(Assets, NoMainPageMeansNothingToServe) {
  const MadeTable made(std::vector<std::pair<std::string, std::string>>{{"/a.js", "1"}});
  // The fallback for unknown paths is itself a lookup of /index.html, so without that file a miss
  // stays a miss, while exact keys still work.
  EXPECT_FALSE(serve_asset(*made.table, "/missing").has_value());
  EXPECT_TRUE(serve_asset(*made.table, "/a.js").has_value());
}

TEST(Assets, EmbeddedTableServesTheWebBuild) {
  const AssetTable& table = embedded_assets();
  // An empty table means the web build is absent, which is a skip and not a failure.
  if (table.entries().empty()) GTEST_SKIP() << "web/dist was not built";
  auto root = serve_asset(table, "/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->key, "/index.html");
  EXPECT_EQ(root->content_type, "text/html");
  EXPECT_NE(root->bytes.find("<title>Varnok</title>"), std::string::npos);
  auto overlay = serve_asset(table, "/overlay.html");
  ASSERT_TRUE(overlay);
  EXPECT_NE(overlay->bytes.find("Varnok Overlay"), std::string::npos);
  auto logo = serve_asset(table, "/app-logo.png");
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->content_type, "image/png");
  for (const auto& e : table.entries()) {
    SCOPED_TRACE(std::string(e.key));
    // Unpacks every embedded file, so a wrong offset or length in one entry shows up under that
    // entry's key.
    auto bytes = table.read(e);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), e.size);
  }
}

}  // namespace
}  // namespace varnok::shell
