import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { countText } from "../ui/plain-text";
import { createPortal } from "react-dom";

import { Icon } from "../ui/Icon";
import {
  faviconUrl,
  formatLatency,
  webSourcesFromCitations,
  type ModelMetadata,
  type SearchCitation,
  type WebSource,
} from "../text/citations";
import { copyTextToClipboard, openExternalUrl } from "./open-url";
import "./chat.css";

export interface CitationItem {
  title: string;
  subtitle?: string;
  snippet?: string;
  iconUrl?: string;
  onOpen?: () => void;
}

/** Project-source citations of one message: label → source title and excerpt. */
export type ProjectCitationMap = ReadonlyMap<string, { sourceTitle: string; snippet?: string }>;
export const ProjectCitationContext = createContext<ProjectCitationMap>(new Map());

function ItemIcon({ url, fallback, size }: { url?: string; fallback: string; size: number }) {
  const [broken, setBroken] = useState(false);
  if (!url || broken) return <span className="citation-icon-fallback" style={{ fontSize: size - 2, width: size, height: size }}>{fallback}</span>;
  return <img className="citation-icon" src={url} alt="" width={size} height={size} onError={() => setBroken(true)} />;
}

const POPOVER_WIDTH = 320;
const CLOSE_DELAY_MS = 180;

export function CitationChip({ label, items, fallbackIcon = "🌐" }: { label: string; items: readonly CitationItem[]; fallbackIcon?: string }) {
  const chipRef = useRef<HTMLButtonElement>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [position, setPosition] = useState<{ top: number; left: number } | null>(null);
  const [index, setIndex] = useState(0);

  useEffect(() => () => clearTimeout(closeTimer.current), []);
  if (items.length === 0) return null;
  const current = items[Math.min(index, items.length - 1)];

  const open = () => {
    clearTimeout(closeTimer.current);
    const rect = chipRef.current?.getBoundingClientRect();
    if (!rect) return;
    setPosition({
      top: Math.min(rect.bottom + 6, window.innerHeight - 40),
      left: Math.max(8, Math.min(rect.left, window.innerWidth - POPOVER_WIDTH - 8)),
    });
  };
  const scheduleClose = () => {
    clearTimeout(closeTimer.current);
    closeTimer.current = setTimeout(() => setPosition(null), CLOSE_DELAY_MS);
  };
  const click = () => {
    if (items.length === 1 && items[0].onOpen) items[0].onOpen();
    else open();
  };
  const step = (delta: number) => setIndex((i) => (i + delta + items.length) % items.length);

  return (
    <>
      <button type="button" ref={chipRef} className="citation-chip" onMouseEnter={open} onMouseLeave={scheduleClose} onClick={click}>
        <ItemIcon url={items[0].iconUrl} fallback={fallbackIcon} size={12} />
        <span className="citation-chip__label">{label}</span>
        {items.length > 1 && <span className="citation-chip__count">+{items.length - 1}</span>}
      </button>
      {position &&
        createPortal(
          <div className="citation-popover" role="dialog" style={{ top: position.top, left: position.left, width: POPOVER_WIDTH }} onMouseEnter={open} onMouseLeave={scheduleClose}>
            <div className="citation-popover__head">
              <ItemIcon url={current.iconUrl} fallback={fallbackIcon} size={16} />
              <div className="citation-popover__title">{current.title}</div>
            </div>
            {current.subtitle && <div className="citation-popover__subtitle">{current.subtitle}</div>}
            {current.snippet && <div className="citation-popover__snippet">{current.snippet}</div>}
            <div className="citation-popover__foot">
              {items.length > 1 && (
                <span className="citation-popover__pager">
                  <button type="button" aria-label="Előző forrás" onClick={() => step(-1)}>‹</button>
                  <span>{index + 1}/{items.length}</span>
                  <button type="button" aria-label="Következő forrás" onClick={() => step(1)}>›</button>
                </span>
              )}
              {current.onOpen && (
                <button type="button" className="citation-popover__open" onClick={current.onOpen}>Megnyitás</button>
              )}
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}

/** Chip or fallback text for a "[1]" / "[^1,2]" marker. */
export function renderCitationReference(numbersText: string, citations: readonly SearchCitation[], sources: readonly WebSource[], form: "footnote" | "bare"): ReactNode {
  const numbers = numbersText.split(",").map((n) => Number(n.trim())).filter((n) => Number.isInteger(n) && n > 0);
  const found = numbers.map((n) => citations.find((c) => c.sequence_number === n)).filter((c): c is SearchCitation => c !== undefined);
  if (found.length === 0) {
    return form === "bare" ? `[${numbersText}]` : <sup className="citation-missing">[{numbersText}]</sup>;
  }
  const items = found.map((c) => ({
    title: sources.find((s) => s.url === c.url)?.title ?? c.title,
    subtitle: c.domain,
    snippet: c.snippet,
    iconUrl: faviconUrl(c.url),
    onOpen: () => void openExternalUrl(c.url),
  }));
  return <CitationChip label={found[0].domain} items={items} />;
}

export function ProjectCitationChip({ label }: { label: string }) {
  const entry = useContext(ProjectCitationContext).get(label);
  const hash = label.indexOf("#");
  const title = entry?.sourceTitle || (hash >= 0 ? label.slice(0, hash) : label);
  const subtitle = hash >= 0 ? `Projektforrás · ${label.slice(label.lastIndexOf("#") + 1)}. részlet` : "Projektforrás";
  return <CitationChip label={title} items={[{ title, subtitle, snippet: entry?.snippet }]} fallbackIcon="📄" />;
}

function dedupeByUrl(sources: readonly WebSource[]): WebSource[] {
  const seen = new Set<string>();
  return sources.filter((s) => !seen.has(s.url) && (seen.add(s.url), true));
}

export function SourcesList({ citations = [], sources = [] }: { citations?: readonly SearchCitation[]; sources?: readonly WebSource[] }) {
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState("");
  const list = dedupeByUrl(sources.length > 0 ? sources : webSourcesFromCitations(citations));
  if (list.length === 0) return null;
  const domains = list.map((s) => s.domain).filter(Boolean);
  const summary = domains.length > 0 ? ` · ${list.slice(0, 3).map((s) => s.domain).join(", ")}${list.length > 3 ? ", ..." : ""}` : "";
  const needle = filter.trim().toLowerCase();
  const shown = needle ? list.filter((s) => [s.title, s.domain, s.snippet ?? ""].join(" ").toLowerCase().includes(needle)) : list;
  return (
    <div className="sources-list">
      <button type="button" className="sources-list__trigger" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <Icon name="chevronDown" size={13} style={{ transform: open ? undefined : "rotate(-90deg)" }} />
        <span>Sources: {list.length}{summary}</span>
      </button>
      {open && (
        <div className="sources-list__body">
          {list.length > 8 && (
            <input className="sources-list__filter" placeholder="Filter sources" value={filter} onChange={(e) => setFilter(e.target.value)} />
          )}
          {shown.length === 0 && <div className="sources-list__empty">No matching sources.</div>}
          {shown.map((s, i) => (
            <div className="sources-list__item" key={s.id + s.url}>
              <span className="sources-list__num">{s.rank ?? i + 1}</span>
              <ItemIcon url={faviconUrl(s.url)} fallback="🌐" size={14} />
              <div className="sources-list__main">
                <div className="sources-list__title">{s.title}</div>
                <div className="sources-list__meta">{[s.domain, s.credibility, s.confidence].filter(Boolean).join(" · ")}</div>
                {s.snippet && <div className="sources-list__snippet">{s.snippet}</div>}
              </div>
              <div className="sources-list__actions">
                <button type="button" className="btn-ghost" onClick={() => void copyTextToClipboard(s.url)}>Copy link</button>
                <button type="button" className="btn-ghost" onClick={() => void openExternalUrl(s.url)}>Open source</button>
              </div>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

const REASONING_LABELS: Record<string, string> = { high: "Maximális", medium: "Kiterjesztett" };

export function ModelMetadataFooter({ metadata }: { metadata?: ModelMetadata | null }) {
  const [open, setOpen] = useState(false);
  if (!metadata) return null;
  const tokens = (metadata.inputTokens ?? 0) + (metadata.outputTokens ?? 0);
  const line = [
    metadata.displayName || metadata.modelId,
    (metadata.webSourcesCount ?? 0) > 0 ? countText(metadata.webSourcesCount ?? 0, "source") : undefined,
    tokens > 0 ? `${tokens.toLocaleString()} tok` : undefined,
  ].filter(Boolean);
  const latency = formatLatency(metadata.latencyMs);
  const pills: { text: string; tone?: "green" | "amber" }[] = [];
  const add = (text: string | undefined, tone?: "green" | "amber") => text && pills.push({ text, tone });
  if (metadata.modelId) add(`Model: ${metadata.modelId}`);
  if (metadata.provider) add(`Provider: ${metadata.provider}`);
  if (metadata.searchProvider) add(`Search: ${metadata.searchProvider}`);
  if (metadata.searchStrategy) add(`Route: ${metadata.searchStrategy}`);
  if (metadata.tier) add(`Tier: ${metadata.tier}`);
  if (metadata.reasoningEffort) add(`Gondolkodás: ${REASONING_LABELS[metadata.reasoningEffort] ?? "Normál"}`);
  if (latency) add(`Latency: ${latency}`);
  if (metadata.toolsUsed?.length) add(`Tools: ${metadata.toolsUsed.join(", ")}`);
  if (metadata.quality) add(`Web quality: ${metadata.quality.ok ? "ok" : "needs review"}`, metadata.quality.ok ? "green" : "amber");
  for (const warning of metadata.searchWarnings ?? []) add(`Reason: ${warning}`, "amber");
  return (
    <div className="model-meta">
      <button type="button" className="model-meta__toggle" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <Icon name="chevronDown" size={11} style={{ transform: open ? undefined : "rotate(-90deg)" }} />
        <span>{line.join(" · ")}</span>
      </button>
      {open && (
        <div className="model-meta__pills">
          {pills.map((p, i) => (
            <span key={i} className={`pill${p.tone ? ` pill-${p.tone}` : ""}`}>{p.text}</span>
          ))}
        </div>
      )}
    </div>
  );
}
