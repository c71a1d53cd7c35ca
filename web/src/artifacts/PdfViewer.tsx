import { useCallback, useEffect, useRef, useState } from "react";

import { errorText } from "../shell/ipc";
import { Icon } from "../ui/Icon";
import { type ArtifactCardModel, loadArtifactFileUrl, openArtifact } from "./model";
import { isRenderCancelled, openPdfDocument, type PdfDocumentHandle, type PdfLoading, type PdfRenderTask } from "./pdf";
import { PreviewLoading, PreviewUnavailable } from "./PreviewStates";
import "./artifacts.css";

export const MIN_ZOOM = 50;
export const MAX_ZOOM = 220;
export const ZOOM_STEP = 10;
const PIXEL_RATIO_CAP = 2.5;
const FIT_PADDING = 56;
const FIT_FLOOR = 260;
const FIT_SCALE_MIN = 0.3;
const FIT_SCALE_MAX = 2.2;
const THUMBNAIL_WIDTH = 92;
const DEFAULT_PAGE_SIZE = { width: 612, height: 792 };
const SCROLL_OFFSET = 18;

export interface PageSize {
  width: number;
  height: number;
}

export function clampZoom(percent: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, percent));
}

export function pageCountLabel(n: number): string {
  return `${n} ${n === 1 ? "page" : "pages"}`;
}

export function fittedScale(listWidth: number, baseWidth: number): number {
  const scale = Math.max(FIT_FLOOR, listWidth - FIT_PADDING) / baseWidth;
  return Math.min(FIT_SCALE_MAX, Math.max(FIT_SCALE_MIN, scale));
}

export interface PdfPageProps {
  document: PdfDocumentHandle;
  pageNumber: number;
  scale: number;
  baseSize: PageSize;
  scrollRoot: Element | null;
  active?: boolean;
  thumbnail?: boolean;
  onVisible?: (page: number) => void;
  registerElement?: (page: number, element: HTMLElement | null) => void;
}

export function PdfPage({ document, pageNumber, scale, baseSize, scrollRoot, active = false, thumbnail = false, onVisible, registerElement }: PdfPageProps) {
  const [visible, setVisible] = useState(!thumbnail && pageNumber <= 2);
  const [rendered, setRendered] = useState(false);
  const boxRef = useRef<HTMLDivElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const onVisibleRef = useRef(onVisible);
  onVisibleRef.current = onVisible;

  useEffect(() => {
    if (thumbnail || !registerElement) return;
    registerElement(pageNumber, boxRef.current);
    return () => registerElement(pageNumber, null);
  }, [pageNumber, registerElement, thumbnail]);

  useEffect(() => {
    const box = boxRef.current;
    if (!box || typeof IntersectionObserver === "undefined") return;
    const margin = thumbnail ? 140 : 420;
    const thresholds = [0.05, 0.32, 0.62];
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) setVisible(true);
      },
      { root: scrollRoot, rootMargin: `${margin}px 0px ${margin}px 0px`, threshold: thresholds },
    );
    observer.observe(box);
    // The drawing margin would make pages below the view count as seen; the current page is judged
    // by what is actually in view.
    const current = thumbnail
      ? undefined
      : new IntersectionObserver(
          (entries) => {
            if (entries.some((entry) => entry.isIntersecting && entry.intersectionRatio > 0.32)) onVisibleRef.current?.(pageNumber);
          },
          { root: scrollRoot, threshold: thresholds },
        );
    current?.observe(box);
    return () => {
      observer.disconnect();
      current?.disconnect();
    };
  }, [scrollRoot, thumbnail, pageNumber]);

  useEffect(() => {
    if (!visible) return;
    let cancelled = false;
    let task: PdfRenderTask | undefined;
    void (async () => {
      try {
        const page = await document.getPage(pageNumber);
        if (cancelled) {
          page.cleanup();
          return;
        }
        const viewport = page.getViewport({ scale });
        const canvas = canvasRef.current;
        const ratio = Math.min((typeof window !== "undefined" && window.devicePixelRatio) || 1, PIXEL_RATIO_CAP);
        const context = canvas?.getContext("2d", { alpha: false });
        if (!canvas || !context) {
          page.cleanup();
          return;
        }
        canvas.width = Math.floor(viewport.width * ratio);
        canvas.height = Math.floor(viewport.height * ratio);
        canvas.style.width = `${viewport.width}px`;
        canvas.style.height = `${viewport.height}px`;
        context.scale(ratio, ratio);
        task = page.render({ canvasContext: context, viewport });
        try {
          await task.promise;
        } finally {
          page.cleanup();
        }
        if (!cancelled) setRendered(true);
      } catch (error) {
        if (!cancelled && !isRenderCancelled(error)) console.warn("PDF page render failed:", error);
      }
    })();
    return () => {
      cancelled = true;
      task?.cancel();
    };
  }, [document, pageNumber, scale, visible]);

  const width = Math.max(1, baseSize.width * scale);
  const height = Math.max(1, baseSize.height * scale);
  const className = ["av-pdf-page", thumbnail ? "av-pdf-page--thumb" : "", active && !thumbnail ? "av-pdf-page--active" : "", rendered ? "av-pdf-page--rendered" : ""]
    .filter(Boolean)
    .join(" ");
  return (
    <div ref={boxRef} className={className} data-page={pageNumber} data-rendered={rendered ? "true" : "false"} style={{ width, minHeight: height }}>
      {!rendered ? <span className="av-pdf-page-number">{pageNumber}</span> : null}
      <canvas ref={canvasRef} aria-label={thumbnail ? undefined : `Page ${pageNumber}`} />
    </div>
  );
}

export function PdfViewer({ artifact }: { artifact: ArtifactCardModel }) {
  const [url, setUrl] = useState<string>();
  const [doc, setDoc] = useState<PdfDocumentHandle>();
  const [baseSize, setBaseSize] = useState<PageSize>(DEFAULT_PAGE_SIZE);
  const [error, setError] = useState<string>();
  const [manualZoom, setManualZoom] = useState(100);
  const [fitMode, setFitMode] = useState(true);
  const [listWidth, setListWidth] = useState(0);
  const [currentPage, setCurrentPage] = useState(1);
  const [listEl, setListEl] = useState<HTMLDivElement | null>(null);
  const [thumbEl, setThumbEl] = useState<HTMLDivElement | null>(null);
  const pageElements = useRef(new Map<number, HTMLElement>());
  const artifactRef = useRef(artifact);
  artifactRef.current = artifact;

  useEffect(() => {
    setUrl(undefined);
    setDoc(undefined);
    setError(undefined);
    setCurrentPage(1);
    setFitMode(true);
    let stale = false;
    let objectUrl: string | undefined;
    let loading: PdfLoading | undefined;
    let opened: PdfDocumentHandle | undefined;
    void (async () => {
      try {
        const fileUrl = await loadArtifactFileUrl(artifactRef.current);
        if (stale) {
          URL.revokeObjectURL(fileUrl);
          return;
        }
        objectUrl = fileUrl;
        setUrl(fileUrl);
        loading = openPdfDocument(fileUrl);
        const document = await loading.promise;
        if (stale) {
          void document.destroy();
          return;
        }
        opened = document;
        const first = await document.getPage(1);
        const viewport = first.getViewport({ scale: 1 });
        first.cleanup();
        if (stale) return;
        setBaseSize({ width: viewport.width, height: viewport.height });
        setDoc(document);
      } catch (e) {
        if (!stale) setError(errorText(e));
      }
    })();
    return () => {
      stale = true;
      if (opened) void opened.destroy();
      else void loading?.destroy();
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [artifact.artifactId, artifact.fileId]);

  useEffect(() => {
    if (!listEl || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      for (const entry of entries) setListWidth(entry.contentRect.width);
    });
    observer.observe(listEl);
    return () => observer.disconnect();
  }, [listEl]);

  const registerElement = useCallback((page: number, element: HTMLElement | null) => {
    if (element) pageElements.current.set(page, element);
    else pageElements.current.delete(page);
  }, []);

  const pageCount = doc?.numPages ?? artifact.pageCount ?? 0;
  const scale = fitMode ? fittedScale(listWidth, baseSize.width) : manualZoom / 100;
  const percent = Math.round(scale * 100);

  const setZoom = (z: number) => {
    setFitMode(false);
    setManualZoom(clampZoom(z));
  };

  const goToPage = (n: number) => {
    const element = pageElements.current.get(n);
    if (!element || !listEl) return;
    setCurrentPage(n);
    listEl.scrollTo({ top: element.offsetTop - SCROLL_OFFSET, behavior: "smooth" });
  };

  if (error) return <PreviewUnavailable message={error} actionLabel="Open externally" onAction={() => void openArtifact(artifact).catch((e) => console.warn("Artifact action failed:", e))} />;
  if (!url || !doc) return <PreviewLoading label="Preparing document preview..." />;

  const pages = Array.from({ length: pageCount }, (_, i) => i + 1);
  const scaleKey = scale.toFixed(3);
  return (
    <div className="av-pdf">
      <div className="av-pdf-thumbs">
        <div className="av-pdf-thumbs-header">Pages</div>
        <div className="av-pdf-thumbs-strip scroll" ref={setThumbEl}>
          {pages.map((n) => (
            <button
              key={n}
              type="button"
              className={`av-pdf-thumb${n === currentPage ? " av-pdf-thumb--current" : ""}`}
              title={`Go to page ${n}`}
              onClick={() => goToPage(n)}
            >
              <PdfPage document={doc} pageNumber={n} scale={THUMBNAIL_WIDTH / baseSize.width} baseSize={baseSize} scrollRoot={thumbEl} thumbnail />
              <span className="av-pdf-thumb-number">{n}</span>
            </button>
          ))}
        </div>
      </div>
      <div className="av-pdf-area">
        <div className="av-pdf-toolbar">
          <button type="button" className="av-pdf-tool" title="Previous page" onClick={() => goToPage(Math.max(1, currentPage - 1))}>
            <Icon name="arrowUp" size={14} />
          </button>
          <span className="av-pdf-pageinfo">
            {currentPage} / {pageCount}
          </span>
          <button type="button" className="av-pdf-tool" title="Next page" onClick={() => goToPage(Math.min(pageCount, currentPage + 1))}>
            <Icon name="arrowDown" size={14} />
          </button>
          <span className="av-pdf-sep" />
          <button type="button" className="av-pdf-tool" title="Zoom out" onClick={() => setZoom(manualZoom - ZOOM_STEP)}>
            <Icon name="minus" size={14} />
          </button>
          <span className="av-pdf-percent">{percent}%</span>
          <button type="button" className="av-pdf-tool" title="Zoom in" onClick={() => setZoom(manualZoom + ZOOM_STEP)}>
            <Icon name="plus" size={14} />
          </button>
          <input
            type="range"
            className="av-pdf-slider"
            aria-label="PDF zoom"
            min={MIN_ZOOM}
            max={MAX_ZOOM}
            step={ZOOM_STEP}
            value={fitMode ? clampZoom(percent) : manualZoom}
            onChange={(e) => setZoom(Number(e.currentTarget.value))}
          />
          <button type="button" className={`av-pdf-tool av-pdf-text${fitMode ? " av-pdf-tool--on" : ""}`} title="Fit document to width" onClick={() => setFitMode(true)}>
            Fit
          </button>
          <button type="button" className="av-pdf-tool av-pdf-text" title="Reset zoom to 100%" onClick={() => setZoom(100)}>
            100%
          </button>
        </div>
        <div className="av-pdf-list scroll" ref={setListEl}>
          {pages.map((n) => (
            <PdfPage
              key={`${n}@${scaleKey}`}
              document={doc}
              pageNumber={n}
              scale={scale}
              baseSize={baseSize}
              scrollRoot={listEl}
              active={n === currentPage}
              onVisible={setCurrentPage}
              registerElement={registerElement}
            />
          ))}
        </div>
        <div className="av-pdf-count">{pageCountLabel(pageCount)}</div>
      </div>
    </div>
  );
}
