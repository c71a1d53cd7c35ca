/*
 * Draws a small schematic page into an RGBA buffer, encodes it as PNG with libpng and writes it to
 * disk, and can later tell such a file from other images. The title and kind determine the pixels,
 * which are encoded into a string before the target file is touched. The encoder and the
 * recogniser share the marker key and text: one stores them in a text chunk ahead of the image
 * data, the other walks the chunks looking for exactly that. Changing either constant means that
 * previews written earlier are no longer recognised.
 */
#include "artifacts/preview.hpp"

#include <png.h>

#include <cstring>
#include <string>

#include "artifacts/text_util.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"

namespace varnok::artifacts {
namespace fsys = std::filesystem;
namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
};

constexpr const char* kMarkerKey = "Software";
constexpr const char* kMarkerText = "Varnok schematic preview";

// Both ends of each range are inclusive and nothing is clipped, so callers must stay inside 420 by
// 594. A row takes 420 * 4 = 1680 bytes.
void fill(std::vector<std::uint8_t>& px, int x0, int x1, int y0, int y1, Rgba c) {
  for (int y = y0; y <= y1; ++y) {
    std::uint8_t* row = px.data() + static_cast<std::size_t>(y) * kPreviewWidth * 4;
    for (int x = x0; x <= x1; ++x) {
      row[x * 4 + 0] = c.r;
      row[x * 4 + 1] = c.g;
      row[x * 4 + 2] = c.b;
      row[x * 4 + 3] = c.a;
    }
  }
}

void append_png(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

// The bytes already lie in the string. A null callback would make libpng use its own stdio flush
// on a pointer that is no FILE.
void flush_png(png_structp) {}

struct PngError {
  std::string message;
};

// libpng requires that an error handler does not return. The message is stored in encode_png's
// PngError first, then the jump lands in its setjmp branch.
[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
  auto* err = static_cast<PngError*>(png_get_error_ptr(png));
  if (err) err->message = message ? message : "png error";
  png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints warnings to stderr.
void png_warn(png_structp, png_const_charp) {}

// Encodes the buffer; false with the encoder's message on failure.
bool encode_png(const std::vector<std::uint8_t>& px, std::string& out, std::string& error) {
  PngError err;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, png_fail, png_warn);
  if (!png) {
    error = "png_create_write_struct failed";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    error = "png_create_info_struct failed";
    return false;
  }
  std::vector<png_bytep> rows(kPreviewHeight);
  for (int y = 0; y < kPreviewHeight; ++y)
    rows[y] = const_cast<png_bytep>(px.data() + static_cast<std::size_t>(y) * kPreviewWidth * 4);
  png_text text{};
  // Uncompressed text is written as a tEXt chunk, the type is_drawn_preview looks for; compressed
  // text would get another chunk type.
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = const_cast<png_charp>(kMarkerKey);
  text.text = const_cast<png_charp>(kMarkerText);
  text.text_length = std::strlen(kMarkerText);
  // Errors in the calls below come back here. The rows and the text are set up before this point,
  // so they are valid during writing and are destroyed normally on return. After a failure, out
  // may hold part of a PNG.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    error = err.message;
    return false;
  }
  png_set_write_fn(png, &out, append_png, flush_png);
  png_set_IHDR(png, info, kPreviewWidth, kPreviewHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_text(png, info, &text, 1);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::uint32_t read_be32(const std::string& s, std::size_t at) {
  // The casts to unsigned char stop a byte such as 0x89 from being sign-extended over the higher
  // bytes. The caller must make sure that four bytes are there.
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

}  // namespace

std::array<int, 8> preview_line_ends(std::string_view title) {
  std::uint32_t seed = 0;
  // The byte sum ignores order, so "ab" and "ba" look alike. For "A" the seed is 65: the first
  // line ends at 243 + 65 = 308, the third at 243 + (65 + 62) % 110 = 260. The ends lie between
  // 243 and 352, inside the page's right edge at 385.
  for (char c : title) seed += static_cast<unsigned char>(c);
  std::array<int, 8> ends{};
  for (std::uint32_t i = 0; i < 8; ++i) ends[i] = 243 + static_cast<int>((seed + 31u * i) % 110u);
  return ends;
}

std::vector<std::uint8_t> draw_preview(std::string_view title, std::string_view kind) {
  const bool dark = kind == "pdf";
  const Rgba background = dark ? Rgba{22, 25, 32, 255} : Rgba{246, 247, 249, 255};
  const Rgba page = dark ? Rgba{38, 43, 54, 255} : Rgba{255, 255, 255, 255};
  const Rgba accent{238, 126, 58, 255};
  const Rgba grey{150, 158, 171, 255};
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kPreviewWidth) * kPreviewHeight * 4);
  fill(px, 0, kPreviewWidth - 1, 0, kPreviewHeight - 1, background);
  // Leaves a margin of 34 pixels on each side: 420 - 34 - 1 = 385 and 594 - 34 - 1 = 559.
  fill(px, 34, 385, 34, 559, page);
  fill(px, 64, 229, 64, 73, accent);
  const auto ends = preview_line_ends(title);
  // Bars are 10 pixels high and 38 apart; the last covers rows 386 to 395.
  for (int i = 0; i < 8; ++i) fill(px, 64, ends[i], 120 + 38 * i, 129 + 38 * i, i == 0 ? accent : grey);
  return px;
}

Result<fsys::path> render_preview_thumbnail(const fsys::path& image_path, std::string_view title,
                                            std::string_view kind) {
  // Refuses paths that name no file, such as one ending in a slash. A bare file name is accepted
  // and goes to the current directory.
  if (image_path.empty() || !image_path.has_filename() || image_path == image_path.root_path())
    return fail("preview_parent_missing");
  const fsys::path parent = image_path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fsys::create_directories(parent, ec);
    if (ec) return fail("preview_mkdir_failed: " + io_error_detail(ec));
  }
  std::string png;
  std::string error;
  if (!encode_png(draw_preview(title, kind), png, error))
    return fail("preview_save_failed:" + path_text(image_path) + ": " + error);
  if (auto ec = write_file_atomic(image_path, png))
    return fail("preview_save_failed:" + path_text(image_path) + ": " + io_error_detail(ec));
  return image_path;
}

bool is_drawn_preview(const fsys::path& path) {
  std::string bytes;
  if (read_whole_file(path, bytes)) return false;
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 8 || bytes.compare(0, 8, kSignature, 8) != 0) return false;
  const std::string wanted = std::string(kMarkerKey) + '\0' + kMarkerText;
  std::size_t at = 8;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes plus the
  // data. The loop condition keeps the subtraction below from wrapping. With a 13-byte IHDR at 8,
  // the next chunk starts at 8 + 12 + 13 = 33. The CRC is not checked.
  while (at + 12 <= bytes.size()) {
    const std::uint32_t len = read_be32(bytes, at);
    if (len > bytes.size() - at - 12) return false;
    const std::string type = bytes.substr(at + 4, 4);
    if (type == "tEXt" && bytes.compare(at + 8, len, wanted) == 0 && len == wanted.size()) return true;
    // The marker is written before the image data, so there is no need to read past it.
    if (type == "IDAT" || type == "IEND") return false;
    at += 12 + len;
  }
  return false;
}

}  // namespace varnok::artifacts
