// Pictures of a PDF (for scans whose text layer is too thin), as data URLs.
#include <png.h>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#define POINTERHOLDER_TRANSITION 4  // qpdf handles as std::shared_ptr
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>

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

// The filters qpdf undoes itself; a picture under any other (CCITT, JBIG2, JPX) is drawn by rendering its page.
bool qpdf_decodes(const std::string& filter) {
  return filter == "FlateDecode" || filter == "LZWDecode" || filter == "ASCII85Decode" ||
         filter == "ASCIIHexDecode" || filter == "RunLengthDecode";
}

// The JPEG file of a DCT picture: its stored bytes with the filters above DCT (ASCII85 from reportlab, Flate)
// undone, each with its own decode parameters.
std::optional<std::string> jpeg_bytes(QPDF& q, QPDFObjectHandle& stream, const std::vector<std::string>& filters) {
  if (filters.back() != "DCTDecode") return std::nullopt;
  auto raw = stream.getRawStreamData();
  std::string data(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
  if (filters.size() == 1) return data;
  QPDFObjectHandle outer = QPDFObjectHandle::newArray();
  QPDFObjectHandle outer_parms = QPDFObjectHandle::newArray();
  QPDFObjectHandle parms = stream.getDict().getKey("/DecodeParms");
  for (std::size_t i = 0; i + 1 < filters.size(); ++i) {
    if (!qpdf_decodes(filters[i])) return std::nullopt;
    outer.appendItem(QPDFObjectHandle::newName("/" + filters[i]));
    const int at = static_cast<int>(i);
    outer_parms.appendItem(parms.isArray() && at < parms.getArrayNItems() ? parms.getArrayItem(at)
                                                                          : QPDFObjectHandle::newNull());
  }
  QPDFObjectHandle layers = QPDFObjectHandle::newStream(&q);
  layers.replaceStreamData(data, outer, outer_parms);
  auto decoded = layers.getStreamData(qpdf_dl_specialized);
  return std::string(reinterpret_cast<const char*>(decoded->getBuffer()), decoded->getSize());
}

// Grey or RGB channels of a colour space: the device spaces, their calibrated forms and ICC profiles of one or
// three components; 0 for the rest (indexed, CMYK, separations).
int colour_channels(QPDFObjectHandle cs) {
  if (cs.isArray() && cs.getArrayNItems() >= 1) {
    QPDFObjectHandle family = cs.getArrayItem(0);
    if (!family.isName()) return 0;
    if (family.getName() == "/CalRGB") return 3;
    if (family.getName() == "/CalGray") return 1;
    if (family.getName() == "/ICCBased" && cs.getArrayNItems() >= 2 && cs.getArrayItem(1).isStream()) {
      QPDFObjectHandle n = cs.getArrayItem(1).getDict().getKey("/N");
      if (n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 3)) return static_cast<int>(n.getIntValue());
    }
    return 0;
  }
  if (!cs.isName()) return 0;
  if (cs.getName() == "/DeviceRGB" || cs.getName() == "/CalRGB") return 3;
  if (cs.getName() == "/DeviceGray" || cs.getName() == "/CalGray") return 1;
  return 0;
}

// The picture as PNG; none when its pixels are not 8-bit grey or RGB, or 1-bit grey, that qpdf can decode.
std::optional<std::string> pixel_png(QPDFObjectHandle& obj, const std::vector<std::string>& filters) {
  if (!std::all_of(filters.begin(), filters.end(), qpdf_decodes)) return std::nullopt;
  QPDFObjectHandle dict = obj.getDict();
  QPDFObjectHandle w = dict.getKey("/Width"), h = dict.getKey("/Height"), bpc = dict.getKey("/BitsPerComponent");
  if (!w.isInteger() || !h.isInteger() || w.getIntValue() <= 0 || h.getIntValue() <= 0) return std::nullopt;
  const int bits = bpc.isInteger() ? static_cast<int>(bpc.getIntValue()) : 8;
  const int channels = colour_channels(dict.getKey("/ColorSpace"));
  if (channels == 0 || (bits != 8 && !(bits == 1 && channels == 1))) return std::nullopt;
  const auto width = static_cast<std::size_t>(w.getIntValue());
  const auto height = static_cast<std::size_t>(h.getIntValue());
  std::size_t need = 0;
  if (__builtin_mul_overflow(width, height, &need) ||
      __builtin_mul_overflow(need, static_cast<std::size_t>(channels), &need))
    return std::nullopt;
  auto decoded = obj.getStreamData(qpdf_dl_specialized);
  const unsigned char* pixels = decoded->getBuffer();
  std::string expanded;
  if (bits == 1) {
    // Rows of a bilevel scan start on a byte; a set bit is white.
    const std::size_t row_bytes = (width + 7) / 8;
    if (decoded->getSize() / row_bytes < height) return std::nullopt;
    expanded.resize(need);
    for (std::size_t y = 0; y < height; ++y)
      for (std::size_t x = 0; x < width; ++x)
        expanded[y * width + x] = (pixels[y * row_bytes + x / 8] >> (7 - x % 8)) & 1 ? '\xFF' : '\0';
    pixels = reinterpret_cast<const unsigned char*>(expanded.data());
  } else if (decoded->getSize() < need) {
    return std::nullopt;
  }
  std::string png = encode_png(pixels, width, height, channels);
  if (png.empty() || png.size() > kMaxImageBytes) return std::nullopt;
  return png;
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

namespace {

// A page drawn by the PDF renderer as PNG, at most 2000 pixels on its longer side and within the picture size
// limit (the resolution halves until it fits); empty when it cannot be drawn.
std::string rendered_page_png(poppler::document& doc, int index) {
  std::unique_ptr<poppler::page> page(doc.create_page(index));
  if (!page) return {};
  const poppler::rectf box = page->page_rect();
  const double longer = std::max(box.width(), box.height());
  if (!(longer > 0)) return {};
  double dpi = std::min(150.0, 2000.0 * 72.0 / longer);
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_argb32);
  for (int attempt = 0; attempt < 4; ++attempt, dpi /= 2) {
    poppler::image img = renderer.render_page(page.get(), dpi, dpi);
    if (!img.is_valid() || img.width() <= 0 || img.height() <= 0) return {};
    const auto width = static_cast<std::size_t>(img.width());
    const auto height = static_cast<std::size_t>(img.height());
    std::string rgb(width * height * 3, '\0');
    const char* data = img.const_data();
    for (std::size_t y = 0; y < height; ++y) {
      const char* row = data + y * static_cast<std::size_t>(img.bytes_per_row());
      for (std::size_t x = 0; x < width; ++x) {
        // One ARGB word per pixel, in the machine's byte order.
        std::uint32_t px = 0;
        std::memcpy(&px, row + 4 * x, 4);
        rgb[(y * width + x) * 3] = static_cast<char>((px >> 16) & 0xFF);
        rgb[(y * width + x) * 3 + 1] = static_cast<char>((px >> 8) & 0xFF);
        rgb[(y * width + x) * 3 + 2] = static_cast<char>(px & 0xFF);
      }
    }
    std::string png = encode_png(reinterpret_cast<const unsigned char*>(rgb.data()), width, height, 3);
    if (png.empty()) return {};
    if (png.size() <= kMaxImageBytes) return png;
  }
  return {};
}

}  // namespace

std::vector<std::string> pdf_image_data_urls(std::string_view pdf_bytes) {
  std::vector<std::string> urls;
  std::set<QPDFObjGen> undecoded;  // pictures found but not taken: their pages are rendered instead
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
      if (!obj.isStream()) continue;
      bool taken = false;
      try {
        QPDFObjectHandle dict = obj.getDict();
        QPDFObjectHandle subtype = dict.getKey("/Subtype");
        if (!subtype.isName() || subtype.getName() != "/Image") continue;
        std::vector<std::string> filters = pdf_filter_names(dict.getKey("/Filter"));
        for (auto& f : filters) f = f.substr(1);  // drop the leading slash of the name
        if (std::find(filters.begin(), filters.end(), "DCTDecode") != filters.end()) {
          auto jpeg = jpeg_bytes(q, obj, filters);
          if (jpeg && !jpeg->empty() && jpeg->size() <= kMaxImageBytes) {
            urls.push_back("data:image/jpeg;base64," + base64_encode(*jpeg));
            taken = true;
          }
        } else if (auto png = pixel_png(obj, filters)) {
          urls.push_back("data:image/png;base64," + base64_encode(*png));
          taken = true;
        }
      } catch (...) {
        // a picture the reader cannot decode is drawn with its page below
      }
      if (!taken) undecoded.insert(obj.getObjGen());
    }
    if (undecoded.empty() || urls.size() >= kMaxImages) return urls;
    // Pages that show a picture not taken, drawn whole, in page order after the pictures that were taken.
    std::vector<int> pages;
    auto all_pages = QPDFPageDocumentHelper(q).getAllPages();
    for (std::size_t i = 0; i < all_pages.size() && pages.size() + urls.size() < kMaxImages; ++i) {
      bool shows = false;
      try {
        all_pages[i].forEachImage(true, [&](QPDFObjectHandle& image, QPDFObjectHandle&, std::string const&) {
          if (undecoded.contains(image.getObjGen())) shows = true;
        });
      } catch (...) {
        continue;
      }
      if (shows) pages.push_back(static_cast<int>(i));
    }
    if (pages.empty()) return urls;
    prepare_pdf_extractor();
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(pdf_bytes.data(), static_cast<int>(pdf_bytes.size())));
    if (!doc || doc->is_locked()) return urls;
    for (int index : pages) {
      if (index >= doc->pages()) break;
      std::string png = rendered_page_png(*doc, index);
      if (!png.empty()) urls.push_back("data:image/png;base64," + base64_encode(png));
    }
  } catch (...) {
    return urls;  // a reader fault keeps what was taken, never fails the command
  }
  return urls;
}

}  // namespace varnok::fs
