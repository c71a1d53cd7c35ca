// Pictures of a PDF (for scans whose text layer is too thin), as data URLs.
#include <png.h>
#include <zlib.h>

#define POINTERHOLDER_TRANSITION 4  // qpdf handles as std::shared_ptr
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <csetjmp>

#include "commands/documents/internal.hpp"
#include "commands/documents/text.hpp"

namespace varnok::fs {
namespace {

constexpr std::size_t kMaxImages = 8;
constexpr std::size_t kMaxImageBytes = 0x300000;

std::vector<std::string> pdf_filter_names(QPDFObjectHandle filter) {
  std::vector<std::string> names;
  if (filter.isName()) {
    names.push_back(filter.getName());
  } else if (filter.isArray()) {
    for (int i = 0; i < filter.getArrayNItems(); ++i) {
      QPDFObjectHandle item = filter.getArrayItem(i);
      if (item.isName()) names.push_back(item.getName());
    }
  }
  return names;
}

// zlib inflate of a whole stream; nullopt when it is not valid zlib data.
std::optional<std::string> inflate_all(std::string_view in) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (out.size() > kMaxImageBytes) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// The JPEG file of a DCT picture: stored bytes when DCT is the only filter, Flate layers undone when DCT sits
// under them; any other chain is not a JPEG we can hand over as it is.
std::optional<std::string> jpeg_bytes(QPDFObjectHandle& stream, const std::vector<std::string>& filters) {
  if (filters.back() != "DCTDecode") return std::nullopt;
  for (std::size_t i = 0; i + 1 < filters.size(); ++i)
    if (filters[i] != "FlateDecode") return std::nullopt;
  if (filters.size() > 1) {
    QPDFObjectHandle parms = stream.getDict().getKey("/DecodeParms");
    if (!parms.isNull()) {
      // Predictors on the outer layers are not undone here.
      if (!parms.isArray()) return std::nullopt;
      for (int i = 0; i < parms.getArrayNItems(); ++i) {
        QPDFObjectHandle p = parms.getArrayItem(i);
        if (i + 1 < parms.getArrayNItems() && !p.isNull() && !(p.isDictionary() && p.getKeys().empty()))
          return std::nullopt;
      }
    }
  }
  auto raw = stream.getRawStreamData();
  std::string data(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
  for (std::size_t i = 0; i + 1 < filters.size(); ++i) {
    auto inflated = inflate_all(data);
    if (!inflated) return std::nullopt;
    data = std::move(*inflated);
  }
  return data;
}

void png_write_to_string(png_structp png, png_bytep data, png_size_t len) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), len);
}
void png_flush_nothing(png_structp) {}

}  // namespace

std::string encode_png(const unsigned char* pixels, std::size_t width, std::size_t height, int channels) {
  std::string out;
  if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff) return out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return out;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return out;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::string();
  }
  png_set_write_fn(png, &out, png_write_to_string, png_flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = width * static_cast<std::size_t>(channels);
  for (std::size_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(pixels + y * stride));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<std::string> pdf_image_data_urls(std::string_view pdf_bytes) {
  std::vector<std::string> urls;
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("document.pdf", pdf_bytes.data(), pdf_bytes.size());
    std::vector<QPDFObjectHandle> objects = q.getAllObjects();
    std::sort(objects.begin(), objects.end(), [](QPDFObjectHandle& a, QPDFObjectHandle& b) {
      return a.getObjGen() < b.getObjGen();
    });
    for (QPDFObjectHandle& obj : objects) {
      if (urls.size() >= kMaxImages) break;
      try {
        if (!obj.isStream()) continue;
        QPDFObjectHandle dict = obj.getDict();
        QPDFObjectHandle subtype = dict.getKey("/Subtype");
        if (!subtype.isName() || subtype.getName() != "/Image") continue;
        std::vector<std::string> filters = pdf_filter_names(dict.getKey("/Filter"));
        if (filters.empty()) continue;
        for (auto& f : filters) f = f.substr(1);  // drop the leading slash of the name
        if (std::find(filters.begin(), filters.end(), "DCTDecode") != filters.end()) {
          auto jpeg = jpeg_bytes(obj, filters);
          if (jpeg && !jpeg->empty() && jpeg->size() <= kMaxImageBytes)
            urls.push_back("data:image/jpeg;base64," + base64_encode(*jpeg));
          continue;
        }
        if (!std::all_of(filters.begin(), filters.end(), [](const std::string& f) { return f == "FlateDecode"; }))
          continue;
        QPDFObjectHandle w = dict.getKey("/Width"), h = dict.getKey("/Height"), bpc = dict.getKey("/BitsPerComponent");
        if (!w.isInteger() || !h.isInteger() || w.getIntValue() <= 0 || h.getIntValue() <= 0) continue;
        if (bpc.isInteger() && bpc.getIntValue() != 8) continue;
        QPDFObjectHandle cs = dict.getKey("/ColorSpace");
        if (!cs.isName()) continue;
        int channels = 0;
        if (cs.getName() == "/DeviceRGB") channels = 3;
        else if (cs.getName() == "/DeviceGray") channels = 1;
        else continue;
        const auto width = static_cast<std::size_t>(w.getIntValue());
        const auto height = static_cast<std::size_t>(h.getIntValue());
        std::size_t need = 0;
        if (__builtin_mul_overflow(width, height, &need) ||
            __builtin_mul_overflow(need, static_cast<std::size_t>(channels), &need))
          continue;
        auto decoded = obj.getStreamData(qpdf_dl_generalized);
        if (decoded->getSize() < need) continue;
        std::string png = encode_png(decoded->getBuffer(), width, height, channels);
        if (png.empty() || png.size() > kMaxImageBytes) continue;
        urls.push_back("data:image/png;base64," + base64_encode(png));
      } catch (...) {
        continue;  // a picture the reader cannot decode is skipped
      }
    }
  } catch (...) {
    return {};  // a reader fault ends in no pictures, never in a failed command
  }
  return urls;
}

}  // namespace varnok::fs
