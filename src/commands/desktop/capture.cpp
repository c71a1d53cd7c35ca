/*
 * Grabs the primary screen and answers it as a JSON record holding a base64 JPEG and its size.
 * capture_screen takes the pixels, encode_jpeg checks that there are enough of them and copies the
 * result into a string, and encode_raw drives libjpeg row by row. A fatal libjpeg error may not
 * return to the library, so it travels by long jump back into encode_raw, which turns it into
 * false and a message.
 */
#include "commands/desktop/capture.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "commands/documents/text.hpp"
#include "platform/screen_grab.hpp"

namespace varnok::desktop {
namespace {

struct ErrorManager {
  // Must stay the first member: on_jpeg_error casts libjpeg's pointer to this base back to the
  // whole ErrorManager.
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_jpeg_error(j_common_ptr info) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, err->message);
  std::longjmp(err->jump, 1);
}

// No C++ object with a destructor lives across the setjmp, so the long jump skips nothing.
bool encode_raw(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, int quality,
                unsigned char** out, unsigned long* out_size, char* message) {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_jpeg_error;
  err.message[0] = '\0';
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // next_scanline moves on with each row written. Widening it before the multiplication keeps
    // the byte offset from wrapping at 32 bits.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(cinfo.next_scanline) * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

Result<std::string> encode_jpeg(const std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height,
                                int quality) {
  // A 1920 by 1080 image needs 6,220,800 bytes; with fewer, the row pointers would run past the
  // end.
  if (rgb.size() < static_cast<std::size_t>(width) * height * 3) return fail("Failed to build image buffer");
  unsigned char* out = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX];
  bool ok = encode_raw(rgb.data(), width, height, quality, &out, &size, message);
  std::string bytes;
  if (ok && out) bytes.assign(reinterpret_cast<char*>(out), size);
  std::free(out);
  if (!ok) return fail(message);
  return bytes;
}

Result<OrderedJson> capture_screen() {
  auto pixels = grab_primary_screen();
  if (!pixels) return fail(pixels.error());
  std::uint32_t w = pixels->width, h = pixels->height;
  auto jpeg = encode_jpeg(pixels->rgb, w, h, 80);
  pixels->rgb = {};
  if (!jpeg) return std::unexpected(jpeg.error());
  OrderedJson out;
  out["base64"] = fs::base64_encode(*jpeg);
  out["width"] = w;
  out["height"] = h;
  return out;
}

}  // namespace varnok::desktop
