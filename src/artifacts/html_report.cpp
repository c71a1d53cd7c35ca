/*
 * Turns a document model held as JSON into the HTML of a report page. render_html_document drives
 * the work: it decides on the title block and contents list, hands the sections to render_blocks
 * and wraps the result in header, footer and stylesheet. render_report_block picks the markup by
 * block type and comes back through render_blocks for columns. Tables and images are looked up by
 * id in the model, which is why the model travels along with each block. Model text goes through
 * html_escape, and colours and links through filters, before joining the markup.
 */
#include "artifacts/html_report.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "artifacts/json_lookup.hpp"
#include "artifacts/text_util.hpp"
#include "commands/documents/text.hpp"
#include "core/utf8.hpp"

namespace varnok::artifacts {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }

// The lengths include the '#', so 3, 4, 6 or 8 digits pass: "#FFF" does, "#12345" does not. The
// size test also rules out empty input before v[0] is read.
bool is_hash_hex_colour(std::string_view v) {
  if (v.size() != 4 && v.size() != 5 && v.size() != 7 && v.size() != 9) return false;
  if (v[0] != '#') return false;
  for (char c : v.substr(1))
    if (!is_hex(c)) return false;
  return true;
}

// A value that stays one colour inside a declaration: hex, a colour name, or an rgb()/hsl() form.
bool is_plain_colour(std::string_view v) {
  if (v.empty()) return false;
  if (v[0] == '#') return is_hash_hex_colour(v);
  bool all_alpha = true;
  // A word of letters is taken as a colour name without a lookup, so "red" and "bogus" both pass;
  // browsers ignore a declaration with an unknown name.
  for (char c : v) all_alpha = all_alpha && is_alpha(c);
  if (all_alpha) return true;
  for (std::string_view fn : {"rgb(", "rgba(", "hsl(", "hsla("}) {
    // The prefix is compared in lower case, so "RGB(1,2,3)" passes. The strict size test leaves at
    // least one character after the opening parenthesis.
    if (v.size() > fn.size() && ascii_lower(v.substr(0, fn.size())) == fn && v.back() == ')') {
      // Looks at what lies between the parentheses: "10, 20, 30" for "rgb(10, 20, 30)". Letters,
      // quotes and semicolons fail here, so the value cannot end the declaration and start
      // another; "hsl(120deg, 50%, 50%)" is refused too.
      for (char c : v.substr(fn.size(), v.size() - fn.size() - 1))
        if (!((c >= '0' && c <= '9') || c == '.' || c == ',' || c == '%' || c == ' ' || c == '/'))
          return false;
      return true;
    }
  }
  return false;
}

// Links keep to web and mail addresses (or references without a scheme); anything else would run or
// open local content from the page.
bool is_safe_link(std::string_view link) {
  // Browsers drop tabs and newlines inside a URL, so the scheme is read from a copy without blanks
  // and control bytes: "java\nscript:x" is judged as "javascript:x". The caller still writes out
  // the link as given.
  std::string squeezed;
  for (unsigned char c : link)
    if (c > 0x20 && c != 0x7F) squeezed.push_back(static_cast<char>(c));
  const auto colon = squeezed.find(':');
  if (colon == std::string::npos) return true;
  // A colon after the first '/', '?' or '#' belongs to the path, query or fragment. "notes/a:b"
  // therefore passes as a relative link, while "data:a/b" has its colon first and goes on to the
  // scheme test.
  const auto first_delim = squeezed.find_first_of("/?#");
  if (first_delim != std::string::npos && first_delim < colon) return true;
  const std::string scheme = ascii_lower(std::string_view(squeezed).substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// The first match wins when ids repeat. The result points into model, so it is valid only while
// model lives unchanged.
const Json* find_by_id(const Json& model, const char* list_key, const std::string& id) {
  const Json* list = array_of(model, list_key);
  if (!list) return nullptr;
  for (const Json& record : *list) {
    const std::string* rid = str_of(record, "id");
    if (rid && *rid == id) return &record;
  }
  return nullptr;
}

// A missing asset, path or file gives an empty string and loses the caption as well. A file that
// is too large or of an unrecognised type still gives a figure holding the caption, if there is
// one.
std::string render_image(const Json& block, const Json& model) {
  const Json* asset = find_by_id(model, "assets", str_or_empty(block, "assetId"));
  if (!asset) return {};
  const std::string* path = str_of(*asset, "path");
  if (!path) return {};
  std::error_code ec;
  const auto size = std::filesystem::file_size(*path, ec);
  if (ec) return {};
  const std::string caption = str_or_empty(block, "caption");
  const std::string figcaption = caption.empty() ? std::string() : html_figcaption(caption);
  std::string bytes;
  std::optional<std::string> media;
  // The size is tested before reading, so an oversized file is never loaded; one of exactly
  // 20,971,520 bytes still is. Leaving media empty is how both skipped cases reach the
  // caption-only branch below.
  if (size <= kMaxEmbeddedImageBytes) {
    if (read_whole_file(*path, bytes)) return {};
    media = sniff_image_type(bytes);
  }
  if (!media) return figcaption.empty() ? std::string() : "<figure>" + figcaption + "</figure>";
  return "<figure><img src=\"data:" + *media + ";base64," + varnok::fs::base64_encode(bytes) + "\"/>" +
         figcaption + "</figure>";
}

// Null stands for an absent list, so callers pass array_of results straight in. Together with
// render_report_block this recurses, which lets columns hold further columns.
std::string render_blocks(const Json* blocks, const Json& model) {
  std::string out;
  if (!blocks) return out;
  for (const Json& b : *blocks) out += render_report_block(b, model);
  return out;
}

// A cell that is not a string still gets an empty td, which keeps the cells after it under their
// own columns.
std::string render_cells(const Json& row) {
  std::string out;
  if (!row.is_array()) return out;
  for (const Json& cell : row)
    out += "<td>" + (cell.is_string() ? html_escape(cell.get<std::string>()) : "") + "</td>";
  return out;
}

// Each entry is one rule, with adjacent literals joined, and the array size must match the number
// of rules: a larger size would leave null pointers for stylesheet to read. Order matters where
// selectors weigh the same: the h3 rule follows the shared heading rule so that its accent colour
// wins. The class names must match those written by the render functions, and var() names those
// listed in resolve_vars.
constexpr std::array<const char*, 42> kStyleRules = {
    "@page { size: A4; margin: 18mm; }",
    "* { box-sizing: border-box; }",
    "body { font-family: \"Segoe UI\", \"Noto Sans\", Arial, sans-serif; color: var(--text); background: "
    "var(--bg); "
    "margin: 0; }",
    "main { max-width: 760px; margin: 0 auto; background: var(--surface); padding: 48px; }",
    "h1, h2, h3 { color: var(--primary); line-height: 1.15; }",
    "h1.doc-title, .cover-title { font-size: 34px; font-weight: 800; margin: 0 0 6px; }",
    ".cover { border-bottom: 3px solid var(--accent); padding-bottom: 18px; margin-bottom: 24px; }",
    ".kicker { text-transform: uppercase; letter-spacing: .12em; font-size: 11px; font-weight: 700; color: "
    "var(--accent); }",
    ".subtitle { font-size: 15px; color: var(--muted); margin-bottom: 18px; }",
    "h1 { font-size: 26px; margin: 26px 0 10px; }",
    "h2 { font-size: 20px; margin: 22px 0 8px; }",
    "h3 { font-size: 15px; color: var(--accent); margin: 18px 0 6px; }",
    "p { font-size: 13px; line-height: 1.6; margin: 0 0 10px; }",
    "ul, ol { font-size: 13px; line-height: 1.6; padding-left: 22px; margin: 0 0 12px; }",
    "li { margin: 3px 0; }",
    "a { color: var(--accent); }",
    "hr { border: none; border-top: 1px solid #E2E5EA; margin: 18px 0; }",
    "figure { margin: 16px 0; text-align: center; }",
    "figure img { max-width: 100%; border-radius: 8px; }",
    "figcaption { font-size: 11px; color: var(--muted); font-style: italic; margin-top: 6px; }",
    ".callout { border-left: 4px solid var(--primary); background: #F3F4F6; padding: 10px 14px; "
    "border-radius: 6px; "
    "font-size: 13px; margin: 12px 0; }",
    ".callout.warning { border-left-color: #D97706; }",
    ".callout.success { border-left-color: #16A34A; }",
    ".callout.premium { border-left-color: var(--accent); }",
    ".two-col { display: flex; gap: 24px; }",
    ".two-col > div { flex: 1; }",
    ".metrics { display: flex; gap: 16px; flex-wrap: wrap; margin: 14px 0; }",
    ".metric { flex: 1; min-width: 120px; background: #F3F4F6; border-radius: 10px; padding: 14px; }",
    ".metric-value { font-size: 22px; font-weight: 800; color: var(--primary); }",
    ".metric-label { font-size: 12px; color: var(--text); }",
    ".metric-note { font-size: 10px; color: var(--muted); }",
    "table { width: 100%; border-collapse: collapse; margin: 14px 0; font-size: 12px; }",
    "th { background: var(--primary); color: #FFFFFF; text-align: left; padding: 8px 10px; }",
    "td { padding: 7px 10px; border-bottom: 1px solid #E2E5EA; }",
    "tbody tr:nth-child(even) td { background: #F3F4F6; }",
    "tfoot td { font-weight: 700; background: #ECEFF3; }",
    ".toc { background: #F3F4F6; border-radius: 10px; padding: 18px 24px; }",
    ".toc ul { list-style: none; padding-left: 0; }",
    ".toc li.lvl2 { padding-left: 18px; color: var(--muted); }",
    ".run-head { color: var(--muted); font-size: 11px; border-bottom: 1px solid #E2E5EA; padding-bottom: "
    "6px; "
    "margin-bottom: 18px; }",
    ".run-foot { color: var(--muted); font-size: 11px; border-top: 1px solid #E2E5EA; padding-top: 6px; "
    "margin-top: "
    "24px; text-align: center; }",
    ".page-break { page-break-after: always; }",
};

// LibreOffice's HTML import drops custom properties, so every var() is written out as its colour; the
// :root block stays for browsers and for anyone reading the page.
std::string resolve_vars(std::string_view rule, const ReportPalette& p) {
  const std::pair<std::string_view, const std::string*> names[] = {
      {"var(--primary)", &p.primary}, {"var(--accent)", &p.accent},   {"var(--text)", &p.text},
      {"var(--muted)", &p.muted},     {"var(--surface)", &p.surface}, {"var(--bg)", &p.background}};
  std::string out;
  std::size_t at = 0;
  while (at < rule.size()) {
    const std::size_t next = rule.find("var(--", at);
    if (next == std::string_view::npos) break;
    out.append(rule.substr(at, next - at));
    at = next;
    // For "a { color: var(--accent); }" the loop has copied "a { color: "; the match adds the
    // colour and moves the scan on to "; }".
    for (const auto& [name, value] : names) {
      if (rule.substr(next).starts_with(name)) {
        out += *value;
        at = next + name.size();
        break;
      }
    }
    // No listed name matched. Copying one character steps past this marker; otherwise the next
    // find would stop at it again and the loop would not end.
    if (at == next) {
      out += rule[at];
      ++at;
    }
  }
  out.append(rule.substr(std::min(at, rule.size())));
  return out;
}

// The palette is built once, so the :root block and the resolved rules carry the same colours.
std::string stylesheet(const Json& model) {
  const ReportPalette p = report_palette(model);
  std::string css = "\n:root { --primary:" + p.primary + "; --accent:" + p.accent + "; --text:" + p.text +
                    "; --muted:" + p.muted + "; --surface:" + p.surface + "; --bg:" + p.background + "; }\n";
  for (const char* rule : kStyleRules) {
    css += resolve_vars(rule, p);
    css += '\n';
  }
  return css;
}

}  // namespace

// Suits element text and double-quoted attributes. Single quotes pass unchanged, so attribute
// values must stay in double quotes. Escape a text just once: a second pass would turn "&amp;"
// into "&amp;amp;".
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string html_figcaption(std::string_view caption) {
  return "<figcaption>" + html_escape(caption) + "</figcaption>";
}

// The fallback is returned unchecked and ends up in the stylesheet, so callers must pass a valid
// colour.
std::string brand_color(const Json& model, const std::string& key, const std::string& fallback) {
  const Json* brand = nullptr;
  if (model.is_object()) {
    auto it = model.find("brand");
    if (it != model.end() && it->is_object()) brand = &*it;
  }
  if (!brand) return fallback;
  const std::string* v = str_of(*brand, key.c_str());
  if (!v || v->empty()) return fallback;
  if (v->size() != 6 && (*v)[0] != '#') return fallback;
  // Written into the stylesheet unescaped, so only a single colour token may pass.
  if ((*v)[0] == '#') return is_hash_hex_colour(*v) ? *v : fallback;
  for (char c : *v)
    if (!is_alnum(c)) return fallback;
  return *v;
}

// The values fill ReportPalette by position, so their order must follow its fields. The muted
// colour is read from the key "mutedText".
ReportPalette report_palette(const Json& model) {
  return {brand_color(model, "primary", "#1F2937"), brand_color(model, "accent", "#EE7E3A"),
          brand_color(model, "text", "#17202A"),    brand_color(model, "mutedText", "#6B7280"),
          brand_color(model, "surface", "#FFFFFF"), brand_color(model, "background", "#F6F7F9")};
}

// Looks at top-level sections only, so headings inside columns are not listed. Entries keep
// document order, and levels above 2 are left out.
std::vector<TocEntry> collect_toc_entries(const Json& model) {
  std::vector<TocEntry> entries;
  const Json* sections = array_of(model, "sections");
  if (!sections) return entries;
  for (const Json& block : *sections) {
    const std::string* type = str_of(block, "type");
    if (!type || *type != "heading") continue;
    const std::string* text = str_of(block, "text");
    if (!text) continue;
    const std::uint64_t level = non_negative_int(block, "level").value_or(1);
    if (level > 2) continue;
    entries.push_back({level, *text});
  }
  return entries;
}

std::string render_rich_text(const Json& holder) {
  const Json* runs = array_of(holder, "runs");
  // The plain text is used only when there is no runs array.
  if (!runs) return html_escape(str_or_empty(holder, "text"));
  std::string out;
  for (const Json& run : *runs) {
    std::string style;
    if (bool_of(run, "bold").value_or(false)) style += "font-weight:700;";
    if (bool_of(run, "italic").value_or(false)) style += "font-style:italic;";
    if (bool_of(run, "underline").value_or(false)) style += "text-decoration:underline;";
    if (const std::string* color = str_of(run, "color"); color && is_plain_colour(*color))
      style += "color:" + html_escape(*color) + ";";
    const std::string text = html_escape(str_or_empty(run, "text"));
    const std::string* link = str_of(run, "link");
    // A refused link costs only the anchor; the run's text and style still appear in a span.
    if (link && is_safe_link(*link)) {
      out += "<a href=\"" + html_escape(*link) + "\" style=\"" + style + "\">" + text + "</a>";
    } else {
      out += "<span style=\"" + style + "\">" + text + "</span>";
    }
  }
  return out;
}

// Children go inside their parent's li, before it closes, and take over the ordered flag of the
// outermost list.
std::string render_report_list(const Json& items, bool ordered) {
  const char* tag = ordered ? "ol" : "ul";
  std::string out = std::string("<") + tag + ">";
  if (items.is_array()) {
    for (const Json& item : items) {
      out += "<li>" + render_rich_text(item);
      const Json* children = array_of(item, "children");
      if (children && !children->empty()) out += render_report_list(*children, ordered);
      out += "</li>";
    }
  }
  return out + "</" + tag + ">";
}

// Header, rows and total are written independently, with no check that they have the same number
// of cells.
std::string render_report_table(const Json& table) {
  std::string out;
  if (const std::string* title = str_of(table, "title"); title && !title->empty())
    out += "<h3>" + html_escape(*title) + "</h3>";
  out += "<table><thead><tr>";
  if (const Json* columns = array_of(table, "columns")) {
    for (const Json& c : *columns)
      out += "<th>" + (c.is_string() ? html_escape(c.get<std::string>()) : "") + "</th>";
  }
  out += "</tr></thead><tbody>";
  if (const Json* rows = array_of(table, "rows")) {
    for (const Json& row : *rows) out += "<tr>" + render_cells(row) + "</tr>";
  }
  out += "</tbody>";
  if (const Json* total = array_of(table, "totalRow"))
    out += "<tfoot><tr>" + render_cells(*total) + "</tr></tfoot>";
  return out + "</table>";
}

// A block with no type, or an unknown one, gives an empty string and the rest of the page goes on.
std::string render_report_block(const Json& block, const Json& model) {
  const std::string* type_ptr = str_of(block, "type");
  if (!type_ptr) return {};
  const std::string& type = *type_ptr;
  if (type == "cover") {
    std::string out = "<section class=\"cover\">";
    if (const std::string* s = str_of(block, "kicker"))
      out += "<div class=\"kicker\">" + html_escape(*s) + "</div>";
    if (const std::string* s = str_of(block, "title"))
      out += "<h1 class=\"cover-title\">" + html_escape(*s) + "</h1>";
    if (const std::string* s = str_of(block, "subtitle"))
      out += "<div class=\"subtitle\">" + html_escape(*s) + "</div>";
    if (const std::string* s = str_of(block, "summary")) out += "<p>" + html_escape(*s) + "</p>";
    return out + "</section>";
  }
  if (type == "heading") {
    // Clamped to 1 to 3, the heading levels the stylesheet covers: 0 becomes h1 and 7 becomes h3.
    std::uint64_t level = non_negative_int(block, "level").value_or(1);
    if (level == 0) level = 1;
    if (level > 3) level = 3;
    const std::string tag = "h" + std::to_string(level);
    return "<" + tag + ">" + html_escape(str_or_empty(block, "text")) + "</" + tag + ">";
  }
  if (type == "paragraph") return "<p>" + render_rich_text(block) + "</p>";
  if (type == "list") {
    const Json* items = array_of(block, "items");
    return render_report_list(items ? *items : Json::array(), bool_of(block, "ordered").value_or(false));
  }
  if (type == "callout") {
    const std::string* tone = str_of(block, "tone");
    // The tone becomes a second class. Warning, success and premium have border rules of their
    // own; other tones, "info" among them, keep the primary border.
    std::string out = "<div class=\"callout " + html_escape(tone ? *tone : "info") + "\">";
    if (const std::string* title = str_of(block, "title"); title && !title->empty())
      out += "<strong>" + html_escape(*title) + "</strong> ";
    return out + render_rich_text(block) + "</div>";
  }
  if (type == "metrics") {
    std::string out = "<div class=\"metrics\">";
    if (const Json* items = array_of(block, "items")) {
      for (const Json& m : *items) {
        out += "<div class=\"metric\"><div class=\"metric-value\">" + html_escape(str_or_empty(m, "value")) +
               "</div><div class=\"metric-label\">" + html_escape(str_or_empty(m, "label")) +
               "</div><div class=\"metric-note\">" + html_escape(str_or_empty(m, "note")) + "</div></div>";
      }
    }
    return out + "</div>";
  }
  if (type == "table") {
    const Json* table = find_by_id(model, "tables", str_or_empty(block, "tableId"));
    return table ? render_report_table(*table) : std::string();
  }
  if (type == "image") return render_image(block, model);
  if (type == "two_column") {
    return "<div class=\"two-col\"><div>" + render_blocks(array_of(block, "left"), model) + "</div><div>" +
           render_blocks(array_of(block, "right"), model) + "</div></div>";
  }
  if (type == "divider") return "<hr/>";
  if (type == "page_break") return "<div class=\"page-break\"></div>";
  return {};
}

std::string render_html_document(const Json& model, const std::optional<std::string>& profile) {
  const std::string* title_ptr = str_of(model, "title");
  const std::string title = title_ptr ? *title_ptr : "Artifact";
  const std::string* language = str_of(model, "language");
  // A model without a language counts as Hungarian, and the prefix test also accepts "hu-HU". This
  // sets the lang attribute and the contents heading.
  const bool hungarian = !language || language->starts_with("hu");

  std::string body;
  const Json* sections = array_of(model, "sections");
  bool cover_first = false;
  if (sections && !sections->empty()) {
    const std::string* first_type = str_of(sections->front(), "type");
    cover_first = first_type && *first_type == "cover";
  }
  // A cover in first place brings its own title, so the document title and subtitle would repeat
  // it. A cover further down does not count.
  if (!cover_first) {
    body += "<h1 class=\"doc-title\">" + html_escape(title) + "</h1>";
    if (const std::string* subtitle = str_of(model, "subtitle"))
      body += "<div class=\"subtitle\">" + html_escape(*subtitle) + "</div>";
  }

  const auto entries = collect_toc_entries(model);
  bool show_toc = false;
  // A boolean "toc" decides either way. Without one, the list needs at least three level-1
  // headings: levels 1, 2, 1 give two and no list. contains must come before the [] lookup,
  // because on a const object that lookup needs the key to exist.
  if (model.is_object() && model.contains("toc") && model["toc"].is_boolean()) {
    show_toc = model["toc"].get<bool>();
  } else {
    std::size_t level_one = 0;
    for (const auto& e : entries) level_one += e.level == 1 ? 1 : 0;
    show_toc = level_one > 2;
  }
  if (show_toc) {
    body +=
        std::string("<div class=\"toc\"><h2>") + (hungarian ? "Tartalomjegyzék" : "Contents") + "</h2><ul>";
    for (const auto& e : entries)
      body += "<li class=\"lvl" + std::to_string(e.level) + "\">" + html_escape(e.text) + "</li>";
    body += "</ul></div><div class=\"page-break\"></div>";
  }

  body += render_blocks(sections, model);

  // Both are placed in the normal flow of main, so they appear once, at its start and end, and do
  // not repeat on printed pages.
  std::string head, foot;
  if (const std::string* h = str_of(model, "header"); h && !h->empty())
    head = "<header class=\"run-head\">" + html_escape(*h) + "</header>";
  if (const std::string* f = str_of(model, "footer"); f && !f->empty())
    foot = "<footer class=\"run-foot\">" + html_escape(*f) + "</footer>";

  std::string page = "<!doctype html>\n<html lang=\"";
  page += hungarian ? "hu" : "en";
  page += "\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) + "</title><style>" +
          stylesheet(model) + "</style></head>\n<body class=\"" +
          html_escape(profile.value_or(kDefaultReportProfile)) + "\"><main>" + head + body + foot +
          "</main></body></html>";
  return page;
}

std::optional<std::string> sniff_image_type(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  // RIFF also holds other formats, so bytes 8 to 11 must name WEBP; bytes 4 to 7 carry a length
  // and are skipped. As with the other types, a match covers the signature and not whether the
  // image decodes.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

}  // namespace varnok::artifacts
