import { type CSSProperties, type ReactNode, useEffect, useState } from "react";

import { isOpenableUrl, openExternalUrl } from "../chat/open-url";
import { errorText } from "../shell/ipc";
import { type ArtifactCardModel, loadArtifactSourceModel, loadArtifactText } from "./model";
import { PreviewLoading, PreviewUnavailable } from "./PreviewStates";
import { normalizeHexColor } from "./slides";
import "./artifacts.css";

type Rec = Record<string, unknown>;

export interface DocumentArtifactModel {
  title?: unknown;
  subtitle?: unknown;
  brand?: unknown;
  sections: unknown[];
  tables?: unknown;
  assets?: unknown;
}

const rec = (v: unknown): Rec => (v && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const text = (v: unknown): string | undefined => (typeof v === "string" ? v : typeof v === "number" ? String(v) : undefined);
const present = (v: unknown) => {
  const s = text(v);
  return s !== undefined && s !== "";
};

function isDocumentModel(model: unknown): model is DocumentArtifactModel {
  return !!model && typeof model === "object" && !Array.isArray(model) && Array.isArray((model as Rec).sections);
}

/** Runs draw as React text; links leave the application only for web and e-mail addresses. */
export function renderTextRuns(block: unknown): ReactNode {
  const b = rec(block);
  const runs = list(b.runs);
  if (runs.length === 0) return text(b.text) ?? null;
  return runs.map((raw, i) => {
    const run = rec(raw);
    const link = text(run.link);
    const style: CSSProperties = {
      fontWeight: run.bold === true ? 700 : undefined,
      fontStyle: run.italic === true ? "italic" : undefined,
      textDecoration: run.underline === true || link ? "underline" : undefined,
      color: typeof run.color === "string" ? normalizeHexColor(run.color, "") || undefined : undefined,
    };
    const content = text(run.text) ?? "";
    if (link && isOpenableUrl(link)) {
      return (
        <a
          key={i}
          href={link}
          style={style}
          onClick={(e) => {
            e.preventDefault();
            void openExternalUrl(link);
          }}
        >
          {content}
        </a>
      );
    }
    return (
      <span key={i} style={style}>
        {content}
      </span>
    );
  });
}

export function ModelList({ items, ordered }: { items: unknown[]; ordered: boolean }) {
  const Tag = ordered ? "ol" : "ul";
  return (
    <Tag className="av-doc-list">
      {items.map((item, i) => {
        const children = list(rec(item).children);
        return (
          <li key={i}>
            {typeof item === "string" ? item : renderTextRuns(item)}
            {children.length > 0 ? <ModelList items={children} ordered={ordered} /> : null}
          </li>
        );
      })}
    </Tag>
  );
}

export interface DocumentSectionProps {
  section: unknown;
  model: DocumentArtifactModel;
  primary: string;
  accent: string;
  muted: string;
}

const CALLOUT_BARS: Record<string, string> = { warning: "#D97706", success: "#16A34A" };

export function DocumentSection({ section, model, primary, accent, muted }: DocumentSectionProps) {
  const s = rec(section);
  switch (s.type) {
    case "cover":
      return (
        <div className="av-doc-cover" style={{ borderBottomColor: accent }}>
          {present(s.kicker) ? <div className="av-doc-kicker" style={{ color: accent }}>{text(s.kicker)}</div> : null}
          {present(s.title) ? <div className="av-doc-cover-title" style={{ color: primary }}>{text(s.title)}</div> : null}
          {present(s.subtitle) ? <div className="av-doc-subtitle" style={{ color: muted }}>{text(s.subtitle)}</div> : null}
          {present(s.summary) ? <div className="av-doc-summary">{text(s.summary)}</div> : null}
        </div>
      );
    case "heading": {
      const level = s.level === 1 ? 1 : s.level === 2 ? 2 : 3;
      const size = level === 1 ? 24 : level === 2 ? 19 : 15;
      const Tag = `h${level}` as "h1" | "h2" | "h3";
      return (
        <Tag className="av-doc-heading" style={{ fontSize: size, color: level === 3 ? accent : primary }}>
          {text(s.text)}
        </Tag>
      );
    }
    case "paragraph":
      return <p className="av-doc-paragraph">{renderTextRuns(s)}</p>;
    case "list":
      return <ModelList items={list(s.items)} ordered={s.ordered === true} />;
    case "callout": {
      const bar = CALLOUT_BARS[String(s.tone)] ?? (s.tone === "premium" ? accent : primary);
      return (
        <div className="av-doc-callout" style={{ borderLeftColor: bar }}>
          {present(s.title) ? <strong>{text(s.title)} </strong> : null}
          {text(s.text)}
        </div>
      );
    }
    case "metrics":
      return (
        <div className="av-doc-metrics">
          {list(s.items).map((raw, i) => {
            const m = rec(raw);
            return (
              <div key={i} className="av-doc-metric">
                <div className="av-doc-metric-value" style={{ color: primary }}>{text(m.value)}</div>
                <div className="av-doc-metric-label">{text(m.label)}</div>
                {present(m.note) ? <div className="av-doc-metric-note" style={{ color: muted }}>{text(m.note)}</div> : null}
              </div>
            );
          })}
        </div>
      );
    case "table": {
      const table = list(model.tables).map(rec).find((tb) => tb.id === s.tableId);
      if (!table) return null;
      const totalRow = list(table.totalRow);
      return (
        <table className="av-doc-table">
          <thead>
            <tr>
              {list(table.columns).map((c, i) => (
                <th key={i} style={{ background: primary }}>
                  {text(typeof c === "object" ? (rec(c).label ?? rec(c).key) : c)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {list(table.rows).map((row, r) => (
              <tr key={r} className={r % 2 === 1 ? "av-doc-row-alt" : undefined}>
                {list(row).map((cell, c) => (
                  <td key={c}>{text(cell)}</td>
                ))}
              </tr>
            ))}
            {Array.isArray(table.totalRow) ? (
              <tr className="av-doc-row-total">
                {totalRow.map((cell, c) => (
                  <td key={c}>{text(cell)}</td>
                ))}
              </tr>
            ) : null}
          </tbody>
        </table>
      );
    }
    case "image": {
      const asset = list(model.assets).map(rec).find((a) => a.id === s.assetId);
      const label = (present(asset?.alt) && text(asset?.alt)) || (present(s.caption) && text(s.caption)) || "Beágyazott kép";
      return (
        <figure className="av-doc-image">
          <div className="av-doc-image-box">{`🖼 ${label} — nyisd meg a fájlt a teljes képért`}</div>
          {present(s.caption) ? <figcaption>{text(s.caption)}</figcaption> : null}
        </figure>
      );
    }
    case "two_column":
      return (
        <div className="av-doc-columns">
          {[s.left, s.right].map((side, i) => (
            <div key={i}>
              {list(side).map((child, j) => (
                <DocumentSection key={j} section={child} model={model} primary={primary} accent={accent} muted={muted} />
              ))}
            </div>
          ))}
        </div>
      );
    case "divider":
      return <hr className="av-doc-divider" />;
    case "page_break":
      return <div className="av-doc-pagebreak">— oldaltörés —</div>;
    default:
      return null;
  }
}

export function DocumentModelView({ model }: { model: DocumentArtifactModel }) {
  const brand = rec(model.brand);
  const primary = normalizeHexColor(brand.primary, "#1F2937");
  const accent = normalizeHexColor(brand.accent, "#EE7E3A");
  const muted = normalizeHexColor(brand.mutedText, "#64748B");
  const firstIsCover = rec(model.sections[0]).type === "cover";
  return (
    <div className="av-doc-model">
      {!firstIsCover ? (
        <>
          {present(model.title) ? <div className="av-doc-title" style={{ color: primary }}>{text(model.title)}</div> : null}
          {present(model.subtitle) ? <div className="av-doc-subtitle" style={{ color: muted }}>{text(model.subtitle)}</div> : null}
        </>
      ) : null}
      {model.sections.map((section, i) => (
        <DocumentSection key={i} section={section} model={model} primary={primary} accent={accent} muted={muted} />
      ))}
    </div>
  );
}

export function DocxPreview({ artifact }: { artifact: ArtifactCardModel }) {
  const [model, setModel] = useState<DocumentArtifactModel>();
  const [extracted, setExtracted] = useState<string>();
  const [error, setError] = useState<string>();

  useEffect(() => {
    setModel(undefined);
    setExtracted(undefined);
    setError(undefined);
    let stale = false;
    void (async () => {
      const source = await loadArtifactSourceModel(artifact.artifactId).catch(() => undefined);
      if (stale) return;
      if (isDocumentModel(source)) {
        setModel(source);
        return;
      }
      try {
        const value = await loadArtifactText(artifact);
        if (!stale) setExtracted(value);
      } catch (e) {
        if (!stale) setError(errorText(e));
      }
    })();
    return () => {
      stale = true;
    };
  }, [artifact]);

  if (error !== undefined) return <PreviewUnavailable message={error} />;
  if (!model && extracted === undefined) return <PreviewLoading label="Extracting document preview..." />;
  return (
    <div className="av-doc-backdrop scroll">
      <div className="av-doc-sheet">
        {model ? (
          <DocumentModelView model={model} />
        ) : (
          <>
            <div className="av-doc-note">Preview from extracted text. Open in Word/LibreOffice for full fidelity.</div>
            <pre className="av-doc-text">{extracted}</pre>
          </>
        )}
      </div>
    </div>
  );
}
