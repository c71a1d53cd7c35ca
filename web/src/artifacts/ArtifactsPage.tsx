import { useCallback, useEffect, useMemo, useState } from "react";

import { errorText } from "../shell/ipc";
import { Icon } from "../ui/Icon";
import { ArtifactCard } from "./ArtifactCard";
import { ArtifactPanel, type ArtifactPanelState } from "./ArtifactPanel";
import { type ArtifactCardModel, listArtifacts, normalizeArtifactManifest } from "./model";
import "./artifacts.css";

export const ARTIFACT_KIND_FILTERS = [
  { value: "all", label: "All types" },
  { value: "pdf", label: "PDF" },
  { value: "docx", label: "DOCX" },
  { value: "pptx", label: "PPTX" },
  { value: "xlsx", label: "XLSX" },
  { value: "csv", label: "CSV" },
] as const;

export type ArtifactKindFilter = (typeof ARTIFACT_KIND_FILTERS)[number]["value"];

export function filterArtifactCards(cards: ArtifactCardModel[], search: string, kind: ArtifactKindFilter): ArtifactCardModel[] {
  const needle = search.trim().toLowerCase();
  return cards.filter((card) => {
    if (kind !== "all" && card.kind !== kind) return false;
    if (needle === "") return true;
    return [card.displayName, card.fileName, card.kind].join(" ").toLowerCase().includes(needle);
  });
}

export function ArtifactsPage() {
  const [cards, setCards] = useState<ArtifactCardModel[]>([]);
  const [search, setSearch] = useState("");
  const [kind, setKind] = useState<ArtifactKindFilter>("all");
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const [panel, setPanel] = useState<ArtifactPanelState>({ isOpen: false, mode: "preview" });

  const reload = useCallback(async () => {
    setLoading(true);
    setError("");
    try {
      const manifests = await listArtifacts();
      setCards(manifests.map(normalizeArtifactManifest));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  const shown = useMemo(() => filterArtifactCards(cards, search, kind), [cards, search, kind]);
  const onChanged = () => void reload();

  return (
    <div className="av-page">
      <div className="av-page-main">
        <div className="av-page-header">
          <Icon name="fileText" size={18} />
          <span className="av-page-title">Artifacts</span>
          <button type="button" className="btn av-page-refresh" onClick={() => void reload()}>
            <Icon name="refresh" size={14} />
            Refresh
          </button>
        </div>
        <div className="av-page-bar">
          <input
            type="search"
            className="av-page-search"
            placeholder="Search artifacts..."
            value={search}
            onChange={(e) => setSearch(e.currentTarget.value)}
          />
          <select className="av-page-kind" aria-label="Artifact type" value={kind} onChange={(e) => setKind(e.currentTarget.value as ArtifactKindFilter)}>
            {ARTIFACT_KIND_FILTERS.map((f) => (
              <option key={f.value} value={f.value}>
                {f.label}
              </option>
            ))}
          </select>
        </div>
        <div className="av-page-scroll scroll">
          {loading ? <div className="av-page-hint">Loading artifacts...</div> : null}
          {error ? <div className="av-page-error">{error}</div> : null}
          {!loading && !error && shown.length === 0 ? <div className="av-page-hint">No artifacts yet.</div> : null}
          <div className="av-page-grid">
            {shown.map((card) => (
              <ArtifactCard
                key={card.id}
                artifact={card}
                selected={panel.selectedArtifactId === card.id}
                onPreview={(c) => setPanel((p) => ({ ...p, isOpen: true, selectedArtifactId: c.id, mode: "preview" }))}
                onChanged={onChanged}
              />
            ))}
          </div>
        </div>
      </div>
      <ArtifactPanel artifacts={cards} state={panel} onStateChange={setPanel} onChanged={onChanged} />
    </div>
  );
}
