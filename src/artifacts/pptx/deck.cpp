#include "artifacts/pptx/deck.hpp"

#include <fmt/format.h>

#include "artifacts/pptx/layouts.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"

namespace varnok::artifacts::pptx {
namespace {

constexpr std::string_view kNamespaces =
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")";

std::string content_types(std::size_t n) {
  std::string slides;
  for (std::size_t i = 1; i <= n; ++i)
    slides += fmt::format(R"(<Override PartName="/ppt/slides/slide{}.xml" )"
                          R"(ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/>)",
                          i);
  return fmt::format(
      "{}\n"
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      "\n"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      "\n"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      "\n"
      R"(<Override PartName="/ppt/presentation.xml" )"
      R"(ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/>)"
      "\n{}\n</Types>",
      ooxml::kXmlDeclaration, slides);
}

std::string package_relationships() {
  return fmt::format(
      "{}\n"
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      "\n"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="ppt/presentation.xml"/>)"
      "\n</Relationships>",
      ooxml::kXmlDeclaration);
}

std::string presentation_relationships(std::size_t n) {
  std::string out = std::string(ooxml::kXmlDeclaration) +
                    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (std::size_t i = 1; i <= n; ++i)
    out += fmt::format(R"(<Relationship Id="rId{0}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide" Target="slides/slide{0}.xml"/>)", i);
  return out + "</Relationships>";
}

std::string presentation_part(std::size_t n) {
  std::string ids;
  for (std::size_t i = 1; i <= n; ++i) ids += fmt::format(R"(<p:sldId id="{}" r:id="rId{}"/>)", 255 + i, i);
  return fmt::format(R"({}
<p:presentation {}><p:sldIdLst>{}</p:sldIdLst><p:sldSz cx="12192000" cy="6858000" type="screen16x9"/></p:presentation>)",
                     ooxml::kXmlDeclaration, kNamespaces, ids);
}

std::string slide_part(std::string_view shapes) {
  return fmt::format(
      "{}\n<p:sld {}>\n"
      R"(<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
      R"(<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>)"
      "{}</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>\n</p:sld>",
      ooxml::kXmlDeclaration, kNamespaces, shapes);
}

}  // namespace

Result<std::monostate> write_pptx_entry(ooxml::MemoryZip& archive, const std::string& name, std::string_view content) {
  if (auto e = archive.add(name, content)) {
    if (e->writing) return fail("pptx_write_entry_failed:" + name + ": " + e->detail);
    return fail("pptx_entry_failed:" + name + ": " + e->detail);
  }
  return std::monostate{};
}

Result<std::size_t> write_pptx_deck(const std::string& output_path, const Json& model) {
  if (auto e = ooxml::make_parent_folder(output_path)) return fail("pptx_mkdir_failed: " + *e);

  const Json* slides = nullptr;
  if (model.is_object())
    if (auto it = model.find("slides"); it != model.end() && it->is_array() && !it->empty()) slides = &*it;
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
  if (auto r = write_pptx_entry(*archive, "[Content_Types].xml", content_types(n)); !r) return std::unexpected(r.error());
  if (auto r = write_pptx_entry(*archive, "_rels/.rels", package_relationships()); !r) return std::unexpected(r.error());
  if (auto r = write_pptx_entry(*archive, "ppt/_rels/presentation.xml.rels", presentation_relationships(n)); !r)
    return std::unexpected(r.error());
  if (auto r = write_pptx_entry(*archive, "ppt/presentation.xml", presentation_part(n)); !r)
    return std::unexpected(r.error());
  for (std::size_t index = 0; index < n; ++index) {
    const Json& slide = slides ? (*slides)[index] : default_slide;
    const std::string name = fmt::format("ppt/slides/slide{}.xml", index + 1);
    if (auto r = write_pptx_entry(*archive, name, slide_part(render_slide_xml(model, slide, index, n))); !r)
      return std::unexpected(r.error());
  }
  auto bytes = archive->finish();
  if (!bytes) return fail("pptx_finish_failed: " + bytes.error());
  if (auto ec = write_file_atomic(output_path, *bytes))
    return fail("pptx_save_failed:" + output_path + ": " + io_error_detail(ec));
  return n;
}

}  // namespace varnok::artifacts::pptx
