import { useEffect, useRef, useState } from "react";

import { type ArtifactCardModel, loadArtifactPreviewUrl, loadArtifactSourceModel, loadArtifactText } from "./model";
import { PreviewLoading } from "./PreviewStates";
import { asSlideDeck, type PresentationDeckModel, renderSlideHtml, resolveDeckTheme, slideTypeLabel } from "./slides";
import "./artifacts.css";

/** Slide markup comes only from renderSlideHtml, which escapes every model text and admits hex colours only. */
export function ScaledSlide({ html, background }: { html: string; background: string }) {
  const boxRef = useRef<HTMLDivElement | null>(null);
  const [factor, setFactor] = useState<number>();
  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const update = () => {
      const width = box.getBoundingClientRect().width;
      if (width > 0) setFactor(width / 1280);
    };
    update();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(update);
    observer.observe(box);
    return () => observer.disconnect();
  }, []);
  return (
    <div ref={boxRef} className="av-slide-box" style={{ background }}>
      <div
        className="av-slide-layer"
        style={{ transform: `scale(${factor ?? 1})`, visibility: factor === undefined ? "hidden" : "visible" }}
        dangerouslySetInnerHTML={{ __html: html }}
      />
    </div>
  );
}

export function PptxImagePreview({ artifact }: { artifact: ArtifactCardModel }) {
  const [image, setImage] = useState<string>();
  const [text, setText] = useState<string>();
  const [done, setDone] = useState(false);
  const artifactRef = useRef(artifact);
  artifactRef.current = artifact;

  useEffect(() => {
    setImage(undefined);
    setText(undefined);
    setDone(false);
    let stale = false;
    let url: string | undefined;
    void (async () => {
      const card = artifactRef.current;
      const [preview, extracted] = await Promise.all([loadArtifactPreviewUrl(card), loadArtifactText(card).catch(() => undefined)]);
      if (stale) {
        if (preview) URL.revokeObjectURL(preview);
        return;
      }
      url = preview;
      setImage(preview);
      setText(extracted);
      setDone(true);
    })();
    return () => {
      stale = true;
      if (url) URL.revokeObjectURL(url);
    };
  }, [artifact.artifactId]);

  // Both loads settle even when they fail; without the flag a deck with neither would spin for ever.
  if (!done && !image && !text) return <PreviewLoading label="Preparing presentation preview..." />;
  const count = artifact.slideCount ?? 0;
  return (
    <div className="av-pptx-fallback scroll">
      <div className="av-pptx-fallback-note">
        {count} slide(s) · Open in PowerPoint/LibreOffice for full fidelity.
      </div>
      {image ? <img className="av-pptx-fallback-image" src={image} alt="" /> : null}
      {text ? <pre className="av-pptx-fallback-text">{text}</pre> : null}
    </div>
  );
}

type DeckState = { phase: "loading" } | { phase: "fallback" } | { phase: "ready"; deck: PresentationDeckModel };

export function PptxPreview({ artifact }: { artifact: ArtifactCardModel }) {
  const [state, setState] = useState<DeckState>({ phase: "loading" });
  useEffect(() => {
    setState({ phase: "loading" });
    let stale = false;
    loadArtifactSourceModel(artifact.artifactId).then(
      (model) => {
        if (stale) return;
        const deck = asSlideDeck(model);
        setState(deck ? { phase: "ready", deck } : { phase: "fallback" });
      },
      () => {
        if (!stale) setState({ phase: "fallback" });
      },
    );
    return () => {
      stale = true;
    };
  }, [artifact.artifactId]);

  if (state.phase === "loading") return <PreviewLoading label="Building slide preview..." />;
  if (state.phase === "fallback") return <PptxImagePreview artifact={artifact} />;

  const { deck } = state;
  const theme = resolveDeckTheme(deck);
  const deckTitle = (typeof deck.title === "string" && deck.title) || artifact.title || "Presentation";
  const total = deck.slides.length;
  return (
    <div className="av-pptx scroll" style={{ background: theme.dark ? "#06080c" : "#e9eaee" }}>
      <div className="av-pptx-header" style={{ borderBottomColor: theme.border, color: theme.text }}>
        <span className="av-pptx-title">{deckTitle}</span>
        <span className="av-pptx-meta">
          {total} {total === 1 ? "slide" : "slides"} · {theme.name}
        </span>
      </div>
      <div className="av-pptx-column">
        {deck.slides.map((slide, index) => (
          <div key={index} className="av-pptx-slide">
            <div className="av-pptx-slide-label" style={{ color: theme.mutedText }}>
              <span>{slideTypeLabel(slide.type).toUpperCase()}</span>
              <span>
                {index + 1} / {total}
              </span>
            </div>
            <div className="av-pptx-frame">
              <ScaledSlide html={renderSlideHtml(slide, theme, { index, total, deckTitle })} background={theme.background} />
            </div>
          </div>
        ))}
        <div className="av-pptx-note" style={{ color: theme.mutedText }}>
          Open in PowerPoint / LibreOffice for full-fidelity editing.
        </div>
      </div>
    </div>
  );
}
