/**
 * Sanitiser for model-written visualisation HTML. The result is shown in a sandboxed frame without
 * scripts; this keeps static markup, inline SVG and style sheets, and drops everything that runs code,
 * submits, or loads from outside (only fragment links and inline Base64 images stay).
 */
import DOMPurify from "dompurify";

export const BLOCKED_VISUALIZATION_TAGS = ["script", "iframe", "object", "embed", "form", "input", "button", "textarea", "select", "link", "meta", "base"];
export const URL_ATTRIBUTES = ["href", "src", "xlink:href", "formaction", "poster"];

const INLINE_IMAGE = /^data:image\/(?:png|jpe?g|gif|webp|svg\+xml);base64,/i;
// CSS escapes could spell "url(" and image-set() loads bare strings, so both count as outside loads.
const STYLE_LOADS = /url\s*\(|image-set\s*\(|\\/i;

function allowedUrl(value: string): boolean {
  return value.startsWith("#") || INLINE_IMAGE.test(value);
}

/** Style sheet text without imports or outside resources; fragment references (SVG gradients) stay. */
function cleanStyleSheet(css: string): string {
  return css
    .replace(/\\/g, "")
    .replace(/@import[^;]*;?/gi, "")
    .replace(/(?:-webkit-)?image-set\s*\(/gi, "none(")
    .replace(/url\s*\(\s*(['"]?)([^)]*?)\1\s*\)/gi, (whole, _q: string, target: string) => (target.trim().startsWith("#") ? whole : "none"))
    .replace(/url\s*\((?!\s*['"]?#)/gi, "none(");
}

function cleanElement(el: Element): boolean {
  const tag = el.tagName.toLowerCase();
  if (BLOCKED_VISUALIZATION_TAGS.includes(tag)) {
    el.remove();
    return false;
  }
  for (const attr of [...el.attributes]) {
    const name = attr.name.toLowerCase();
    const value = attr.value.trim();
    if (
      name.startsWith("on") ||
      name === "srcset" ||
      (name === "style" && STYLE_LOADS.test(value)) ||
      (URL_ATTRIBUTES.includes(name) && !allowedUrl(value))
    ) {
      el.removeAttribute(attr.name);
    }
  }
  if (tag === "style") el.textContent = cleanStyleSheet(el.textContent ?? "");
  return true;
}

function sanitizeWithParser(html: string): string {
  // DOMPurify first (it knows the parser's mutation tricks), then the visualisation rules on its output.
  const purified = DOMPurify.sanitize(html, {
    FORCE_BODY: true,
    ADD_TAGS: ["style"],
    ADD_ATTR: ["xlink:href"],
    FORBID_TAGS: BLOCKED_VISUALIZATION_TAGS,
    ADD_FORBID_CONTENTS: BLOCKED_VISUALIZATION_TAGS,
    FORBID_ATTR: ["srcset"],
  });
  const doc = new DOMParser().parseFromString(`<div>${purified}</div>`, "text/html");
  const wrapper = doc.body.firstElementChild;
  if (!wrapper) return "";
  const walk = (parent: Element) => {
    for (const child of [...parent.children]) if (cleanElement(child)) walk(child);
  };
  walk(wrapper);
  return wrapper.innerHTML;
}

const BLOCKED = BLOCKED_VISUALIZATION_TAGS.join("|");
const URL_ATTRS = "href|src|xlink:href|formaction|poster";

/** The same rules as plain replacements, for places without an HTML parser. */
export function sanitizeHtmlByPatterns(html: string): string {
  return html
    .replace(new RegExp(`<(${BLOCKED})\\b[^>]*>[\\s\\S]*?<\\/\\1\\s*>`, "gi"), "")
    .replace(new RegExp(`<\\/?(?:${BLOCKED})\\b[^>]*>`, "gi"), "")
    .replace(/\s+on[a-z]+\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+)/gi, "")
    .replace(new RegExp(`\\s+(?:${URL_ATTRS})\\s*=\\s*(?:"([^"]*)"|'([^']*)'|([^\\s>]+))`, "gi"), (whole, a?: string, b?: string, c?: string) =>
      allowedUrl((a ?? b ?? c ?? "").trim()) ? whole : "",
    )
    .replace(/\s+style\s*=\s*(?:"([^"]*)"|'([^']*)')/gi, (whole, a?: string, b?: string) => (STYLE_LOADS.test(a ?? b ?? "") ? "" : whole))
    .replace(/\s+srcset\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+)/gi, "")
    .replace(/(<style\b[^>]*>)([\s\S]*?)(<\/style\s*>)/gi, (_w, open: string, css: string, close: string) => open + cleanStyleSheet(css) + close);
}

export function sanitizeVisualizationHtml(html: string): string {
  if (typeof DOMParser === "undefined" || typeof document === "undefined" || !DOMPurify.isSupported) return sanitizeHtmlByPatterns(html);
  try {
    return sanitizeWithParser(html);
  } catch {
    return sanitizeHtmlByPatterns(html);
  }
}
