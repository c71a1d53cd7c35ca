/** Slide deck models drawn again as HTML: themes, icons and the eleven layouts. */

export interface SlideTheme {
  id: string;
  name: string;
  dark: boolean;
  background: string;
  surface: string;
  surfaceAlt: string;
  primary: string;
  accent: string;
  text: string;
  mutedText: string;
  border: string;
  onAccent: string;
  fontHeading: string;
  fontBody: string;
  radius: number;
}

export interface SlideModel {
  type: string;
  [key: string]: unknown;
}

export interface PresentationDeckModel {
  title?: unknown;
  themeId?: unknown;
  theme?: unknown;
  slides: SlideModel[];
}

const FONT_LIST = `"Segoe UI", "Inter", "Noto Sans", Arial, sans-serif`;
const COLOR_KEYS = ["background", "surface", "surfaceAlt", "primary", "accent", "text", "mutedText", "border", "onAccent"] as const;
type ColorKey = (typeof COLOR_KEYS)[number];

function theme(id: string, name: string, dark: boolean, colors: string[]): SlideTheme {
  const entries = Object.fromEntries(COLOR_KEYS.map((k, i) => [k, colors[i]])) as Record<ColorKey, string>;
  return { id, name, dark, ...entries, fontHeading: FONT_LIST, fontBody: FONT_LIST, radius: 14 };
}

export const SLIDE_THEMES: SlideTheme[] = [
  theme("varnok-dark", "Varnok Dark", true, ["#0B0E14", "#171A21", "#1F242E", "#EE7E3A", "#F4A261", "#F7EFE3", "#A6AEBD", "#2A2F3A", "#0B0E14"]),
  theme("premium-dark", "Premium Dark", true, ["#0A0A0F", "#15151F", "#1E1E2C", "#7C3AED", "#22D3EE", "#F5F5FA", "#A1A1B5", "#2A2A3A", "#0A0A0F"]),
  theme("modern-light", "Modern Light", false, ["#FFFFFF", "#F5F6F8", "#ECEEF2", "#111318", "#EE7E3A", "#17202A", "#6B7280", "#E2E5EA", "#FFFFFF"]),
  theme("corporate-blue", "Corporate Blue", true, ["#0C1B33", "#13294B", "#1B3A66", "#2563EB", "#38BDF8", "#EAF2FF", "#9DB4D4", "#1F4173", "#04122B"]),
  theme("startup-orange", "Startup Orange", true, ["#12100E", "#1E1A16", "#2A231C", "#F97316", "#FBBF24", "#FFF7ED", "#C4B7A8", "#3A2E22", "#1A1207"]),
  theme("technical-minimal", "Technical Minimal", true, ["#0D1117", "#161B22", "#21262D", "#2F81F7", "#3FB950", "#E6EDF3", "#8B949E", "#30363D", "#03101F"]),
  theme("elegant-white", "Elegant White", false, ["#FAFAF8", "#FFFFFF", "#F0EFEA", "#1A1A1A", "#B45309", "#1A1A1A", "#737373", "#E5E3DC", "#FFFFFF"]),
];

export function getSlideTheme(id: unknown): SlideTheme {
  return SLIDE_THEMES.find((t) => t.id === id) ?? SLIDE_THEMES[0];
}

export function normalizeHexColor(value: unknown, fallback: string): string {
  if (typeof value !== "string") return fallback;
  const text = value.trim();
  if (text === "") return fallback;
  if (/^#[0-9a-fA-F]+$/.test(text)) return text;
  if (/^[0-9a-fA-F]{6}$/.test(text)) return `#${text}`;
  return fallback;
}

export function resolveDeckTheme(deck: { themeId?: unknown; theme?: unknown }): SlideTheme {
  const base = getSlideTheme(deck.themeId);
  const overrides = deck.theme && typeof deck.theme === "object" && !Array.isArray(deck.theme) ? (deck.theme as Record<string, unknown>) : {};
  const resolved: SlideTheme = { ...base };
  if (typeof overrides.name === "string" && overrides.name.trim() !== "") resolved.name = overrides.name;
  for (const key of COLOR_KEYS) if (key in overrides) resolved[key] = normalizeHexColor(overrides[key], base[key]);
  return resolved;
}

export function asSlideDeck(model: unknown): PresentationDeckModel | undefined {
  if (!model || typeof model !== "object" || Array.isArray(model)) return undefined;
  const slides = (model as { slides?: unknown }).slides;
  if (!Array.isArray(slides) || slides.length === 0) return undefined;
  if (!slides.every((s) => s && typeof s === "object" && typeof (s as { type?: unknown }).type === "string")) return undefined;
  return model as PresentationDeckModel;
}

const TYPE_LABELS: Record<string, string> = {
  title: "Címdia",
  section: "Szekció",
  agenda: "Napirend",
  bullets: "Pontok",
  cards: "Kártyák",
  timeline: "Idővonal",
  process: "Folyamat",
  metrics: "Mutatók",
  comparison: "Összevetés",
  quote: "Idézet",
  closing: "Záró",
};

export function slideTypeLabel(type: string): string {
  return TYPE_LABELS[type] ?? type;
}

export function escapeHtml(value: unknown): string {
  return String(value ?? "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;");
}

export function truncateText(value: unknown, n: number): string {
  const text = typeof value === "string" ? value : value === undefined || value === null ? "" : String(value);
  const chars = Array.from(text);
  if (chars.length <= n) return text;
  return `${chars.slice(0, n - 1).join("").trimEnd()}…`;
}

export const SLIDE_ICONS: Record<string, string> = {
  rocket: `<path d="M5 15c-1.5 1.5-2 5-2 5s3.5-.5 5-2"/><path d="M9 15l-3-3c1-4 4-8 10-9 .5 5-4 9-7 12z"/><circle cx="14.5" cy="9.5" r="1.5"/><path d="M9 15l1 4 3-3M6 12l-4-1 3-3"/>`,
  brain: `<path d="M9 4a3 3 0 0 0-3 3 3 3 0 0 0-2 5 3 3 0 0 0 2 5 3 3 0 0 0 6 1V5a2 2 0 0 0-3-1z"/><path d="M15 4a3 3 0 0 1 3 3 3 3 0 0 1 2 5 3 3 0 0 1-2 5 3 3 0 0 1-6 1"/>`,
  database: `<ellipse cx="12" cy="5" rx="8" ry="3"/><path d="M4 5v14c0 1.7 3.6 3 8 3s8-1.3 8-3V5"/><path d="M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3"/>`,
  shield: `<path d="M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z"/>`,
  document: `<path d="M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9z"/><path d="M14 3v6h6M8 13h8M8 17h5"/>`,
  chart: `<path d="M3 3v18h18"/><path d="M7 15l4-4 3 3 6-7"/>`,
  workflow: `<rect x="3" y="3" width="6" height="6" rx="1"/><rect x="15" y="15" width="6" height="6" rx="1"/><path d="M9 6h5a3 3 0 0 1 3 3v6"/>`,
  check: `<circle cx="12" cy="12" r="9"/><path d="M8 12l3 3 5-6"/>`,
  warning: `<path d="M12 3l10 18H2z"/><path d="M12 10v5M12 18h.01"/>`,
  spark: `<path d="M12 3l2 6 6 2-6 2-2 6-2-6-6-2 6-2z"/>`,
  gear: `<circle cx="12" cy="12" r="3"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1"/>`,
  people: `<circle cx="9" cy="8" r="3"/><path d="M3 20a6 6 0 0 1 12 0"/><circle cx="17" cy="9" r="2.5"/><path d="M16 14a5 5 0 0 1 5 5"/>`,
};

function iconSvg(name: unknown, color: string, size: number): string {
  const body = (typeof name === "string" && Object.hasOwn(SLIDE_ICONS, name) ? SLIDE_ICONS[name] : undefined) ?? SLIDE_ICONS.spark;
  return `<svg width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="${color}" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round">${body}</svg>`;
}

export interface SlideContext {
  index: number;
  total: number;
  deckTitle: string;
}

/** Every model text is cut and escaped before it enters the markup. */
const t = (value: unknown, limit: number) => escapeHtml(truncateText(typeof value === "string" || typeof value === "number" ? String(value) : "", limit));
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const rec = (value: unknown): Record<string, unknown> => (value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {});
const has = (value: unknown) => typeof value === "string" ? value.trim() !== "" : typeof value === "number";

export function renderSlideHtml(slide: SlideModel, theme: SlideTheme, ctx: SlideContext): string {
  // The font lists quote names with double quotes, which would end a style attribute.
  const th = { ...theme, fontHeading: theme.fontHeading.replace(/"/g, "'"), fontBody: theme.fontBody.replace(/"/g, "'") };
  const kicker = (value: unknown) =>
    has(value)
      ? `<div style="font-weight:700;font-size:17px;font-family:${th.fontBody};letter-spacing:.16em;text-transform:uppercase;color:${th.accent};margin-bottom:18px">${t(value, 48)}</div>`
      : "";
  const title = (value: unknown, size = 52, extra = "") =>
    `<div style="font-weight:800;font-size:${size}px;line-height:1.08;font-family:${th.fontHeading};color:${th.text};letter-spacing:-.01em;${extra}">${t(value, 90)}</div>`;
  const rule = `<div style="width:72px;height:5px;border-radius:3px;background:${th.accent};margin:22px 0 28px"></div>`;
  const footer = `<div style="position:absolute;left:84px;right:84px;bottom:40px;border-top:1px solid ${th.border};padding-top:14px;display:flex;justify-content:space-between;font-weight:600;font-size:15px;color:${th.mutedText};font-family:${th.fontBody}"><span>${t(ctx.deckTitle, 60)}</span><span>${ctx.index + 1} / ${ctx.total}</span></div>`;
  const frame = (content: string) =>
    `<div style="position:relative;width:1280px;height:720px;box-sizing:border-box;padding:78px 84px;font-family:${th.fontBody};color:${th.text};display:flex;flex-direction:column;overflow:hidden">${content}${footer}</div>`;
  const stack = (titleValue: unknown = slide.title) => `${kicker(slide.kicker)}${title(titleValue)}${rule}`;
  const muted = (value: unknown, limit: number, size: number, extra = "") =>
    has(value) ? `<div style="font-size:${size}px;color:${th.mutedText};${extra}">${t(value, limit)}</div>` : "";

  switch (slide.type) {
    case "title":
      return `<div style="position:relative;width:1280px;height:720px;overflow:hidden;font-family:${th.fontBody};color:${th.text}">
<div style="position:absolute;width:520px;height:520px;top:-120px;right:-120px;border-radius:50%;background:radial-gradient(circle, ${th.primary}33, transparent 70%)"></div>
<div style="position:absolute;inset:0;padding:0 96px;display:flex;flex-direction:column;justify-content:center">
${kicker(has(slide.kicker) ? slide.kicker : "VARNOK CLICK")}
<div style="font-weight:800;font-size:72px;line-height:1.04;letter-spacing:-.02em;font-family:${th.fontHeading};color:${th.text};max-width:980px">${t(slide.title, 80)}</div>
${rule}${muted(slide.subtitle, 140, 26, "max-width:820px")}
</div>${footer}</div>`;
    case "section": {
      const marker = has(slide.marker) ? t(slide.marker, 8) : String(ctx.index + 1).padStart(2, "0");
      return frame(`<div style="position:absolute;left:84px;top:64px;font-size:220px;font-weight:800;color:${th.primary};opacity:.16;line-height:1">${marker}</div>
<div style="position:absolute;left:84px;right:84px;bottom:120px">${kicker(has(slide.kicker) ? slide.kicker : "SZEKCIÓ")}${title(slide.title, 60)}${muted(slide.subtitle, 140, 24, "max-width:760px;margin-top:16px")}</div>`);
    }
    case "agenda": {
      const rows = list(slide.items)
        .slice(0, 6)
        .map((item, i) => {
          const text = typeof item === "string" ? item : rec(item).title ?? rec(item).text ?? rec(item).label;
          return `<div style="display:flex;align-items:center;gap:20px;padding:14px 0;border-bottom:1px solid ${th.border}"><div style="width:40px;height:40px;flex:none;border-radius:10px;background:${th.accent};color:${th.onAccent};font-weight:800;font-size:18px;display:flex;align-items:center;justify-content:center">${i + 1}</div><div style="font-size:24px;font-weight:600">${t(text, 80)}</div></div>`;
        })
        .join("");
      return frame(`${stack()}<div>${rows}</div>`);
    }
    case "bullets": {
      const rows = list(slide.bullets)
        .slice(0, 6)
        .map((b) => {
          const text = typeof b === "string" ? b : rec(b).text ?? rec(b).title;
          return `<div style="display:flex;align-items:baseline;gap:18px;font-size:24px;font-weight:500;line-height:1.35"><span style="width:10px;height:10px;flex:none;border-radius:50%;background:${th.accent};transform:translateY(-3px)"></span><span>${t(text, 140)}</span></div>`;
        })
        .join("");
      return frame(`${stack()}<div style="display:flex;flex-direction:column;gap:16px">${rows}</div>`);
    }
    case "cards": {
      const cards = list(slide.cards).slice(0, 4).map(rec);
      const columns = cards.length === 4 ? 4 : cards.length === 1 ? 1 : cards.length === 2 ? 2 : 3;
      const tiles = cards
        .map(
          (c) =>
            `<div style="background:${th.surface};border:1px solid ${th.border};border-radius:${th.radius}px;padding:26px"><div style="width:52px;height:52px;border-radius:13px;background:${th.surfaceAlt};display:flex;align-items:center;justify-content:center;margin-bottom:18px">${iconSvg(c.icon, th.accent, 28)}</div><div style="font-size:22px;font-weight:700;margin-bottom:8px">${t(c.title, 48)}</div><div style="font-size:17px;color:${th.mutedText};line-height:1.4">${t(c.body, 150)}</div></div>`,
        )
        .join("");
      return frame(`${stack()}<div data-columns="${columns}" style="display:grid;grid-template-columns:repeat(${columns}, 1fr);gap:22px">${tiles}</div>`);
    }
    case "metrics": {
      const items = list(slide.items).slice(0, 4).map(rec);
      const columns = Math.max(1, Math.min(items.length, 4));
      const tiles = items
        .map(
          (m) =>
            `<div style="background:${th.surface};border:1px solid ${th.border};border-radius:${th.radius}px;padding:30px 26px"><div style="font-size:56px;font-weight:800;color:${th.accent};line-height:1.1">${t(m.value, 12)}</div><div style="font-size:18px;margin-top:10px">${t(m.label, 48)}</div>${muted(m.note, 60, 15, "margin-top:6px")}</div>`,
        )
        .join("");
      return frame(`${stack()}<div style="flex:1;display:flex;align-items:center"><div style="width:100%;display:grid;grid-template-columns:repeat(${columns}, 1fr);gap:22px">${tiles}</div></div>`);
    }
    case "timeline": {
      const steps = list(slide.steps).slice(0, 5).map(rec);
      const cells = steps
        .map(
          (s, i) =>
            `<div style="flex:1;position:relative;padding-right:18px">${i < steps.length - 1 ? `<div style="position:absolute;top:12px;left:28px;right:0;height:3px;background:${th.border}"></div>` : ""}<div style="position:relative;width:22px;height:22px;border-radius:50%;background:${th.accent};border:4px solid ${th.background};box-shadow:0 0 0 2px ${th.accent};margin-bottom:22px"></div><div style="font-size:14px;text-transform:uppercase;color:${th.accent};font-weight:700;letter-spacing:.08em">${t(s.label, 18)}</div><div style="font-size:20px;font-weight:700;margin:6px 0">${t(s.title, 36)}</div><div style="font-size:15px;color:${th.mutedText};line-height:1.4">${t(s.body, 110)}</div></div>`,
        )
        .join("");
      return frame(`${stack()}<div style="display:flex">${cells}</div>`);
    }
    case "process": {
      const steps = list(slide.steps).slice(0, 5).map(rec);
      const boxes = steps
        .map(
          (s, i) =>
            `${i > 0 ? `<div style="font-size:30px;color:${th.accent};align-self:center">→</div>` : ""}<div style="flex:1;background:${th.surface};border:1px solid ${th.border};border-radius:${th.radius}px;padding:22px"><div style="font-size:16px;color:${th.accent};font-weight:700">${String(i + 1).padStart(2, "0")}</div><div style="font-size:19px;font-weight:700;margin:8px 0">${t(s.title, 32)}</div><div style="font-size:15px;color:${th.mutedText};line-height:1.4">${t(s.body, 100)}</div></div>`,
        )
        .join("");
      return frame(`${stack()}<div style="display:flex;gap:14px">${boxes}</div>`);
    }
    case "comparison": {
      const columns = list(slide.columns).slice(0, 4);
      const head = columns
        .map((c, i) =>
          i === 0
            ? `<th style="text-align:left;color:${th.text};font-size:19px;font-weight:700;padding:14px 16px">${t(c, 28)}</th>`
            : `<th style="text-align:center;color:${th.onAccent};background:${th.accent};border-radius:10px 10px 0 0;font-size:19px;font-weight:700;padding:14px 16px">${t(c, 28)}</th>`,
        )
        .join("");
      const rows = list(slide.rows)
        .slice(0, 6)
        .map((row, r) => {
          const cells = list(row)
            .slice(0, columns.length)
            .map((cell, i) =>
              i === 0
                ? `<td style="text-align:left;font-weight:600;color:${th.text};font-size:18px;padding:12px 16px;border-bottom:1px solid ${th.border}">${t(cell, 40)}</td>`
                : `<td style="text-align:center;font-weight:400;color:${th.mutedText};font-size:18px;padding:12px 16px;border-bottom:1px solid ${th.border}">${t(cell, 40)}</td>`,
            )
            .join("");
          return `<tr${r % 2 === 1 ? ` style="background:${th.surface}"` : ""}>${cells}</tr>`;
        })
        .join("");
      return frame(`${stack()}<table style="width:100%;border-collapse:collapse"><thead><tr>${head}</tr></thead><tbody>${rows}</tbody></table>`);
    }
    case "quote":
      return frame(`<div style="flex:1;display:flex;flex-direction:column;justify-content:center;max-width:980px"><div style="font-size:120px;color:${th.accent};line-height:.8">“</div><div style="font-size:40px;font-weight:600;line-height:1.3">${t(slide.quote, 220)}</div>${has(slide.author) ? `<div style="font-size:22px;color:${th.mutedText};margin-top:24px">— ${t(slide.author, 60)}</div>` : ""}</div>`);
    case "closing":
      return `<div style="position:relative;width:1280px;height:720px;overflow:hidden;font-family:${th.fontBody};color:${th.text}">
<div style="position:absolute;width:760px;height:760px;left:260px;top:-20px;border-radius:50%;background:radial-gradient(circle, ${th.primary}26, transparent 68%)"></div>
<div style="position:absolute;inset:0;display:flex;flex-direction:column;align-items:center;justify-content:center;text-align:center;padding:0 96px">
${kicker(slide.kicker)}<div style="font-weight:800;font-size:64px;line-height:1.06;font-family:${th.fontHeading}">${t(slide.title, 80)}</div>
${muted(slide.subtitle, 150, 24, "margin-top:18px")}
${has(slide.cta) ? `<div style="margin-top:34px;background:${th.accent};color:${th.onAccent};font-size:20px;font-weight:700;padding:16px 34px;border-radius:999px">${t(slide.cta, 40)}</div>` : ""}
</div>${footer}</div>`;
    default:
      return frame(`${kicker(undefined)}${title("")}`);
  }
}
