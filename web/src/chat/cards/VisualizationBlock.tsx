import { useEffect, useMemo, useRef, useState } from "react";

import { copyTextToClipboard } from "../open-url";
import { sanitizeVisualizationHtml } from "../../text/visualization-html";
import { visualizationDocument, visualizationHeight } from "./format";
import "./cards.css";

export const VISUALIZATION_FILE_NAME = "varnok-visualization.html";

export function VisualizationBlock({ html, title, height }: { html: string; title?: string; height?: number }) {
  const shownTitle = title?.trim() || "Visualization";
  const fragment = sanitizeVisualizationHtml(html);
  const doc = useMemo(() => visualizationDocument(fragment), [fragment]);
  const clamped = visualizationHeight(height);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = () =>
    void copyTextToClipboard(fragment, () => {
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 2000);
    });

  const download = () => {
    const url = URL.createObjectURL(new Blob([doc], { type: "text/html" }));
    const link = document.createElement("a");
    link.href = url;
    link.download = VISUALIZATION_FILE_NAME;
    document.body.appendChild(link);
    link.click();
    link.remove();
    URL.revokeObjectURL(url);
  };

  return (
    <figure className="visualization-block" data-testid="visualization-block">
      <div className="visualization-block-header">
        <span className="visualization-block-dot" aria-hidden="true" />
        <span className="visualization-block-title">{shownTitle}</span>
        <span className="visualization-block-actions">
          <button type="button" className="card-button" onClick={copy}>
            {copied ? "Copied" : "Copy HTML"}
          </button>
          <button type="button" className="card-button" onClick={download}>
            Download
          </button>
        </span>
      </div>
      <iframe
        className="visualization-block-frame"
        sandbox=""
        srcDoc={doc}
        title={`Varnok visualization - ${shownTitle}`}
        style={clamped !== undefined ? { height: clamped } : undefined}
      />
    </figure>
  );
}
