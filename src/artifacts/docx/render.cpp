/*
 * Turns a JSON document model into a .docx file. Front matter and blocks append WordprocessingML
 * to the body in one shared DocxRenderState, while pictures and links also record relationships,
 * media files and extensions there. The parts that depend on those records, such as content types
 * and document relationships, are composed only after the whole body has been rendered. Everything
 * is then zipped in memory and written to the output path in a single last step. Markup is built
 * by string formatting, so model text has to be escaped on its way in.
 */
#include "artifacts/docx/render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "artifacts/docx/image_size.hpp"
#include "artifacts/html_report.hpp"
#include "artifacts/text_util.hpp"
#include "artifacts/json_lookup.hpp"
#include "commands/documents/extract.hpp"
#include "commands/documents/text.hpp"
#include "core/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"

namespace varnok::artifacts::docx {
namespace {

constexpr std::string_view kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kWp = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr std::string_view kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kPic = "http://schemas.openxmlformats.org/drawingml/2006/picture";
// Ends in a slash because the relationship kind, such as "image" or "hyperlink", is appended
// directly.
constexpr std::string_view kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view kBorder = "D7DBE0";
// Two-column blocks may nest; deeper ones are left out instead of exhausting the stack.
constexpr unsigned kMaxBlockDepth = 64;

// Model text passes through here before it is formatted into markup; a raw `&` or `<` would make
// the whole part unreadable.
std::string esc(std::string_view text) { return fs::xml_escape(ooxml::xml_chars(text)); }

std::string plain_run(std::string_view text) {
  // Without `xml:space="preserve"` a reader may drop leading and trailing spaces, which would join
  // words of neighbouring runs.
  return fmt::format(R"(<w:r><w:t xml:space="preserve">{}</w:t></w:r>)", esc(text));
}

// `style` is inserted unescaped, so callers pass fixed ids, and each id must be defined in
// styles().
std::string styled_paragraph(std::string_view style, std::string_view text) {
  return fmt::format(R"(<w:p><w:pPr><w:pStyle w:val="{}"/></w:pPr>{}</w:p>)", style, plain_run(text));
}

std::string title_paragraph(std::string_view title) { return styled_paragraph("Title", title); }

std::string subtitle_paragraph(std::string_view subtitle, const DocxPalette& p) {
  // `w:sz` counts half-points, so 26 is 13 pt.
  return fmt::format(R"(<w:p><w:r><w:rPr><w:color w:val="{}"/><w:sz w:val="26"/></w:rPr><w:t xml:space="preserve">{}</w:t></w:r></w:p>)",
                     p.muted_text, esc(subtitle));
}

constexpr std::string_view kPageBreak = R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)";

// Resolves the block's asset, checks its bytes and appends a centred drawing. Each early return
// comes before the state is touched, so a skipped picture uses up no number and leaves no
// relationship, media file or caption behind.
void render_picture(const Json& block, const Json& model, DocxRenderState& state) {
  const std::string wanted = str_or_empty(block, "assetId");
  const Json* assets = array_of(model, "assets");
  if (assets == nullptr || assets->empty()) return;
  const Json* asset = nullptr;
  // The first asset with the wanted id wins. An asset whose id is an empty optional does not
  // match, even when `wanted` is an empty string.
  for (const Json& a : *assets)
    if (text_of(a, "id") == wanted) {
      asset = &a;
      break;
    }
  if (asset == nullptr) return;
  const auto path = text_of(*asset, "path");
  if (!path) return;

  // Only a picture is embedded: a regular file of bounded size whose bytes are PNG, JPEG or GIF, whatever
  // its name says, so no other file a model names ends up inside the document.
  std::string bytes;
  if (read_whole_file(*path, bytes, kMaxEmbeddedImageBytes)) return;
  const std::optional<std::string> media = sniff_image_type(bytes);
  if (!media) return;
  // The extension comes from the sniffed type, not from the path, because content_types() maps it
  // back to a media type.
  std::string ext;
  if (*media == "image/png")
    ext = "png";
  else if (*media == "image/jpeg")
    ext = "jpeg";
  else if (*media == "image/gif")
    ext = "gif";
  else
    return;

  double w = 800, h = 600;
  if (auto size = picture_pixel_size(bytes)) {
    // A header may state a zero size. Raising it to 1 keeps the `h / w` below from dividing by
    // zero.
    w = std::max<std::uint32_t>(size->width, 1);
    h = std::max<std::uint32_t>(size->height, 1);
  }

  // A fresh name is taken per use, so an asset shown twice is stored twice, for example as
  // image1.png and image2.png if counting starts at 1.
  const std::string name = fmt::format("image{}.{}", state.next_image++, ext);
  state.media_extensions.insert(ext);
  const std::string rel = fmt::format("rId{}", state.next_relationship++);
  state.extra_relationships +=
      fmt::format(R"(<Relationship Id="{}" Type="{}image" Target="media/{}"/>)", rel, kRelBase, esc(name));
  // Sizes are in EMU: 9525 per pixel at 96 dpi, with the width capped at 5486400, which is six
  // inches or 576 pixels. An 800x600 picture would be 7620000 wide, so it is cut to 5486400 and
  // its height becomes 0.75 of that, 4114800. A 400x300 picture stays at 3810000 by 2857500.
  const auto cx = static_cast<std::int64_t>(std::min(w * 9525.0, 5486400.0));
  const auto cy = static_cast<std::int64_t>(std::trunc((h / w) * static_cast<double>(cx)));
  // The bytes are moved away here, so type and size must have been worked out before this point.
  state.media.push_back({name, std::move(bytes)});
  const std::uint32_t d = state.next_drawing++;
  // The extent appears twice in the markup, in `wp:extent` and `a:ext`. Named arguments feed both
  // from the same values, so they cannot drift apart.
  state.body += fmt::format(
      R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0">)"
      R"(<wp:extent cx="{cx}" cy="{cy}"/><wp:effectExtent l="0" t="0" r="0" b="0"/><wp:docPr id="{d}" name="Picture {d}"/>)"
      R"(<wp:cNvGraphicFramePr><a:graphicFrameLocks xmlns:a="{a}" noChangeAspect="1"/></wp:cNvGraphicFramePr>)"
      R"(<a:graphic xmlns:a="{a}"><a:graphicData uri="{pic}"><pic:pic xmlns:pic="{pic}"><pic:nvPicPr>)"
      R"(<pic:cNvPr id="{d}" name="Picture {d}"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed="{id}"/>)"
      R"(<a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/>)"
      R"(<a:ext cx="{cx}" cy="{cy}"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>)"
      R"(</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)",
      fmt::arg("cx", cx), fmt::arg("cy", cy), fmt::arg("d", d), fmt::arg("a", kA), fmt::arg("pic", kPic),
      fmt::arg("id", rel));
  if (auto caption = text_of(block, "caption"); caption && !caption->empty())
    state.body += fmt::format(
        R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:rPr><w:i/><w:color w:val="6B7280"/><w:sz w:val="18"/></w:rPr>)"
        R"(<w:t xml:space="preserve">{}</w:t></w:r></w:p>)",
        esc(*caption));
}

// Picks the markup by the block's "type" and appends it to the body. A block with no type or an
// unknown one adds nothing and raises no error. `depth` grows only through two_column blocks.
void render_block(const Json& block, const Json& model, const DocxPalette& p, DocxRenderState& state, unsigned depth) {
  const auto type = text_of(block, "type");
  if (!type) return;
  if (*type == "heading") {
    // Only Heading1 to Heading3 exist in styles(), so the level is forced into that range: 0
    // becomes 1 and 7 becomes 3. Without a usable level the heading counts as level 1.
    std::uint64_t level = non_negative_int(block, "level").value_or(1);
    level = std::clamp<std::uint64_t>(level, 1, 3);
    state.body += styled_paragraph(fmt::format("Heading{}", level), str_or_empty(block, "text"));
  } else if (*type == "paragraph") {
    state.body += "<w:p>" + render_docx_runs(block, state) + "</w:p>";
  } else if (*type == "cover") {
    // The cover's fields are independent: each one present adds its own paragraph, in this fixed
    // order.
    if (auto kicker = text_of(block, "kicker"))
      state.body += fmt::format(
          R"(<w:p><w:r><w:rPr><w:caps/><w:color w:val="{}"/><w:sz w:val="18"/></w:rPr><w:t xml:space="preserve">{}</w:t></w:r></w:p>)",
          p.accent, esc(*kicker));
    if (auto title = text_of(block, "title")) state.body += title_paragraph(*title);
    if (auto subtitle = text_of(block, "subtitle")) state.body += subtitle_paragraph(*subtitle, p);
    if (auto summary = text_of(block, "summary")) state.body += "<w:p>" + plain_run(*summary) + "</w:p>";
  } else if (*type == "list") {
    // Lists start at level 0 and are bulleted unless "ordered" says otherwise.
    if (const Json* items = array_of(block, "items"))
      render_docx_list_items(*items, bool_of(block, "ordered").value_or(false), 0, state);
  } else if (*type == "table") {
    // The block only names its table; the data sits in the model's "tables". The first match is
    // rendered, and an unknown id leaves no trace in the body.
    const std::string wanted = str_or_empty(block, "tableId");
    if (const Json* tables = array_of(model, "tables"))
      for (const Json& t : *tables)
        if (text_of(t, "id") == wanted) {
          render_docx_table(t, p, state);
          break;
        }
  } else if (*type == "image") {
    render_picture(block, model, state);
  } else if (*type == "callout") {
    const std::string tone = str_or_empty(block, "tone");
    // A tone other than these three, or none at all, takes the primary colour.
    const std::string color = tone == "warning" ? "D97706" : tone == "success" ? "16A34A" : tone == "premium" ? p.accent : p.primary;
    std::string content;
    // The title shares a paragraph with the text that follows, hence the space at the end of its
    // run.
    if (auto title = text_of(block, "title"))
      content = fmt::format(R"(<w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">{} </w:t></w:r>)", esc(*title));
    content += render_docx_runs(block, state);
    state.body += fmt::format(
        R"(<w:p><w:pPr><w:pBdr><w:left w:val="single" w:sz="24" w:space="8" w:color="{}"/></w:pBdr>)"
        R"(<w:shd w:val="clear" w:fill="{}"/><w:ind w:left="180"/></w:pPr>{}</w:p>)",
        color, p.band_fill, content);
  } else if (*type == "metrics") {
    // One paragraph per item: label, bold value, italic note. The separating spaces sit inside the
    // runs, so they stay even when a field is empty.
    if (const Json* items = array_of(block, "items"))
      for (const Json& item : *items)
        state.body += fmt::format(
            R"(<w:p><w:r><w:t xml:space="preserve">{} </w:t></w:r><w:r><w:rPr><w:b/><w:color w:val="{}"/></w:rPr>)"
            R"(<w:t xml:space="preserve">{}</w:t></w:r><w:r><w:rPr><w:i/><w:color w:val="{}"/></w:rPr>)"
            R"(<w:t xml:space="preserve"> {}</w:t></w:r></w:p>)",
            esc(str_or_empty(item, "label")), p.primary, esc(str_or_empty(item, "value")), p.muted_text,
            esc(str_or_empty(item, "note")));
  } else if (*type == "divider") {
    state.body += fmt::format(
        R"(<w:p><w:pPr><w:pBdr><w:bottom w:val="single" w:sz="6" w:space="1" w:color="{}"/></w:pBdr></w:pPr></w:p>)", kBorder);
  } else if (*type == "page_break") {
    state.body += kPageBreak;
  } else if (*type == "two_column") {
    // Top-level blocks have depth 0, so two_column blocks at depths 0 to 63 are expanded and one
    // at depth 64 is dropped with its contents.
    if (depth >= kMaxBlockDepth) return;
    // The columns are not placed side by side: the left blocks are written first, then the right
    // ones, in the normal text flow.
    for (const char* side : {"left", "right"})
      if (const Json* blocks = array_of(block, side))
        for (const Json& b : *blocks) render_block(b, model, p, state, depth + 1);
  }
}

// Must run after the body is rendered, since the picture extensions are known only then. A media
// file whose extension is not declared here would have no content type in the package.
std::string content_types(const DocxRenderState& state) {
  std::string media;
  for (const std::string& ext : state.media_extensions) {
    const std::string_view type = ext == "jpeg" ? "image/jpeg"
                                  : ext == "png" ? "image/png"
                                  : ext == "gif" ? "image/gif"
                                                 : "application/octet-stream";
    media += fmt::format(R"(<Default Extension="{}" ContentType="{}"/>)", esc(ext), type);
  }
  // The default for "xml" is only the generic type, so each of these parts needs its own entry.
  // The names must match those render_docx_document stores, with a leading slash.
  constexpr std::string_view kOverrides[][2] = {
      {"/word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"},
      {"/word/styles.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"},
      {"/word/numbering.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"},
      {"/word/header1.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"},
      {"/word/footer1.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml"},
  };
  std::string out = fmt::format(
      "{}\n"
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      "\n"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      "\n"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      "\n{}\n",
      ooxml::kXmlDeclaration, media);
  for (const auto& o : kOverrides) out += fmt::format(R"(<Override PartName="{}" ContentType="{}"/>)", o[0], o[1]) + "\n";
  return out + "</Types>";
}

// The rId1 here is scoped to the package's own relationship list and does not clash with rId1 in
// document_relationships.
std::string package_relationships() {
  return fmt::format(
      "{}\n"
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      "\n"
      R"(<Relationship Id="rId1" Type="{}officeDocument" Target="word/document.xml"/>)"
      "\n</Relationships>",
      ooxml::kXmlDeclaration, kRelBase);
}

// Joins the fixed relationships with those collected for pictures and links, so it too must run
// after the body is complete.
std::string document_relationships(const DocxRenderState& state) {
  std::string out = std::string(ooxml::kXmlDeclaration) +
                    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" + "\n";
  // document_part refers to rId3 and rId4 by name. Ids handed out from `state.next_relationship`
  // must stay clear of these four, as ids have to be unique within the part.
  constexpr std::string_view kFixed[][3] = {{"rId1", "styles", "styles.xml"},
                                            {"rId2", "numbering", "numbering.xml"},
                                            {"rId3", "header", "header1.xml"},
                                            {"rId4", "footer", "footer1.xml"}};
  for (const auto& r : kFixed)
    out += fmt::format(R"(<Relationship Id="{}" Type="{}{}" Target="{}"/>)", r[0], kRelBase, r[1], r[2]) + "\n";
  return out + state.extra_relationships + "</Relationships>";
}

// `before` and `after` are twentieths of a point and `size` is half-points, so 280 and 36 mean 14
// pt and 18 pt. `outline` counts from zero: Heading1 passes 0. `w:keepNext` keeps a heading on the
// same page as the paragraph after it.
std::string heading_style(std::string_view id, std::string_view name, int before, int after, int outline,
                          std::string_view color, int size) {
  return fmt::format(
      R"(<w:style w:type="paragraph" w:styleId="{}"><w:name w:val="{}"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/>)"
      R"(<w:pPr><w:keepNext/><w:spacing w:before="{}" w:after="{}"/><w:outlineLvl w:val="{}"/></w:pPr>)"
      R"(<w:rPr><w:b/><w:color w:val="{}"/><w:sz w:val="{}"/></w:rPr></w:style>)",
      id, name, before, after, outline, color, size);
}

std::string styles(const DocxPalette& p) {
  // The defaults must stay first, as the schema puts them ahead of the styles. The style ids are
  // what paragraphs refer to, so renaming one means changing its users as well. Normal's line
  // value of 276 is in 240ths of a line, giving 1.15 spacing.
  const std::string lines[] = {
      fmt::format(R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Segoe UI" w:hAnsi="Segoe UI" w:cs="Segoe UI"/>)"
                  R"(<w:sz w:val="22"/><w:color w:val="{}"/></w:rPr></w:rPrDefault></w:docDefaults>)",
                  p.text),
      fmt::format(R"(<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:pPr><w:spacing w:after="120"/></w:pPr>)"
                  R"(<w:rPr><w:b/><w:color w:val="{}"/><w:sz w:val="56"/></w:rPr></w:style>)",
                  p.primary),
      heading_style("Heading1", "heading 1", 280, 120, 0, p.primary, 36),
      heading_style("Heading2", "heading 2", 220, 100, 1, p.primary, 30),
      heading_style("Heading3", "heading 3", 180, 80, 2, p.accent, 26),
      R"(<w:style w:type="paragraph" w:styleId="Normal"><w:name w:val="Normal"/><w:pPr><w:spacing w:after="120" w:line="276" w:lineRule="auto"/></w:pPr></w:style>)",
      R"(<w:style w:type="paragraph" w:styleId="ListParagraph"><w:name w:val="List Paragraph"/><w:basedOn w:val="Normal"/><w:pPr><w:spacing w:after="40"/><w:ind w:left="360"/></w:pPr></w:style>)",
  };
  std::string out = fmt::format("{}\n<w:styles xmlns:w=\"{}\">\n", ooxml::kXmlDeclaration, kW);
  for (const auto& l : lines) out += l + "\n";
  return out + "</w:styles>";
}

// Defines two list formats, bulleted under numId 1 and numbered under numId 2, the ids
// render_docx_list_items chooses between. Each has three levels, which matches the depth limit
// there.
std::string numbering() {
  // `text` is inserted as it stands so that the character references for the bullets survive. In
  // the numbered format `%2.` stands for the current count of the second level.
  auto level = [](int ilvl, std::string_view format, std::string_view text, int left) {
    return fmt::format(
        R"(<w:lvl w:ilvl="{}"><w:start w:val="1"/><w:numFmt w:val="{}"/><w:lvlText w:val="{}"/><w:lvlJc w:val="left"/>)"
        R"(<w:pPr><w:ind w:left="{}" w:hanging="360"/></w:pPr></w:lvl>)",
        ilvl, format, text, left);
  };
  // Both abstract definitions have to precede the `w:num` entries that point to them; the schema
  // fixes that order.
  const std::string lines[] = {
      R"(<w:abstractNum w:abstractNumId="1"><w:multiLevelType w:val="hybridMultilevel"/>)",
      level(0, "bullet", "&#8226;", 360),
      level(1, "bullet", "&#9702;", 720),
      level(2, "bullet", "&#9642;", 1080),
      "</w:abstractNum>",
      R"(<w:abstractNum w:abstractNumId="2"><w:multiLevelType w:val="hybridMultilevel"/>)",
      level(0, "decimal", "%1.", 360),
      level(1, "lowerLetter", "%2.", 720),
      level(2, "lowerRoman", "%3.", 1080),
      "</w:abstractNum>",
      R"(<w:num w:numId="1"><w:abstractNumId w:val="1"/></w:num>)",
      R"(<w:num w:numId="2"><w:abstractNumId w:val="2"/></w:num>)",
  };
  std::string out = fmt::format("{}\n<w:numbering xmlns:w=\"{}\">\n", ooxml::kXmlDeclaration, kW);
  for (const auto& l : lines) out += l + "\n";
  return out + "</w:numbering>";
}

// Wraps the rendered body into the main part. The body is passed as a format argument, so braces
// in the text are not read as placeholders. `w:sectPr` has to remain the last child of the body.
// Its page is A4 in twentieths of a point, 11906 by 16838, and its side margins of 1134 (2 cm) are
// repeated in render_docx_table's width calculation.
std::string document_part(const DocxRenderState& state) {
  return fmt::format(
      "{}\n<w:document xmlns:w=\"{}\" xmlns:r=\"{}\" xmlns:wp=\"{}\" xmlns:a=\"{}\" xmlns:pic=\"{}\">\n<w:body>{}"
      R"(<w:sectPr><w:headerReference w:type="default" r:id="rId3"/><w:footerReference w:type="default" r:id="rId4"/>)"
      R"(<w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1418" w:right="1134" w:bottom="1418" w:left="1134" w:header="708" w:footer="708"/></w:sectPr>)"
      "</w:body>\n</w:document>",
      ooxml::kXmlDeclaration, kW, kR, kWp, kA, kPic, state.body);
}

}  // namespace

// Accepts exactly six hex digits after trimming and after removing any number of leading `#`.
// "#ee7e3a" becomes "EE7E3A", while the short form "#fff" is refused. What passes holds only
// digits and A to F, so callers can put it into an attribute without escaping.
std::optional<std::string> normalize_hex_color(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view t = trim_unicode(value.get_ref<const std::string&>());
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  std::string out(t);
  // Plain range checks keep this independent of the locale. Letters past F are raised too, then
  // rejected by the loop below.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (out.size() != 6) return std::nullopt;
  for (char c : out)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  return out;
}

DocxPalette docx_palette(const Json& model) {
  const Json* brand = member(model, "brand");
  // A missing brand, a missing key and a value that is no valid colour all end in the same
  // fallback, so a bad colour does not stop the rendering.
  auto pick = [&](std::string_view key, std::string_view fallback) {
    if (brand != nullptr)
      if (const Json* v = member(*brand, key))
        if (auto c = normalize_hex_color(*v)) return *c;
    return std::string(fallback);
  };
  DocxPalette p;
  p.primary = pick("primary", "1F2937");
  p.accent = pick("accent", "EE7E3A");
  p.text = pick("text", "17202A");
  p.muted_text = pick("mutedText", "6B7280");
  // Copied after the brand colours are settled, so table headers follow the brand's primary
  // colour.
  p.header_fill = p.primary;
  p.header_text = "FFFFFF";
  p.band_fill = "F3F4F6";
  return p;
}

// Returns the runs without a surrounding paragraph, so that paragraphs, callouts and list items
// can each add their own. It still changes `state`, because every link registers a relationship.
std::string render_docx_runs(const Json& holder, DocxRenderState& state) {
  const Json* runs = array_of(holder, "runs");
  // "text" is used only when there is no "runs" array; otherwise it is ignored.
  if (runs == nullptr) return fmt::format(R"(<w:r><w:rPr></w:rPr><w:t xml:space="preserve">{}</w:t></w:r>)", esc(str_or_empty(holder, "text")));
  std::string out;
  for (const Json& run : *runs) {
    const auto link = text_of(run, "link");
    std::string props;
    // The flags are optionals, and an empty one does not equal true, so a flag that is absent
    // counts as off.
    if (bool_of(run, "bold") == true) props += "<w:b/>";
    if (bool_of(run, "italic") == true) props += "<w:i/>";
    // A link is underlined whether or not the run asks for it.
    if (bool_of(run, "underline") == true || link) props += R"(<w:u w:val="single"/>)";
    // An invalid colour is dropped, and the run keeps the document's default text colour.
    if (const Json* color = member(run, "color"))
      if (auto c = normalize_hex_color(*color)) props += fmt::format(R"(<w:color w:val="{}"/>)", *c);
    const std::string r =
        fmt::format(R"(<w:r><w:rPr>{}</w:rPr><w:t xml:space="preserve">{}</w:t></w:r>)", props, esc(str_or_empty(run, "text")));
    if (link) {
      // Links and pictures draw on the same counter, which keeps their ids distinct. A target used
      // twice gets two relationships.
      const std::string id = fmt::format("rId{}", state.next_relationship++);
      // `TargetMode="External"` marks the target as an outside address; without it a reader would
      // look for a part of that name in the package.
      state.extra_relationships += fmt::format(R"(<Relationship Id="{}" Type="{}hyperlink" Target="{}" TargetMode="External"/>)",
                                               id, kRelBase, esc(*link));
      out += fmt::format(R"(<w:hyperlink r:id="{}">{}</w:hyperlink>)", id, r);
    } else {
      out += r;
    }
  }
  return out;
}

// Writes each item followed at once by its children, which keeps the reading order. Children
// inherit `ordered` from the outermost list.
void render_docx_list_items(const Json& items, bool ordered, unsigned level, DocxRenderState& state) {
  const int num_id = ordered ? 2 : 1;
  for (const Json& item : items) {
    state.body += fmt::format(
        R"(<w:p><w:pPr><w:pStyle w:val="ListParagraph"/><w:numPr><w:ilvl w:val="{}"/><w:numId w:val="{}"/></w:numPr></w:pPr>)",
        level, num_id);
    state.body += render_docx_runs(item, state) + "</w:p>";
    // Levels run from 0 to 2, the ones numbering() defines. Children of a level 2 item are left
    // out, which also bounds the recursion.
    if (const Json* children = array_of(item, "children"); children && !children->empty() && level < 2)
      render_docx_list_items(*children, ordered, level + 1, state);
  }
}

// Builds the table in a local string in the order the format needs: properties, grid, rows. It
// joins the body in one piece at the end, after the optional title.
void render_docx_table(const Json& table, const DocxPalette& p, DocxRenderState& state) {
  // A cell that is not a string is written as an empty cell, so the cells after it keep their
  // columns.
  auto cell_text = [](const Json& cell) { return cell.is_string() ? esc(cell.get_ref<const std::string&>()) : std::string(); };
  if (auto title = text_of(table, "title"); title && !title->empty()) state.body += styled_paragraph("Heading3", *title);
  // A width of type "pct" counts fiftieths of a percent, so 5000 is the full text width.
  std::string b = "<w:tbl><w:tblPr><w:tblW w:w=\"5000\" w:type=\"pct\"/><w:tblBorders>";
  for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"})
    b += fmt::format(R"(<w:{} w:val="single" w:sz="4" w:color="{}"/>)", side, kBorder);
  b += "</w:tblBorders></w:tblPr>";
  // The grid comes before the rows (readers that follow the schema need it): one column per cell of the
  // widest row, sharing the width between the A4 margins.
  std::size_t grid = 0;
  // The header and total rows count too: three columns with a five-cell row give a grid of five.
  for (const char* key : {"columns", "totalRow"})
    if (const Json* cells = array_of(table, key)) grid = std::max(grid, cells->size());
  if (const Json* rows = array_of(table, "rows"))
    for (const Json& row : *rows)
      if (row.is_array()) grid = std::max(grid, row.size());
  // 11906 less both margins is 9638, so four columns get 2409 each. This must follow the page size
  // and margins set in document_part.
  constexpr std::size_t kTextWidth = 11906 - 2 * 1134;
  b += "<w:tblGrid>";
  // With no cells at all `grid` is 0 and the loop body never runs, so there is no division by
  // zero. The lower bound of 1 matters only beyond 9638 columns.
  for (std::size_t c = 0; c < grid; ++c)
    b += fmt::format(R"(<w:gridCol w:w="{}"/>)", std::max<std::size_t>(1, kTextWidth / grid));
  b += "</w:tblGrid>";
  if (const Json* columns = array_of(table, "columns")) {
    b += "<w:tr>";
    for (const Json& c : *columns)
      b += fmt::format(R"(<w:tc><w:tcPr><w:shd w:val="clear" w:fill="{}"/></w:tcPr><w:p><w:r><w:rPr><w:b/><w:color w:val="{}"/></w:rPr>)"
                       R"(<w:t xml:space="preserve">{}</w:t></w:r></w:p></w:tc>)",
                       p.header_fill, p.header_text, cell_text(c));
    b += "</w:tr>";
  }
  if (const Json* rows = array_of(table, "rows"))
    for (std::size_t i = 0; i < rows->size(); ++i) {
      // Rows count from 0 without the header, so the second, fourth and later even rows are
      // shaded.
      const std::string shading = i % 2 == 1 ? fmt::format(R"(<w:shd w:val="clear" w:fill="{}"/>)", p.band_fill) : "";
      b += "<w:tr>";
      if ((*rows)[i].is_array())
        for (const Json& c : (*rows)[i])
          b += fmt::format(R"(<w:tc><w:tcPr>{}</w:tcPr><w:p><w:r><w:t xml:space="preserve">{}</w:t></w:r></w:p></w:tc>)", shading,
                           cell_text(c));
      b += "</w:tr>";
    }
  // Written after all data rows and outside the banding: it has the band colour whatever the row
  // count, and bold text sets it apart.
  if (const Json* total = array_of(table, "totalRow")) {
    b += "<w:tr>";
    for (const Json& c : *total)
      b += fmt::format(R"(<w:tc><w:tcPr><w:shd w:val="clear" w:fill="{}"/></w:tcPr><w:p><w:r><w:rPr><w:b/></w:rPr>)"
                       R"(<w:t xml:space="preserve">{}</w:t></w:r></w:p></w:tc>)",
                       p.band_fill, cell_text(c));
    b += "</w:tr>";
  }
  // The empty paragraph separates this table from whatever follows; Word would otherwise show two
  // adjacent tables as one.
  state.body += b + "</w:tbl><w:p/>";
}

void render_docx_block(const Json& block, const Json& model, const DocxPalette& palette, DocxRenderState& state) {
  render_block(block, model, palette, state, 0);
}

// Gathers the headings for the table of contents from the top-level sections only, so a heading
// inside a two_column block is not listed. Level 3 and deeper are skipped, and a missing level
// counts as 1, as it does in render_block.
std::vector<std::pair<unsigned, std::string>> collect_docx_headings(const Json& model) {
  std::vector<std::pair<unsigned, std::string>> out;
  const Json* sections = array_of(model, "sections");
  if (sections == nullptr) return out;
  for (const Json& s : *sections) {
    if (text_of(s, "type") != "heading") continue;
    const std::uint64_t level = non_negative_int(s, "level").value_or(1);
    if (level > 2) continue;
    auto text = text_of(s, "text");
    if (!text) continue;
    out.emplace_back(static_cast<unsigned>(level), std::move(*text));
  }
  return out;
}

std::string compose_docx_header(const Json& model, const DocxPalette& p) {
  // The title steps in only when the model has no "header"; a header given as an empty string
  // stays empty.
  const std::string text = text_of(model, "header").value_or(str_or_empty(model, "title"));
  return fmt::format(
      "{}\n<w:hdr xmlns:w=\"{}\">\n"
      R"(<w:p><w:pPr><w:pBdr><w:bottom w:val="single" w:sz="4" w:space="2" w:color="{}"/></w:pBdr></w:pPr>)"
      R"(<w:r><w:rPr><w:color w:val="{}"/><w:sz w:val="16"/></w:rPr><w:t xml:space="preserve">{}</w:t></w:r></w:p>)"
      "\n</w:hdr>",
      ooxml::kXmlDeclaration, kW, kBorder, p.muted_text, esc(text));
}

// Composes a centred footer line, with the page count appended in the same paragraph when it is
// asked for.
std::string compose_docx_footer(const Json& model, const DocxPalette& p) {
  std::string page_runs;
  // PAGE and NUMPAGES are field codes the word processor fills in, since page numbers are not
  // known here. Each needs its own begin and end mark around the instruction. Without a
  // "pageNumbers" setting they are left out.
  if (bool_of(model, "pageNumbers") == true)
    page_runs = fmt::format(
        R"(<w:r><w:rPr><w:color w:val="{}"/><w:sz w:val="16"/></w:rPr><w:t xml:space="preserve">   </w:t></w:r>)"
        R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r>)"
        R"(<w:r><w:fldChar w:fldCharType="end"/></w:r><w:r><w:t xml:space="preserve"> / </w:t></w:r>)"
        R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> NUMPAGES </w:instrText></w:r>)"
        R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)",
        p.muted_text);
  return fmt::format(
      "{}\n<w:ftr xmlns:w=\"{}\">\n"
      R"(<w:p><w:pPr><w:jc w:val="center"/><w:pBdr><w:top w:val="single" w:sz="4" w:space="2" w:color="{}"/></w:pBdr></w:pPr>)"
      R"(<w:r><w:rPr><w:color w:val="{}"/><w:sz w:val="16"/></w:rPr><w:t xml:space="preserve">{}</w:t></w:r>{}</w:p>)"
      "\n</w:ftr>",
      ooxml::kXmlDeclaration, kW, kBorder, p.muted_text, esc(str_or_empty(model, "footer")), page_runs);
}

// Returns what stands ahead of the sections: title and subtitle, then a table of contents. The two
// parts are decided independently, so a document with a cover can still have contents.
std::string docx_front_matter(const Json& model, const DocxPalette& palette) {
  std::string out;
  const Json* sections = array_of(model, "sections");
  // A leading cover block writes its own title, so adding one here would print it twice. The tests
  // run in this order because the first element may be read only once the list is known not to be
  // empty.
  const bool starts_with_cover = sections != nullptr && !sections->empty() && (*sections)[0].is_object() &&
                                 text_of((*sections)[0], "type") == "cover";
  if (!starts_with_cover) {
    if (auto title = text_of(model, "title")) out += title_paragraph(*title);
    if (auto subtitle = text_of(model, "subtitle")) out += subtitle_paragraph(*subtitle, palette);
  }
  const auto language = text_of(model, "language");
  // Hungarian is the default for a model without a language. "hu" and "hu-HU" select it as well,
  // while "en" gives "Contents".
  const bool hungarian = !language || language->starts_with("hu");
  const auto headings = collect_docx_headings(model);
  // An explicit "toc" value wins either way. Without one, three level 1 headings are needed: two
  // of them plus five at level 2 show no contents, because only level 1 is counted.
  const bool show = bool_of(model, "toc").value_or(
      std::count_if(headings.begin(), headings.end(), [](const auto& h) { return h.first == 1; }) >= 3);
  if (show) {
    out += styled_paragraph("Heading1", hungarian ? "Tartalomjegyzék" : "Contents");
    // The entries are plain text without page numbers or links; level 2 is indented by 360
    // twentieths of a point, a quarter inch.
    for (const auto& [level, text] : headings)
      out += fmt::format(R"(<w:p><w:pPr><w:ind w:left="{}"/></w:pPr>{}</w:p>)", level == 2 ? 360 : 0, plain_run(text));
    out += kPageBreak;
  }
  return out;
}

// Adds one part and turns a failure into an error text. The prefix tells whether writing the
// entry's data failed or some other step of adding it, and the entry name follows.
Result<std::monostate> write_docx_entry(ooxml::MemoryZip& archive, const std::string& name, std::string_view bytes) {
  if (auto e = archive.add(name, bytes)) {
    if (e->writing) return fail("docx_write_entry_failed:" + name + ": " + e->detail);
    return fail("docx_entry_failed:" + name + ": " + e->detail);
  }
  return std::monostate{};
}

// Runs the whole job and stops at the first failure with an error text that names the step. The
// output path is not written until the archive is finished, so an earlier failure leaves an
// existing file there as it was.
Result<std::monostate> render_docx_document(const std::string& output_path, const Json& model) {
  if (auto e = ooxml::make_parent_folder(output_path)) return fail("docx_mkdir_failed: " + *e);
  const DocxPalette palette = docx_palette(model);
  DocxRenderState state;
  // Front matter starts the body and the sections are appended after it, so the order of these
  // steps is the order of the document.
  state.body = docx_front_matter(model, palette);
  if (const Json* sections = array_of(model, "sections"))
    for (const Json& block : *sections) render_docx_block(block, model, palette, state);

  auto archive = ooxml::MemoryZip::create();
  if (!archive) return fail("docx_finish_failed: " + archive.error().line);
  // These strings are built right here, after the section loop, so content types, relationships
  // and document text all describe the same finished state. Moving this above the loop would lose
  // the pictures and links.
  const std::pair<const char*, std::string> parts[] = {
      {"[Content_Types].xml", content_types(state)},
      {"_rels/.rels", package_relationships()},
      {"word/_rels/document.xml.rels", document_relationships(state)},
      {"word/styles.xml", styles(palette)},
      {"word/numbering.xml", numbering()},
      {"word/header1.xml", compose_docx_header(model, palette)},
      {"word/footer1.xml", compose_docx_footer(model, palette)},
      {"word/document.xml", document_part(state)},
  };
  for (const auto& [name, text] : parts)
    if (auto r = write_docx_entry(*archive, name, text); !r) return std::unexpected(r.error());
  for (DocxMediaFile& m : state.media) {
    // The path must agree with the "media/" target that render_picture recorded, which is relative
    // to the word folder.
    if (auto e = archive->add("word/media/" + m.name, m.bytes)) {
      if (e->writing) return fail("docx_media_write_failed:" + m.name + ": " + e->detail);
      return fail("docx_media_entry_failed:" + m.name + ": " + e->detail);
    }
    // Swapping with a temporary gives the memory back at once, where clear() may keep it. With
    // many pictures this holds down the peak before the archive is finished.
    std::string().swap(m.bytes);  // the archive holds its own copy
  }
  auto bytes = archive->finish();
  if (!bytes) return fail("docx_finish_failed: " + bytes.error());
  // A set error code means the save failed; the message then carries the path and the system's
  // reason.
  if (auto ec = write_file_atomic(output_path, *bytes))
    return fail("docx_save_failed:" + output_path + ": " + io_error_detail(ec));
  return std::monostate{};
}

}  // namespace varnok::artifacts::docx
