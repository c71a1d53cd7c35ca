/** Shared page widgets: header, body, empty/loading/error states, pills, tabs, search and async lists. */
import { useCallback, useEffect, useRef, useState, type CSSProperties, type DependencyList, type ReactNode } from "react";
import { Icon } from "../ui/Icon";
import { isCode, shownLabel } from "../ui/labels";

export function PageHeader({ title, subtitle, actions }: { title: string; subtitle?: string; actions?: ReactNode }) {
  return (
    <header className="page-header">
      <div>
        <h1>{title}</h1>
        {subtitle && <p>{subtitle}</p>}
      </div>
      {actions && <div className="actions">{actions}</div>}
    </header>
  );
}

export function PageBody({ children }: { children: ReactNode }) {
  return (
    <div className="page-body">
      <div className="page-body-inner">{children}</div>
    </div>
  );
}

export function EmptyState({ text, icon = "sparkle" }: { text: string; icon?: string }) {
  return (
    <div className="empty-state">
      <span className="tile">
        <Icon name={icon} size={17} strokeWidth={1.6} />
      </span>
      <span>{text}</span>
    </div>
  );
}

export function LoadingState() {
  return <div className="loading-state">Loading…</div>;
}

export function ErrorBox({ text }: { text: string }) {
  return <div className="error-box">Error: {text}</div>;
}

/** A status word in a pill; a code ("read_only", "user_profile") is shown as its words. */
export function StatusPill({ text, color = "var(--text-hint)" }: { text: string; color?: string }) {
  return (
    <span className="status-pill" style={{ color, borderColor: `color-mix(in srgb, ${color} 35%, transparent)`, background: `color-mix(in srgb, ${color} 10%, transparent)` }}>
      {isCode(text) ? shownLabel(text) : text}
    </span>
  );
}

export interface Tab {
  id: string;
  label: string;
  count?: number;
}

export function TabBar({ tabs, value, onChange }: { tabs: readonly Tab[]; value: string; onChange: (id: string) => void }) {
  return (
    <div className="tab-bar" role="tablist">
      {tabs.map((t) => (
        <button key={t.id} role="tab" aria-selected={t.id === value} className={t.id === value ? "on" : ""} onClick={() => onChange(t.id)}>
          {t.label}
          {t.count !== undefined && t.count > 0 ? ` ${t.count}` : ""}
        </button>
      ))}
    </div>
  );
}

export function SearchBox({ value, onChange, placeholder = "Search…" }: { value: string; onChange: (text: string) => void; placeholder?: string }) {
  return (
    <label className="search-box">
      <Icon name="search" size={15} />
      <input value={value} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}

export const cardStyle: CSSProperties = { background: "var(--bg-panel)", border: "1px solid var(--border)", borderRadius: 12, padding: 16 };
export const primaryButtonStyle: CSSProperties = { background: "var(--accent)", color: "var(--accent-ink)", border: 0, borderRadius: 9, padding: "8px 14px", fontWeight: 600, cursor: "pointer" };
export const ghostButtonStyle: CSSProperties = { background: "transparent", color: "var(--text-primary)", border: "1px solid var(--border-md)", borderRadius: 9, padding: "8px 14px", cursor: "pointer" };
export const dangerButtonStyle: CSSProperties = { ...ghostButtonStyle, color: "var(--danger)" };
export const inputStyle: CSSProperties = { width: "100%", background: "var(--bg-field)", color: "var(--text-primary)", border: "1px solid var(--border-md)", borderRadius: 9, padding: "8px 10px", font: "inherit" };
export const sectionLabelStyle: CSSProperties = { fontSize: 11, letterSpacing: "0.06em", textTransform: "uppercase", color: "var(--text-hint)", fontWeight: 600 };

export interface AsyncItems<T> {
  items: T[];
  loading: boolean;
  error: string | null;
  reload: () => void;
}

/** Runs the loader on mount, on dependency changes and on reload; an overtaken run is dropped. */
export function useAsyncItems<T>(loader: () => Promise<T[]>, deps: DependencyList): AsyncItems<T> {
  const [items, setItems] = useState<T[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [tick, setTick] = useState(0);
  const run = useRef(0);
  const loaderRef = useRef(loader);
  loaderRef.current = loader;
  useEffect(() => {
    const mine = ++run.current;
    let alive = true;
    setLoading(true);
    setError(null);
    loaderRef.current().then(
      (result) => {
        if (!alive || mine !== run.current) return;
        setItems(result);
        setLoading(false);
      },
      (failure: unknown) => {
        if (!alive || mine !== run.current) return;
        setError(failure instanceof Error ? failure.message : String(failure));
        setLoading(false);
      },
    );
    return () => {
      alive = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [...deps, tick]);
  const reload = useCallback(() => setTick((t) => t + 1), []);
  return { items, loading, error, reload };
}

const STATUS_GROUPS: readonly [string, readonly string[]][] = [
  ["var(--success)", ["pass", "connected", "configured", "completed", "active", "approved", "enabled", "verified", "read_only"]],
  ["var(--warning)", ["warn", "missing", "blocked", "needs", "available", "suggested", "needs_review", "drafting", "pending", "paused", "waiting", "untrusted", "coming"]],
  ["var(--danger)", ["fail", "error", "cancelled", "rejected", "denied", "disabled", "destructive", "credential", "critical"]],
];

export function statusColor(text: string): string {
  const lower = text.toLowerCase();
  return STATUS_GROUPS.find(([, words]) => words.some((w) => lower.includes(w)))?.[0] ?? "var(--text-hint)";
}
