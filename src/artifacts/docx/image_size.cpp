/*
 * Finds a picture's pixel size by matching the leading bytes against known signatures. PNG and
 * JPEG input is decoded down to the last row and the pixels are thrown away, so a size comes back
 * only for a picture that decodes. GIF, BMP and WebP sizes are read straight from fixed header
 * offsets. Both decoding libraries report errors by a long jump back into the decoder that called
 * them, which cleans up and returns false.
 */
#include "artifacts/docx/image_size.hpp"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstring>

namespace varnok::artifacts::docx {
namespace {

// A read cursor over borrowed bytes. `at` never passes `size`, so the subtraction in
// png_read_bytes cannot wrap.
struct PngInput {
  const unsigned char* data;
  std::size_t size;
  std::size_t at;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  // Comparing with the bytes left, not `at + length`, avoids overflow. png_error does not return,
  // so the copy below runs only when it fits.
  if (length > in->size - in->at) png_error(png, "truncated");
  std::memcpy(out, in->data + in->at, length);
  in->at += length;
}

void png_quiet(png_structp, png_const_charp) {}
[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Reads every row (one row buffer at a time) so that a damaged picture is told apart from a whole one.
bool decode_png(std::string_view bytes, PixelSize& size) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  PngInput in{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  png_bytep row = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    png_free(png, row);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &in, png_read_bytes);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // An Adam7 picture needs seven passes over its rows, any other just one. This must precede
  // png_read_update_info, which settles the row size used for the buffer.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row, nullptr);
  // Reads on to the closing chunk, so a file cut off after its pixel data still fails.
  png_read_end(png, nullptr);
  png_free(png, row);
  png_destroy_read_struct(&png, &info, nullptr);
  size = {width, height};
  return true;
}

// `base` has to stay the first member: jpeg_fail casts the library's error pointer back to this
// struct to reach `jump`.
struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
// Level -1 is a warning about damaged data (a premature end included): such a picture does not count as decoded.
void jpeg_message(j_common_ptr info, int level) {
  if (level < 0) jpeg_fail(info);
}

bool decode_jpeg(std::string_view bytes, PixelSize& size) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  // The handlers go in before jpeg_create_decompress, which can already report an error through
  // them.
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = jpeg_fail;
  err.base.emit_message = jpeg_message;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  // The output dimensions are valid only after jpeg_start_decompress. The row belongs to the
  // library's image pool, so it is not freed here.
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
  while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, row, 1);
  jpeg_finish_decompress(&cinfo);
  size = {cinfo.image_width, cinfo.image_height};
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The unsigned casts stop bytes from 0x80 up being sign-extended. Bytes F4 01 give 0x01F4, or 500.
std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}
std::uint32_t le24(std::string_view b, std::size_t at) {
  return le16(b, at) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16);
}
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

std::optional<PixelSize> header_size(std::string_view b) {
  if (b.size() >= 10 && (b.starts_with("GIF87a") || b.starts_with("GIF89a"))) return PixelSize{le16(b, 6), le16(b, 8)};
  if (b.size() >= 26 && b.starts_with("BM")) {
    // BMP sizes are signed, and a negative height marks rows stored top-down: -600 yields 600.
    // INT32_MIN is refused because it cannot be negated.
    const auto w = static_cast<std::int32_t>(le32(b, 18));
    const auto h = static_cast<std::int32_t>(le32(b, 22));
    if (w <= 0 || h == 0 || h == INT32_MIN) return std::nullopt;
    return PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h < 0 ? -h : h)};
  }
  if (b.size() >= 30 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") {
    const std::string_view chunk = b.substr(12, 4);
    // WebP stores this canvas size less one, so 799 means 800.
    if (chunk == "VP8X") return PixelSize{le24(b, 24) + 1, le24(b, 27) + 1};
    if (chunk == "VP8L" && static_cast<unsigned char>(b[20]) == 0x2F) {
      // Two 14-bit fields, width lowest, each again stored less one.
      const std::uint32_t bits = le32(b, 21);
      return PixelSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    // The upper two bits of each field hold a scaling hint and are masked off.
    if (chunk == "VP8 " && b.substr(23, 3) == "\x9d\x01\x2a") return PixelSize{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
  }
  return std::nullopt;
}

}  // namespace

std::optional<PixelSize> picture_pixel_size(std::string_view bytes) {
  PixelSize size;
  // A matching signature settles the format: a damaged PNG yields nothing and is not tried as
  // another kind.
  if (bytes.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) == 0)
    return decode_png(bytes, size) ? std::optional(size) : std::nullopt;
  if (bytes.size() >= 3 && bytes.starts_with("\xFF\xD8\xFF"))
    return decode_jpeg(bytes, size) ? std::optional(size) : std::nullopt;
  return header_size(bytes);
}

}  // namespace varnok::artifacts::docx
