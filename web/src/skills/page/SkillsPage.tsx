/** The skills page: the library as a filtered grid of cards, the detail dialog and the wizard. */
import { useState } from "react";
import { Badge } from "./Badge";
import { RISK_CLASSES } from "../../agent/core/registry";
import { EmptyState, ErrorBox, PageBody, PageHeader, SearchBox, cardStyle, inputStyle, primaryButtonStyle, useAsyncItems } from "../../frame/PageKit";
import { Icon } from "../../ui/Icon";
import { describeError } from "../../ui/plain-text";
import { listSkillLibrary, setLibrarySkillEnabled, type SkillLibraryItem } from "../library";
import { SkillDetailDialog } from "./SkillDetailDialog";
import { RISK_LABELS, SkillWizard } from "./SkillWizard";
import {
  CATEGORY_CHIPS,
  CONNECTION_OPTIONS,
  INITIAL_FILTERS,
  SOURCE_OPTIONS,
  VIEW_CHIPS,
  riskColor,
  sourceLabel,
  viewCounts,
  visibleSkills,
  type SkillFilters,
} from "./filters";
import "./skills.css";

export interface SkillsPageProps {
  userId: string | null;
  workspaceId: string | null;
  /** Opens another route of the application (the chat, the automations). */
  navigate?: (route: "chat" | "automations") => void;
}

function sourceColor(source: string): string {
  if (source === "built_in") return "var(--accent)";
  if (source === "suggested") return "var(--warning)";
  return "var(--success)";
}

function SkillCard({ item, onOpen, onToggle }: { item: SkillLibraryItem; onOpen: () => void; onToggle: (on: boolean) => void }) {
  return (
    <div
      className="skill-card"
      role="button"
      tabIndex={0}
      aria-label={item.name}
      style={cardStyle}
      onClick={onOpen}
      onKeyDown={(e) => {
        if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
          e.preventDefault();
          onOpen();
        }
      }}
    >
      <div className="skill-card-head">
        <strong className="skill-card-name">{item.name}</strong>
        <label className="skill-switch" onClick={(e) => e.stopPropagation()}>
          <input type="checkbox" checked={item.enabled} onChange={(e) => onToggle(e.target.checked)} aria-label={`${item.name} switch`} />
          {item.enabled ? "On" : "Off"}
        </label>
      </div>
      <p className="skill-card-desc">{item.description}</p>
      <div className="skill-badges">
        <Badge text={sourceLabel(item.source)} color={sourceColor(item.source)} />
        {item.kind === "app_profile" && <Badge text="App profile" />}
        {item.learning?.autoLearned && <Badge text="Auto-learned" />}
        <Badge text={RISK_LABELS[item.riskLevel] ?? item.riskLevel} color={riskColor(item.riskLevel)} />
        {item.categories.slice(0, 3).map((c) => (
          <Badge key={c} text={c} />
        ))}
        {item.loadError && <Badge text={`Not loadable: ${item.loadError}`} color="var(--danger)" />}
      </div>
      <div className="skill-badges">
        {item.requiredConnections.length > 0 ? item.requiredConnections.map((c) => <Badge key={c} text={c} color="var(--accent)" />) : <Badge text="No required connection" />}
      </div>
      <div className="skill-card-foot">
        {item.learning ? `${item.learning.originTaskRunIds.length} source task(s) - used ${item.learning.usageCount}` : "Open"}
      </div>
    </div>
  );
}

export function SkillsPage({ userId, workspaceId, navigate }: SkillsPageProps) {
  const library = useAsyncItems(() => (userId ? listSkillLibrary({ userId, workspaceId, includeSuggested: true }) : Promise.resolve([])), [userId, workspaceId]);
  const [filters, setFilters] = useState<SkillFilters>(INITIAL_FILTERS);
  const [open, setOpen] = useState<SkillLibraryItem | null>(null);
  const [wizard, setWizard] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const set = (patch: Partial<SkillFilters>) => setFilters((f) => ({ ...f, ...patch }));
  const counts = viewCounts(library.items);
  const shown = visibleSkills(library.items, filters);
  const owner = { userId: userId ?? "", workspaceId };

  const toggle = async (item: SkillLibraryItem, on: boolean) => {
    setActionError(null);
    try {
      if (!(await setLibrarySkillEnabled(item, on, owner))) setActionError(`skill_not_found:${item.id}`);
    } catch (error) {
      setActionError(describeError(error).sentence);
    }
    library.reload();
  };

  return (
    <div className="app-page">
      <PageHeader title="Skills" subtitle="Teach Varnok reusable ways to work." />
      <PageBody>
        <div className="skills-top">
          <SearchBox value={filters.search} onChange={(search) => set({ search })} placeholder="Search skills..." />
          <button type="button" style={primaryButtonStyle} onClick={() => setWizard(true)}>
            <Icon name="plus" size={14} /> New skill
          </button>
        </div>
        <div className="skill-chips" role="group" aria-label="Views">
          {VIEW_CHIPS.map((chip) => (
            <button key={chip.id} type="button" className={filters.view === chip.id ? "skill-chip on" : "skill-chip"} aria-pressed={filters.view === chip.id} onClick={() => set({ view: chip.id })}>
              {chip.label} ({counts[chip.id]})
            </button>
          ))}
        </div>
        <div className="skill-chips" role="group" aria-label="Categories">
          {CATEGORY_CHIPS.map((chip) => (
            <button key={chip} type="button" className={filters.category === chip ? "skill-chip on" : "skill-chip"} aria-pressed={filters.category === chip} onClick={() => set({ category: chip })}>
              {chip}
            </button>
          ))}
        </div>
        <div className="skill-lists">
          <select aria-label="Source" style={inputStyle} value={filters.source} onChange={(e) => set({ source: e.target.value })}>
            {SOURCE_OPTIONS.map((o) => (
              <option key={o.id} value={o.id}>
                {o.label}
              </option>
            ))}
          </select>
          <select aria-label="Risk" style={inputStyle} value={filters.risk} onChange={(e) => set({ risk: e.target.value })}>
            <option value="any">Any risk</option>
            {RISK_CLASSES.map((r) => (
              <option key={r} value={r}>
                {RISK_LABELS[r] ?? r}
              </option>
            ))}
          </select>
          <select aria-label="Connection" style={inputStyle} value={filters.connection} onChange={(e) => set({ connection: e.target.value })}>
            {CONNECTION_OPTIONS.map((o) => (
              <option key={o.id} value={o.id}>
                {o.label}
              </option>
            ))}
          </select>
        </div>
        {actionError && <div className="skill-error">{actionError}</div>}
        {library.error && <ErrorBox text={library.error} />}
        {!library.loading && shown.length === 0 ? (
          <EmptyState text="No skills match this view." icon="sparkle" />
        ) : (
          <div className="skill-grid">
            {shown.map((item) => (
              <SkillCard key={item.id} item={item} onOpen={() => setOpen(item)} onToggle={(on) => void toggle(item, on)} />
            ))}
          </div>
        )}
      </PageBody>
      {open && (
        <SkillDetailDialog
          item={open}
          owner={owner}
          navigate={navigate}
          onClose={(changed) => {
            setOpen(null);
            if (changed) library.reload();
          }}
        />
      )}
      {wizard && (
        <SkillWizard
          owner={owner}
          navigate={navigate}
          onClose={(saved) => {
            setWizard(false);
            if (saved) library.reload();
          }}
        />
      )}
    </div>
  );
}
