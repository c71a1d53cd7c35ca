import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";

import { ArtifactPanelHeader } from "./ArtifactCard";
import { DocxPreview } from "./DocxPreview";
import type { ArtifactCardModel } from "./model";
import { PdfViewer } from "./PdfViewer";
import { PptxPreview } from "./PptxPreview";
import { PreviewUnavailable } from "./PreviewStates";
import { SheetPreview } from "./SheetPreview";
import "./artifacts.css";

export interface ArtifactPanelState {
  isOpen: boolean;
  mode: "preview";
  selectedArtifactId?: string;
  widthPx?: number;
}

export const PANEL_WIDTH_KEY = "varnok_artifact_preview_width";
export const DEFAULT_PANEL_WIDTH = 760;
export const MIN_PANEL_WIDTH = 520;
// In a small window the panel gives way before the conversation does: the rail's icons (64 px) and 300 px of
// conversation stay.
const NARROW_MIN_WIDTH = `min(${MIN_PANEL_WIDTH}px, calc(100vw - 364px))`;

export function clampPanelWidth(width: number): number {
  if (typeof window === "undefined") return Math.min(DEFAULT_PANEL_WIDTH, Math.max(MIN_PANEL_WIDTH, width));
  const w = window.innerWidth;
  const upper = Math.max(MIN_PANEL_WIDTH, Math.min(Math.floor(w * 0.82), Math.max(MIN_PANEL_WIDTH, w - 360)));
  return Math.max(MIN_PANEL_WIDTH, Math.min(width, upper));
}

export function loadPanelWidth(): number {
  if (typeof window === "undefined") return DEFAULT_PANEL_WIDTH;
  let stored = Number.NaN;
  try {
    const raw = window.localStorage.getItem(PANEL_WIDTH_KEY);
    if (raw !== null && raw.trim() !== "") stored = Number(raw);
  } catch {
    // Storage can be unavailable; the default width serves.
  }
  return clampPanelWidth(Number.isFinite(stored) ? stored : DEFAULT_PANEL_WIDTH);
}

export function savePanelWidth(width: number): void {
  try {
    window.localStorage.setItem(PANEL_WIDTH_KEY, String(Math.round(width)));
  } catch (error) {
    console.warn("Saving the preview width failed:", error);
  }
}

export function ArtifactPreview({ artifact }: { artifact?: ArtifactCardModel }) {
  if (!artifact) return <PreviewUnavailable message="Select an artifact to preview." />;
  if (artifact.verification.exists === false) return <PreviewUnavailable message="File missing. Regenerate the artifact or remove it from the conversation." />;
  if (artifact.status === "failed" || artifact.status === "blocked") {
    const errors = artifact.verification.errors;
    return <PreviewUnavailable message={errors.length > 0 ? errors.join(", ") : `Artifact ${artifact.status}.`} />;
  }
  switch (artifact.kind) {
    case "pdf":
      return <PdfViewer artifact={artifact} />;
    case "docx":
      return <DocxPreview artifact={artifact} />;
    case "pptx":
      return <PptxPreview artifact={artifact} />;
    case "xlsx":
    case "csv":
      return <SheetPreview artifact={artifact} />;
    default:
      return <PreviewUnavailable message="Preview unavailable, but the file was created. Use Open or Save copy." />;
  }
}

export interface ArtifactPanelProps {
  artifacts: ArtifactCardModel[];
  state: ArtifactPanelState;
  onStateChange: (state: ArtifactPanelState) => void;
  onChanged?: () => void;
}

export function ArtifactPanel({ artifacts, state, onStateChange, onChanged }: ArtifactPanelProps) {
  const [ownWidth, setOwnWidth] = useState(loadPanelWidth);
  const drag = useRef<{ x: number; width: number; cursor: string; select: string } | null>(null);
  const latest = useRef({ state, onStateChange, ownWidth });
  latest.current = { state, onStateChange, ownWidth };

  useEffect(() => {
    const { state: s, onStateChange: report } = latest.current;
    if (!s.isOpen || s.widthPx !== undefined) return;
    const width = loadPanelWidth();
    setOwnWidth(width);
    report({ ...s, widthPx: width });
  }, [state.isOpen]);

  useEffect(() => {
    if (!state.isOpen) return;
    const onResize = () => {
      const { state: s, onStateChange: report, ownWidth: own } = latest.current;
      const width = clampPanelWidth(s.widthPx ?? own);
      setOwnWidth(width);
      if (width !== s.widthPx) report({ ...s, widthPx: width });
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [state.isOpen]);

  if (!state.isOpen) return null;

  const width = clampPanelWidth(state.widthPx ?? ownWidth);
  const shown = artifacts.find((a) => a.id === state.selectedArtifactId) ?? artifacts[0];

  const setWidth = (w: number) => {
    const clamped = clampPanelWidth(w);
    setOwnWidth(clamped);
    savePanelWidth(clamped);
    const s = latest.current.state;
    latest.current.onStateChange({ ...s, widthPx: clamped });
  };

  const endDrag = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    document.body.style.cursor = d.cursor;
    document.body.style.userSelect = d.select;
  };

  return (
    <aside className="av-panel" style={{ width, minWidth: NARROW_MIN_WIDTH, maxWidth: "82vw" }} aria-label="Artifact preview">
      <div
        className="av-panel-resize"
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize preview panel"
        title="Drag to resize preview. Double-click to reset."
        onPointerDown={(e) => {
          // The layout may have shrunk the panel below its set width; a drag starts from what is shown.
          const shownWidth = e.currentTarget.parentElement?.getBoundingClientRect().width ?? 0;
          const start = shownWidth > 0 ? Math.min(width, Math.round(shownWidth)) : width;
          drag.current = { x: e.clientX, width: start, cursor: document.body.style.cursor, select: document.body.style.userSelect };
          e.currentTarget.setPointerCapture?.(e.pointerId);
          document.body.style.cursor = "col-resize";
          document.body.style.userSelect = "none";
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (d) setWidth(d.width + (d.x - e.clientX));
        }}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onDoubleClick={() => setWidth(DEFAULT_PANEL_WIDTH)}
      >
        <span className="av-panel-grip" />
      </div>
      <ArtifactPanelHeader
        artifact={shown}
        artifacts={artifacts}
        onArtifactSelect={(id) => onStateChange({ ...state, selectedArtifactId: id })}
        onClose={() => onStateChange({ ...state, isOpen: false })}
        onChanged={onChanged}
      />
      <div className="av-panel-body">
        <ArtifactPreview artifact={shown} />
      </div>
    </aside>
  );
}
