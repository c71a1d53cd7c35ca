import { useEffect, useRef, useState, type KeyboardEvent } from "react";

import { ARG_TEXT_LIMIT, shortenMiddle } from "../../agent/core/redaction";
import type { GoogleArtifact } from "../../agent/loop/run-summary";
import type { ArtifactManifest } from "../../artifacts/model";
import { revealHiddenCharacters } from "../../text/hidden-characters";
import { Icon } from "../../ui/Icon";
import { shownLabel, uiLanguage } from "../../ui/labels";
import type { Lang } from "../../ui/plain-text";
import { APPROVAL_TEXTS, approvalReason, approvalView, shownValue } from "./approval-view";
import { openExternalUrl } from "../open-url";
import "./agent.css";

export interface CodeRunFile {
  name: string;
  path: string;
  kind: string;
  size?: number;
  artifactManifest?: unknown;
}

export interface CodeRunImage {
  name: string;
  path: string;
  dataUrl: string;
}

/** A Python run as the code-execution action records it in a step's details. */
export interface CodeRunView {
  stage?: string;
  language: "python";
  code: string;
  label?: string;
  allowNetwork?: boolean;
  success?: boolean;
  durationMs?: number;
  timedOut?: boolean;
  error?: string;
  stdout?: string;
  stderr?: string;
  files?: CodeRunFile[];
  images?: CodeRunImage[];
}

export function asCodeRun(value: unknown): CodeRunView | undefined {
  if (!value || typeof value !== "object" || Array.isArray(value)) return undefined;
  const run = value as Record<string, unknown>;
  return run.language === "python" ? (run as unknown as CodeRunView) : undefined;
}

/** "1023 B", "2 KB"; nothing for an empty or unknown size. */
export function formatRunFileSize(size: number | undefined): string | undefined {
  if (typeof size !== "number" || !Number.isFinite(size) || size <= 0) return undefined;
  return size < 1024 ? `${size} B` : `${Math.round(size / 1024)} KB`;
}

export function codeRunStatusLine(run: CodeRunView, running: boolean): string {
  let state: string;
  if (running) state = "Futas...";
  else if (run.success === true) {
    const ms = run.durationMs;
    state = typeof ms === "number" && Number.isFinite(ms) && ms > 0 ? `Sikeres futas, ${(ms / 1000).toFixed(1)}s` : "Sikeres futas";
  } else if (run.timedOut === true) state = "Idokorlat miatt leallitva";
  else state = "Hibaval leallt";
  return `Python sandbox · ${state}${run.allowNetwork === true ? " · network engedelyezve" : ""}`;
}

function fileIcon(kind: string): string {
  if (kind === "image") return "image";
  if (kind === "csv" || kind === "json") return "fileSpreadsheet";
  return "fileText";
}

export function CodeRunCard({ run, running = false }: { run: CodeRunView; running?: boolean }) {
  const [showCode, setShowCode] = useState(false);
  const [showOutput, setShowOutput] = useState(false);
  const tone = running ? "running" : run.success === true ? "ok" : "failed";
  const icon = running ? "hourglass" : run.success === true ? "check" : "alert";
  const stdout = run.stdout ?? "";
  const stderr = run.stderr ?? "";
  const files = Array.isArray(run.files) ? run.files : [];
  const images = Array.isArray(run.images) ? run.images : [];
  return (
    <div className={`agent-card code-run code-run--${tone}`} data-testid="code-run-card">
      <div className="agent-card__head">
        <span className="code-run__icon">
          <Icon name={icon} size={14} />
        </span>
        <div className="agent-card__titles">
          <div className="agent-card__title">{run.label?.trim() || "Kodfuttatas"}</div>
          <div className="code-run__status">{codeRunStatusLine(run, running)}</div>
        </div>
      </div>
      {run.error && <div className="code-run__error">{run.error}</div>}
      {images.length > 0 && (
        <div className="code-run__images">
          {images.map((image, i) => (
            <figure key={`${image.path}-${i}`} className="code-run__image">
              <img src={image.dataUrl} alt={image.name} />
              <figcaption>{image.name}</figcaption>
            </figure>
          ))}
        </div>
      )}
      {files.length > 0 && (
        <div className="agent-chips">
          {files.map((file, i) => {
            const size = formatRunFileSize(file.size);
            return (
              <span key={`${file.path}-${i}`} className="agent-chip" title={file.path}>
                <Icon name={fileIcon(file.kind)} size={12} />
                {size ? `${file.name} (${file.kind}, ${size})` : `${file.name} (${file.kind})`}
              </span>
            );
          })}
        </div>
      )}
      <button type="button" className="agent-disclosure" aria-expanded={showCode} onClick={() => setShowCode((v) => !v)}>
        <Icon name="chevronDown" size={12} style={{ transform: showCode ? undefined : "rotate(-90deg)" }} />
        Futtatott kod
      </button>
      {showCode && <pre className="agent-pre code-run__code">{run.code}</pre>}
      {(stdout || stderr) && (
        <>
          <button type="button" className="agent-disclosure" aria-expanded={showOutput} onClick={() => setShowOutput((v) => !v)}>
            <Icon name="chevronDown" size={12} style={{ transform: showOutput ? undefined : "rotate(-90deg)" }} />
            Kimenet
          </button>
          {showOutput && (
            <pre className={`agent-pre code-run__output${stderr ? " code-run__output--error" : ""}`}>{`STDOUT:\n${stdout}\n\nSTDERR:\n${stderr}`}</pre>
          )}
        </>
      )}
    </div>
  );
}

function count(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

export function ArtifactManifestCard({ manifest }: { manifest: ArtifactManifest }) {
  const first = Array.isArray(manifest.outputFiles) ? manifest.outputFiles[0] : undefined;
  const title = manifest.title?.trim() || first?.label?.trim() || "Generated artifact";
  const kind = manifest.kind?.trim() || first?.mimeType?.trim() || "artifact";
  const size = count(first?.sizeBytes);
  const v = manifest.verification ?? {};
  const pages = count(v.pageCount);
  const slides = count(v.slideCount);
  const errors = Array.isArray(v.errors) ? v.errors.filter((e): e is string => typeof e === "string") : [];
  return (
    <div className="agent-card manifest-card" data-testid="manifest-card">
      <div className="agent-card__head">
        <span className="manifest-card__icon">
          <Icon name="fileText" size={14} />
        </span>
        <div className="agent-card__titles">
          <div className="agent-card__title">{title}</div>
          <div className="manifest-card__kind">
            {kind.toUpperCase()}
            {size !== undefined ? ` · ${Math.round(size / 1024)} KB` : ""}
          </div>
        </div>
      </div>
      {first?.path && <div className="manifest-card__path">{first.path}</div>}
      <div className="agent-chips">
        {v.exists === true && <span className="agent-chip agent-chip--ok">exists</span>}
        {v.readable === true && <span className="agent-chip agent-chip--ok">readable</span>}
        {pages !== undefined && <span className="agent-chip agent-chip--ok">{`${pages} page(s)`}</span>}
        {slides !== undefined && <span className="agent-chip agent-chip--ok">{`${slides} slide(s)`}</span>}
      </div>
      {errors.length > 0 && <div className="agent-danger-text">{errors.join(", ")}</div>}
    </div>
  );
}

export function GoogleOutputCard({ preview }: { preview: GoogleArtifact }) {
  const sheet = preview.kind === "google_sheet";
  const rows = preview.rowsPreview ?? [];
  return (
    <div className="agent-card google-card" data-testid="google-card">
      <div className="agent-card__head">
        <span className={`google-card__icon google-card__icon--${sheet ? "sheet" : "doc"}`}>
          <Icon name={sheet ? "fileSpreadsheet" : "fileText"} size={14} />
        </span>
        <div className="agent-card__titles">
          <div className="agent-card__title">{preview.title}</div>
          <div className="google-card__meta">
            <span>{sheet ? "Google Sheet" : "Google Document"}</span>
            {preview.verified && <span className="google-card__verified">verified</span>}
            {sheet && typeof preview.rowCount === "number" && <span>{`${preview.rowCount} row(s)`}</span>}
          </div>
        </div>
        <button type="button" className="agent-button" onClick={() => void openExternalUrl(preview.url)}>
          <Icon name="externalLink" size={12} />
          Open
        </button>
      </div>
      {preview.textPreview && <div className="google-card__text">{preview.textPreview}</div>}
      {rows.length > 0 && (
        <table className="google-card__rows">
          <tbody>
            {rows.map((row, r) => (
              <tr key={r}>
                {row.map((cell, c) => (
                  <td key={c}>{r === 0 ? <strong>{cell}</strong> : cell}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

export type AgentApprovalChoice = "allow_once" | "deny" | "steer";

export interface ApprovalRequestView {
  action: string;
  risk: string;
  reason: string;
  argsSummary: string;
}

/** Longer runs than this are shown cut in the middle on an approval card, in full on demand. */
export const LONG_VALUE = 72;

const HIDDEN_NOTE: Record<Lang, string> = {
  hu: "Rejtett vagy irányváltó karakterek: kódjukkal mutatva (például \\u202E).",
  en: "Hidden or direction-changing characters: shown by their codes (for example \\u202E).",
};

type ArgsPart = string | { value: string; shown: string };

/** Runs without blanks longer than `LONG_VALUE`, cut in the middle: where a path starts and the file it ends in. */
function cutRuns(text: string, parts: ArgsPart[]): void {
  let at = 0;
  for (const match of text.matchAll(new RegExp(`[^\\s"]{${LONG_VALUE + 1},}`, "g"))) {
    parts.push(text.slice(at, match.index), { value: match[0], shown: shortenMiddle(match[0], LONG_VALUE) });
    at = match.index + match[0].length;
  }
  parts.push(text.slice(at));
}

/**
 * The arguments as the card shows them at first. They come whole, so a long text with blanks (a file's
 * content) is cut in the middle to the audit's length, and a long run without blanks to `LONG_VALUE`.
 */
function shortParts(text: string): ArgsPart[] {
  const parts: ArgsPart[] = [];
  let at = 0;
  for (const match of text.matchAll(/"(?:[^"\\]|\\.)*"/g)) {
    cutRuns(text.slice(at, match.index), parts);
    const inner = match[0].slice(1, -1);
    if (inner.length > ARG_TEXT_LIMIT && /\s/.test(inner)) parts.push('"', { value: inner, shown: shortenMiddle(inner, ARG_TEXT_LIMIT) }, '"');
    else cutRuns(match[0], parts);
    at = match.index + match[0].length;
  }
  cutRuns(text.slice(at), parts);
  return parts;
}

function ApprovalArgs({ text, lang }: { text: string; lang: Lang }) {
  const [full, setFull] = useState(false);
  const parts = shortParts(text);
  const cut = parts.some((part) => typeof part !== "string");
  const t = APPROVAL_TEXTS[lang];
  return (
    <>
      <pre className="agent-pre approval-card__args">
        {full || !cut
          ? shownValue(text)
          : parts.map((part, i) =>
              typeof part === "string" ? (
                shownValue(part)
              ) : (
                <span key={i} className="approval-card__long" title={shownValue(part.value)}>
                  {shownValue(part.shown)}
                </span>
              ),
            )}
      </pre>
      {cut && (
        <button type="button" className="agent-button approval-card__expand" aria-expanded={full} onClick={() => setFull(!full)}>
          {full ? t.shorter : t.full}
        </button>
      )}
    </>
  );
}

/** The action as a sentence and its values; the reason and raw arguments behind "Details". */
export function ApprovalSummary({ request, lang }: { request: ApprovalRequestView; lang: Lang }) {
  const [open, setOpen] = useState(false);
  const view = approvalView(request, lang);
  const t = APPROVAL_TEXTS[lang];
  const hasDetails = !!(request.reason || request.argsSummary);
  return (
    <>
      <div className="approval-card__sentence">{view.sentence}</div>
      {view.facts.length > 0 && (
        <dl className="approval-card__facts">
          {view.facts.map((fact, i) => (
            <div key={i} className="approval-card__fact">
              <dt>{fact.label}</dt>
              <dd title={fact.value}>{fact.value}</dd>
            </div>
          ))}
        </dl>
      )}
      {hasDetails && (
        <button type="button" className="agent-disclosure approval-card__details-toggle" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
          <Icon name="chevronDown" size={12} style={{ transform: open ? undefined : "rotate(-90deg)" }} />
          {t.details}
        </button>
      )}
      {open && (
        <div className="approval-card__details">
          {request.reason && <div className="approval-card__reason">{shownValue(approvalReason(request.reason, lang))}</div>}
          {request.argsSummary && <ApprovalArgs text={request.argsSummary} lang={lang} />}
        </div>
      )}
    </>
  );
}

export function ApprovalCard({
  request,
  onDecision,
  lang = uiLanguage(),
}: {
  request: ApprovalRequestView;
  onDecision(decision: AgentApprovalChoice, text?: string): void;
  lang?: Lang;
}) {
  const [steering, setSteering] = useState(false);
  const [text, setText] = useState("");
  // A bidi override or zero-width character would show the user another path than the one written.
  const reason = revealHiddenCharacters(request.reason);
  const args = revealHiddenCharacters(request.argsSummary);
  const area = useRef<HTMLTextAreaElement>(null);
  const t = APPROVAL_TEXTS[lang];
  useEffect(() => {
    if (steering) area.current?.focus();
  }, [steering]);
  const sendSteer = () => {
    const value = text.trim();
    if (value) onDecision("steer", value);
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      sendSteer();
    }
  };
  return (
    <div className="agent-card approval-card" data-testid="approval-card">
      <div className="agent-card__head">
        <span className="approval-card__icon">
          <Icon name="shield" size={14} />
        </span>
        <div className="agent-card__title">{t.title}</div>
        <span className="approval-card__pill">{shownLabel(request.risk, lang)}</span>
      </div>
      <ApprovalSummary request={request} lang={lang} />
      {(reason.hidden || args.hidden) && <div className="approval-card__reason approval-card__hidden">{HIDDEN_NOTE[lang]}</div>}
      {steering ? (
        <div className="approval-card__steer">
          <textarea ref={area} rows={3} className="agent-field" placeholder={t.steer} value={text} onChange={(e) => setText(e.target.value)} onKeyDown={onKey} />
          <div className="agent-buttons">
            <button type="button" className="agent-button agent-button--primary" disabled={!text.trim()} onClick={sendSteer}>
              {t.send}
            </button>
            <button
              type="button"
              className="agent-button"
              onClick={() => {
                setText("");
                setSteering(false);
              }}
            >
              {t.cancel}
            </button>
          </div>
        </div>
      ) : (
        <div className="agent-buttons">
          <button type="button" className="agent-button agent-button--primary" onClick={() => onDecision("allow_once")}>
            {t.approve}
          </button>
          <button type="button" className="agent-button agent-button--danger" onClick={() => onDecision("deny")}>
            {t.deny}
          </button>
          <button type="button" className="agent-button" onClick={() => setSteering(true)}>
            {t.other}
          </button>
        </div>
      )}
    </div>
  );
}

export const STEER_NOTICE_MS = 8000;

export function SteeringBox({ onSteer }: { onSteer(text: string): void }) {
  const [text, setText] = useState("");
  const [sentAt, setSentAt] = useState<number | null>(null);
  useEffect(() => {
    if (sentAt === null) return;
    const timer = setTimeout(() => setSentAt(null), STEER_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [sentAt]);
  const send = () => {
    const value = text.trim();
    if (!value) return;
    onSteer(value);
    setText("");
    setSentAt(Date.now());
  };
  return (
    <div className="steering-box">
      <div className="steering-box__row">
        <input
          className="agent-field"
          placeholder="Üzenj a futó feladatnak… (irányítás leállítás nélkül)"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) {
              e.preventDefault();
              send();
            }
          }}
        />
        <button type="button" className="agent-button agent-button--primary" disabled={!text.trim()} onClick={send}>
          Irányítás
        </button>
      </div>
      {sentAt !== null && <div className="steering-box__notice">Elküldve — a következő lépésnél veszi figyelembe.</div>}
    </div>
  );
}
