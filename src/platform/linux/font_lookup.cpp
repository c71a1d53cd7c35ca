#include "platform/font_lookup.hpp"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <memory>

namespace varnok {

namespace {

template <typename T, void (*Destroy)(T*)>
struct FcFree {
  void operator()(T* p) const { Destroy(p); }
};
template <typename T, void (*Destroy)(T*)>
using FcPtr = std::unique_ptr<T, FcFree<T, Destroy>>;

}  // namespace

std::optional<FontFileFace> font_face_for_character(char32_t c, bool bold) {
  // fontconfig's own configuration, loaded once per process.
  static const bool ready = FcInit() == FcTrue;
  if (!ready) return std::nullopt;
  FcPtr<FcPattern, FcPatternDestroy> pattern(FcPatternCreate());
  FcPtr<FcCharSet, FcCharSetDestroy> chars(FcCharSetCreate());
  if (!pattern || !chars || !FcCharSetAddChar(chars.get(), static_cast<FcChar32>(c))) return std::nullopt;
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, chars.get());
  // A PDF embeds glyf outlines as a TrueType font program; CFF-flavoured fonts would need another font type.
  FcPatternAddString(pattern.get(), FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  FcPtr<FcObjectSet, FcObjectSetDestroy> fields(FcObjectSetBuild(FC_FILE, FC_INDEX, FC_WEIGHT, nullptr));
  FcPtr<FcFontSet, FcFontSetDestroy> fonts(FcFontList(nullptr, pattern.get(), fields.get()));
  if (!fonts) return std::nullopt;
  const int want = bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
  std::optional<FontFileFace> best;
  int best_distance = 0;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* file = nullptr;
    int index = 0, weight = FC_WEIGHT_REGULAR;
    if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
    FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
    FcPatternGetInteger(fonts->fonts[i], FC_WEIGHT, 0, &weight);
    const int distance = std::abs(weight - want);
    FontFileFace face{reinterpret_cast<const char*>(file), static_cast<unsigned>(index < 0 ? 0 : index)};
    // The listing's order is not fixed: ties go to the smaller path, so one machine always picks the same
    // font.
    if (!best || distance < best_distance ||
        (distance == best_distance &&
         (face.path < best->path || (face.path == best->path && face.index < best->index)))) {
      best = std::move(face);
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace varnok
