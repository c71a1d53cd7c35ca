import { type ReactNode, useEffect, useState } from "react";

import { errorText } from "../shell/ipc";
import { Icon } from "../ui/Icon";
import {
  artifactCountLabel,
  artifactKindColor,
  type ArtifactCardModel,
  copyArtifactPath,
  formatCreatedAt,
  formatFileSize,
  kindTint,
  loadArtifactPreviewUrl,
  openArtifact,
  saveArtifactCopy,
  showArtifactInFolder,
} from "./model";
import { artifactClaims, type ArtifactRunCheck, type RunEnd } from "./run-check";
import "./artifacts.css";

export type ArtifactBadgeTone = "ok" | "warn" | "neutral";

export function ArtifactBadge({ tone, children }: { tone: ArtifactBadgeTone; children: ReactNode }) {
  return <span className={`av-badge av-badge--${tone}`}>{children}</span>;
}

export function isArtifactBroken(card: ArtifactCardModel): boolean {
  return card.status === "failed" || card.verification.exists === false;
}

export function artifactMetaLine(card: ArtifactCardModel): string {
  return [card.kind.toUpperCase(), artifactCountLabel(card), formatFileSize(card.sizeBytes), formatCreatedAt(card.createdAt)].filter((part) => part !== "").join(" · ");
}

/** An artifact's name in a list; one that shares its name with another also says when it was made, else its file. */
export function artifactOptionLabel(card: ArtifactCardModel, all: readonly ArtifactCardModel[]): string {
  const name = card.displayName || card.fileName;
  const twins = all.filter((other) => (other.displayName || other.fileName) === name);
  if (twins.length < 2) return name;
  const when = formatCreatedAt(card.createdAt);
  const sameTime = twins.filter((other) => formatCreatedAt(other.createdAt) === when).length > 1;
  return [name, when, sameTime || !when ? card.fileName : ""].filter((part) => part !== "").join(" · ");
}

/** The details' verification line: the failed check's reason, the render's errors, or whether it was checked. */
function verificationLine(card: ArtifactCardModel, check: ArtifactRunCheck | undefined, note: string | undefined): string {
  if (check?.state === "failed") return `check failed: ${check.error ?? ""}`.trim();
  if (card.verification.errors.length > 0) return card.verification.errors.join(", ");
  if (note === "not verified") return "not checked after the last change";
  return "ok";
}

type ActionKey = "open" | "save" | "show";

export interface ArtifactCardProps {
  artifact: ArtifactCardModel;
  selected: boolean;
  onPreview?: (card: ArtifactCardModel) => void;
  onChanged?: () => void;
  /** The last check of the card's own run, and how that run ended; without them the render's own check counts. */
  check?: ArtifactRunCheck;
  runEnd?: RunEnd;
}

export function ArtifactCard({ artifact, selected, onPreview, onChanged, check, runEnd }: ArtifactCardProps) {
  const [previewUrl, setPreviewUrl] = useState<string>();
  const [showDetails, setShowDetails] = useState(false);
  const [busy, setBusy] = useState<ActionKey>();
  const [message, setMessage] = useState("");

  useEffect(() => {
    setPreviewUrl(undefined);
    let stale = false;
    let url: string | undefined;
    void loadArtifactPreviewUrl(artifact).then((u) => {
      if (stale) {
        if (u) URL.revokeObjectURL(u);
        return;
      }
      url = u;
      setPreviewUrl(u);
    });
    return () => {
      stale = true;
      if (url) URL.revokeObjectURL(url);
    };
  }, [artifact.artifactId, artifact.previewFileId]);

  const run = async (key: ActionKey, action: (card: ArtifactCardModel) => Promise<unknown>) => {
    setBusy(key);
    setMessage("");
    try {
      const answer = await action(artifact);
      // Only a cancelled save dialog answers nothing.
      if (answer === undefined) return;
      if (typeof answer === "string" && answer !== "") setMessage(answer);
      onChanged?.();
    } catch (error) {
      setMessage(errorText(error));
    } finally {
      setBusy(undefined);
    }
  };

  const color = artifactKindColor(artifact.kind);
  const broken = isArtifactBroken(artifact);
  const claims = artifactClaims(artifact, check, runEnd);
  const hasCount = artifact.pageCount !== undefined || artifact.slideCount !== undefined;
  const kindCaps = artifact.kind.toUpperCase();
  const messageDanger = message.startsWith("blocked") || message.includes("failed");

  return (
    <div className={`av-card${selected ? " av-card--selected" : ""}`} data-artifact-id={artifact.artifactId}>
      <div className="av-card-top">
        <button type="button" className="av-card-thumb" title="Open preview" onClick={() => onPreview?.(artifact)}>
          {previewUrl ? <img src={previewUrl} alt="" /> : <Icon name="fileText" size={28} style={{ color }} />}
        </button>
        <div className="av-card-head">
          <div className="av-card-title-row">
            <span className="av-kind-tile" style={{ color, background: kindTint(color, "22") }}>
              <Icon name="fileText" size={15} />
            </span>
            <div className="av-card-names">
              <div className="av-card-name" title={artifact.displayName}>
                {artifact.displayName}
              </div>
              <div className="av-card-file" title={artifact.fileName}>
                {artifact.fileName}
              </div>
            </div>
            <span className="av-kind-pill" style={{ color, borderColor: kindTint(color, "55") }}>
              {kindCaps}
            </span>
          </div>
          <div className="av-card-meta">{artifactMetaLine(artifact)}</div>
          <div className="av-card-badges">
            {claims.trusted && artifact.verification.exists ? <ArtifactBadge tone="ok">exists</ArtifactBadge> : null}
            {claims.trusted && artifact.verification.readable ? <ArtifactBadge tone="ok">readable</ArtifactBadge> : null}
            {claims.verified ? <ArtifactBadge tone="ok">verified</ArtifactBadge> : null}
            {claims.note ? <ArtifactBadge tone="warn">{claims.note}</ArtifactBadge> : null}
            {hasCount ? <ArtifactBadge tone="neutral">{artifactCountLabel(artifact)}</ArtifactBadge> : null}
            {artifact.status !== "ready" ? <ArtifactBadge tone="warn">{artifact.status}</ArtifactBadge> : null}
          </div>
        </div>
      </div>
      <div className="av-card-actions">
        <button type="button" className="btn btn-primary" onClick={() => onPreview?.(artifact)}>
          <Icon name="eye" size={14} />
          Preview
        </button>
        <button type="button" className="btn" disabled={broken || busy === "open"} onClick={() => void run("open", openArtifact)}>
          <Icon name="externalLink" size={14} />
          Open
        </button>
        <button type="button" className="btn" disabled={broken || busy === "save"} onClick={() => void run("save", saveArtifactCopy)}>
          <Icon name="upload" size={14} />
          Save copy
        </button>
        <button type="button" className="btn" disabled={broken || busy === "show"} onClick={() => void run("show", showArtifactInFolder)}>
          <Icon name="folder" size={14} />
          Show
        </button>
        <button type="button" className="btn" aria-expanded={showDetails} onClick={() => setShowDetails((v) => !v)}>
          <Icon name="more" size={14} />
          Details
        </button>
      </div>
      {showDetails ? (
        <div className="av-card-details">
          <div>
            <span className="av-detail-label">Artifact ID:</span> {artifact.artifactId}
          </div>
          <div>
            <span className="av-detail-label">Created:</span> {formatCreatedAt(artifact.createdAt)}
          </div>
          {artifact.localPath ? (
            <div className="av-break">
              <span className="av-detail-label">Path:</span> {artifact.localPath}
            </div>
          ) : null}
          <div>
            <span className="av-detail-label">Verification:</span> {verificationLine(artifact, check, claims.note)}
          </div>
          <button type="button" className="btn-ghost" onClick={() => void copyArtifactPath(artifact)}>
            <Icon name="copy" size={12} />
            Copy path
          </button>
        </div>
      ) : null}
      {message ? <div className={`av-card-message av-break${messageDanger ? " av-card-message--danger" : ""}`}>{message}</div> : null}
    </div>
  );
}

export interface ArtifactPanelHeaderProps {
  artifact?: ArtifactCardModel;
  artifacts: ArtifactCardModel[];
  onArtifactSelect?: (id: string) => void;
  onClose: () => void;
  onChanged?: () => void;
}

export function ArtifactPanelHeader({ artifact, artifacts, onArtifactSelect, onClose, onChanged }: ArtifactPanelHeaderProps) {
  const color = artifactKindColor(artifact?.kind ?? "");
  const run = async (action: (card: ArtifactCardModel) => Promise<unknown>) => {
    if (!artifact) return;
    try {
      if ((await action(artifact)) !== undefined) onChanged?.();
    } catch (error) {
      console.warn("Artifact action failed:", error);
    }
  };
  return (
    <div className="av-panel-header">
      <span className="av-panel-tile" style={{ color, background: kindTint(color, "1f"), borderColor: kindTint(color, "33") }}>
        <Icon name="fileText" size={18} />
      </span>
      <div className="av-panel-titles">
        {artifacts.length > 1 && artifact ? (
          <select
            className="av-panel-select"
            aria-label="Artifact"
            value={artifact.id}
            title={artifact.fileName}
            onChange={(e) => onArtifactSelect?.(e.currentTarget.value)}
          >
            {artifacts.map((card) => (
              <option key={card.id} value={card.id}>
                {artifactOptionLabel(card, artifacts)}
              </option>
            ))}
          </select>
        ) : (
          <div className="av-panel-title">{artifact?.displayName || "Artifact preview"}</div>
        )}
        <div className="av-panel-subtitle">
          {artifact ? `${artifact.kind.toUpperCase()} - ${artifactCountLabel(artifact)} - ${artifact.fileName}` : "Preview"}
        </div>
      </div>
      <div className="av-panel-actions">
        {artifact ? (
          <>
            <button type="button" className="btn" title="Open in the default app" onClick={() => void run(openArtifact)}>
              <Icon name="externalLink" size={14} />
              Open
            </button>
            <button type="button" className="msg-action-btn" title="Save a copy" aria-label="Save a copy" onClick={() => void run(saveArtifactCopy)}>
              <Icon name="upload" size={15} />
            </button>
            <button type="button" className="msg-action-btn" title="Show in folder" aria-label="Show in folder" onClick={() => void run(showArtifactInFolder)}>
              <Icon name="folder" size={15} />
            </button>
          </>
        ) : null}
        <button type="button" className="msg-action-btn" title="Close preview" aria-label="Close preview" onClick={onClose}>
          <Icon name="x" size={15} />
        </button>
      </div>
    </div>
  );
}
