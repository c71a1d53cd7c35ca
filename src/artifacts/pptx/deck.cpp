/*
 * Writes a PowerPoint package from a JSON model by building each XML part as a string.
 * write_pptx_deck settles the slide count first, because the content types, the relationships and
 * the slide list are all derived from it and must agree with the slide parts that follow.
 * render_slide_xml supplies the shapes of each slide, while one master, one blank layout and one
 * theme are shared by the whole deck. The archive is assembled in memory and written to its target
 * in one step at the end.
 */
#include "artifacts/pptx/deck.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "artifacts/pptx/layouts.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"

namespace varnok::artifacts::pptx {
namespace {

constexpr std::string_view kNamespaces =
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")";

// Ends in a slash because relationship() appends the bare type name, such as "slide" or "theme".
constexpr std::string_view kRelationshipTypes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view kPackageRelationships =
    "http://schemas.openxmlformats.org/package/2006/relationships";
// Ends in a dot because the rest of each content type is appended directly, as in
// "presentationml.slide+xml".
constexpr std::string_view kContentTypePrefix = "application/vnd.openxmlformats-officedocument.";

// The empty group properties every shape tree starts with.
constexpr std::string_view kGroupProperties =
    R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
    R"(<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>)";

// Ids of the master and its layout share one range that starts at 2^31.
constexpr std::uint32_t kMasterId = 2147483648u;
// One above the master's id, because an id may not occur twice across masters and layouts.
constexpr std::uint32_t kLayoutId = 2147483649u;

// The values go into the attributes unescaped, so callers must pass text without XML special
// characters. Those here pass fixed names and generated numbers.
std::string relationship(std::string_view id, std::string_view type, std::string_view target) {
  return fmt::format(R"(<Relationship Id="{}" Type="{}{}" Target="{}"/>)", id, kRelationshipTypes, type,
                     target);
}

std::string relationships(std::string_view items) {
  return fmt::format(R"({}<Relationships xmlns="{}">{}</Relationships>)", ooxml::kXmlDeclaration,
                     kPackageRelationships, items);
}

// Each part needs an Override with its real type, since the Default for "xml" marks a part as
// plain application/xml. A part added to write_pptx_deck needs its line here too; the .rels files
// are covered by their own Default.
std::string content_types(std::size_t n) {
  std::string parts;
  for (std::size_t i = 1; i <= n; ++i)
    parts += fmt::format(
        R"(<Override PartName="/ppt/slides/slide{}.xml" ContentType="{}presentationml.slide+xml"/>)", i,
        kContentTypePrefix);
  parts += fmt::format(
      R"(<Override PartName="/ppt/slideMasters/slideMaster1.xml" ContentType="{0}presentationml.slideMaster+xml"/>)"
      R"(<Override PartName="/ppt/slideLayouts/slideLayout1.xml" ContentType="{0}presentationml.slideLayout+xml"/>)"
      R"(<Override PartName="/ppt/theme/theme1.xml" ContentType="{0}theme+xml"/>)",
      kContentTypePrefix);
  return fmt::format(
      "{}\n"
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      "\n"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      "\n"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      "\n"
      R"(<Override PartName="/ppt/presentation.xml" ContentType="{}presentationml.presentation.main+xml"/>)"
      "\n{}\n</Types>",
      ooxml::kXmlDeclaration, kContentTypePrefix, parts);
}

// The package's entry point: a reader follows this officeDocument relationship to find the
// presentation part, and everything else hangs from there.
std::string package_relationships() {
  return fmt::format(
      "{}\n"
      R"(<Relationships xmlns="{}">)"
      "\n{}\n</Relationships>",
      ooxml::kXmlDeclaration, kPackageRelationships,
      relationship("rId1", "officeDocument", "ppt/presentation.xml"));
}

// Slides take rId1 .. rIdN; the master and the theme follow them.
std::string presentation_relationships(std::size_t n) {
  // With three slides, rId1 to rId3 are the slides, rId4 the master and rId5 the theme.
  // presentation_part uses the same numbering, so the two must change together.
  std::string items;
  for (std::size_t i = 1; i <= n; ++i)
    items += relationship(fmt::format("rId{}", i), "slide", fmt::format("slides/slide{}.xml", i));
  items += relationship(fmt::format("rId{}", n + 1), "slideMaster", "slideMasters/slideMaster1.xml");
  items += relationship(fmt::format("rId{}", n + 2), "theme", "theme/theme1.xml");
  return relationships(items);
}

std::string presentation_part(std::size_t n) {
  std::string ids;
  // Slide ids must be at least 256, so slide 1 gets 255 + 1 = 256 and slide 2 gets 257. They are
  // separate from the rId numbers, which point to the parts.
  for (std::size_t i = 1; i <= n; ++i) ids += fmt::format(R"(<p:sldId id="{}" r:id="rId{}"/>)", 255 + i, i);
  // Sizes are in EMU, 914400 to the inch: 12192000 by 6858000 is 13.333 by 7.5 inches, a 16:9
  // slide. The master takes relationship n + 1, right after the slides.
  return fmt::format(
      "{}\n"
      R"(<p:presentation {}><p:sldMasterIdLst><p:sldMasterId id="{}" r:id="rId{}"/></p:sldMasterIdLst>)"
      R"(<p:sldIdLst>{}</p:sldIdLst><p:sldSz cx="12192000" cy="6858000" type="screen16x9"/>)"
      R"(<p:notesSz cx="6858000" cy="9144000"/></p:presentation>)",
      ooxml::kXmlDeclaration, kNamespaces, kMasterId, n + 1, ids);
}

// The shapes are inserted as they come, so they must already be well-formed, escaped XML. They
// follow the group properties, which the schema wants first in the tree.
std::string slide_part(std::string_view shapes) {
  return fmt::format(
      "{}\n<p:sld {}>\n"
      "<p:cSld><p:spTree>{}{}</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>\n</p:sld>",
      ooxml::kXmlDeclaration, kNamespaces, kGroupProperties, shapes);
}

// The same text serves every slide because there is just one layout. Targets are relative to the
// folder of the part that owns the relationships, hence the "../".
std::string slide_relationships() {
  return relationships(relationship("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"));
}

// The master and its one blank layout draw nothing: every slide paints its own background and shapes.
std::string slide_master() {
  // The layout is named here by rId1, which must stay its id in slide_master_relationships. The sz
  // values are hundredths of a point, so 4400 is 44 pt.
  return fmt::format(
      "{}\n"
      R"(<p:sldMaster {}><p:cSld><p:spTree>{}</p:spTree></p:cSld>)"
      R"(<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" )"
      R"(accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>)"
      R"(<p:sldLayoutIdLst><p:sldLayoutId id="{}" r:id="rId1"/></p:sldLayoutIdLst>)"
      R"(<p:txStyles><p:titleStyle><a:lvl1pPr><a:defRPr sz="4400"/></a:lvl1pPr></p:titleStyle>)"
      R"(<p:bodyStyle><a:lvl1pPr><a:defRPr sz="2000"/></a:lvl1pPr></p:bodyStyle>)"
      R"(<p:otherStyle><a:lvl1pPr><a:defRPr sz="1800"/></a:lvl1pPr></p:otherStyle></p:txStyles></p:sldMaster>)",
      ooxml::kXmlDeclaration, kNamespaces, kGroupProperties, kLayoutId);
}

std::string slide_master_relationships() {
  return relationships(relationship("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml") +
                       relationship("rId2", "theme", "../theme/theme1.xml"));
}

std::string slide_layout() {
  return fmt::format(
      "{}\n"
      R"(<p:sldLayout {} type="blank" preserve="1"><p:cSld name="Blank"><p:spTree>{}</p:spTree></p:cSld>)"
      R"(<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>)",
      ooxml::kXmlDeclaration, kNamespaces, kGroupProperties);
}

// Layout and master point at each other: the master lists its layouts, and each layout names the
// master it belongs to.
std::string slide_layout_relationships() {
  return relationships(relationship("rId1", "slideMaster", "../slideMasters/slideMaster1.xml"));
}

std::string theme_part() {
  std::string colors;
  // The slot names are fixed by the schema, which also wants them in this order. The master's
  // colour map refers to them, for example bg1 to lt1.
  const std::pair<const char*, const char*> scheme[] = {
      {"dk1", "0F172A"},     {"lt1", "FFFFFF"},     {"dk2", "1E293B"},     {"lt2", "E2E8F0"},
      {"accent1", "2563EB"}, {"accent2", "0EA5E9"}, {"accent3", "10B981"}, {"accent4", "F59E0B"},
      {"accent5", "EF4444"}, {"accent6", "8B5CF6"}, {"hlink", "2563EB"},   {"folHlink", "7C3AED"}};
  for (const auto& [name, value] : scheme)
    colors += fmt::format(R"(<a:{0}><a:srgbClr val="{1}"/></a:{0}>)", name, value);
  // phClr stands for the colour of whatever shape applies the style, so one fill definition works
  // for every colour.
  const std::string fill = R"(<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>)";
  // Line widths are in EMU, 12700 to the point, so 9525 is 0.75 pt.
  const std::string line = R"(<a:ln w="9525">)" + fill + "</a:ln>";
  const std::string effect = "<a:effectStyle><a:effectLst/></a:effectStyle>";
  const std::string font = R"(<a:latin typeface="Segoe UI"/><a:ea typeface=""/><a:cs typeface=""/>)";
  // Each style list repeats its entry three times because the schema demands at least three, one
  // each for subtle, moderate and intense.
  return fmt::format(
      "{0}\n"
      R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Varnok"><a:themeElements>)"
      R"(<a:clrScheme name="Varnok">{1}</a:clrScheme>)"
      R"(<a:fontScheme name="Varnok"><a:majorFont>{2}</a:majorFont><a:minorFont>{2}</a:minorFont></a:fontScheme>)"
      R"(<a:fmtScheme name="Varnok"><a:fillStyleLst>{3}{3}{3}</a:fillStyleLst><a:lnStyleLst>{4}{4}{4}</a:lnStyleLst>)"
      R"(<a:effectStyleLst>{5}{5}{5}</a:effectStyleLst><a:bgFillStyleLst>{3}{3}{3}</a:bgFillStyleLst></a:fmtScheme>)"
      R"(</a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>)",
      ooxml::kXmlDeclaration, colors, font, fill, line, effect);
}

}  // namespace

Result<std::monostate> write_pptx_entry(ooxml::MemoryZip& archive, const std::string& name,
                                        std::string_view content) {
  // The error's writing flag tells a failure while storing the content from one in setting up the
  // entry, and the two get different codes.
  if (auto e = archive.add(name, content)) {
    if (e->writing) return fail("pptx_write_entry_failed:" + name + ": " + e->detail);
    return fail("pptx_entry_failed:" + name + ": " + e->detail);
  }
  return std::monostate{};
}

Result<std::size_t> write_pptx_deck(const std::string& output_path, const Json& model) {
  if (auto e = ooxml::make_parent_folder(output_path)) return fail("pptx_mkdir_failed: " + *e);

  // Points into the model rather than copying it, so the model must stay unchanged while the deck
  // is built. A missing, non-array or empty "slides" leaves it null.
  const Json* slides = nullptr;
  if (model.is_object())
    if (auto it = model.find("slides"); it != model.end() && it->is_array() && !it->empty()) slides = &*it;
  // A deck has at least one slide: without a usable list, n is 1 and a title slide is made from
  // the model's title, or "Presentation" if that isn't a string.
  const std::size_t n = slides ? slides->size() : 1;
  Json default_slide;
  if (!slides) {
    std::string title = "Presentation";
    if (model.is_object())
      if (auto it = model.find("title"); it != model.end() && it->is_string()) title = it->get<std::string>();
    default_slide = Json{{"type", "title"}, {"title", title}};
  }

  auto archive = ooxml::MemoryZip::create();
  if (!archive) return fail("pptx_finish_failed: " + archive.error().line);
  if (auto r = write_pptx_entry(*archive, "[Content_Types].xml", content_types(n)); !r)
    return std::unexpected(r.error());
  if (auto r = write_pptx_entry(*archive, "_rels/.rels", package_relationships()); !r)
    return std::unexpected(r.error());
  if (auto r = write_pptx_entry(*archive, "ppt/_rels/presentation.xml.rels", presentation_relationships(n));
      !r)
    return std::unexpected(r.error());
  if (auto r = write_pptx_entry(*archive, "ppt/presentation.xml", presentation_part(n)); !r)
    return std::unexpected(r.error());
  for (std::size_t index = 0; index < n; ++index) {
    // The index counts from 0 while part names count from 1, so index 0 becomes slide1.xml,
    // matching the names in the content types and relationships.
    const Json& slide = slides ? (*slides)[index] : default_slide;
    const std::string name = fmt::format("ppt/slides/slide{}.xml", index + 1);
    if (auto r = write_pptx_entry(*archive, name, slide_part(render_slide_xml(model, slide, index, n))); !r)
      return std::unexpected(r.error());
    if (auto r = write_pptx_entry(*archive, fmt::format("ppt/slides/_rels/slide{}.xml.rels", index + 1),
                                  slide_relationships());
        !r)
      return std::unexpected(r.error());
  }
  // These names are repeated as literals in the content types and relationship targets, so
  // renaming a part means changing it there as well.
  const std::pair<const char*, std::string> shared_parts[] = {
      {"ppt/slideMasters/slideMaster1.xml", slide_master()},
      {"ppt/slideMasters/_rels/slideMaster1.xml.rels", slide_master_relationships()},
      {"ppt/slideLayouts/slideLayout1.xml", slide_layout()},
      {"ppt/slideLayouts/_rels/slideLayout1.xml.rels", slide_layout_relationships()},
      {"ppt/theme/theme1.xml", theme_part()},
  };
  for (const auto& [part, text] : shared_parts)
    if (auto r = write_pptx_entry(*archive, part, text); !r) return std::unexpected(r.error());
  // finish completes the archive and yields its bytes. Until then only the parent folder has been
  // touched on disk, so an earlier failure leaves an existing deck as it was.
  auto bytes = archive->finish();
  if (!bytes) return fail("pptx_finish_failed: " + bytes.error());
  if (auto ec = write_file_atomic(output_path, *bytes))
    return fail("pptx_save_failed:" + output_path + ": " + io_error_detail(ec));
  // The count includes the default slide, so an empty model answers 1.
  return n;
}

}  // namespace varnok::artifacts::pptx
