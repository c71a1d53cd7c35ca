import { type ReactNode, useEffect, useState } from "react";

import { errorText, invoke } from "../shell/ipc";
import { type ArtifactCardModel, loadArtifactText } from "./model";
import { PreviewLoading, PreviewUnavailable } from "./PreviewStates";
import "./artifacts.css";

export const SHEET_PREVIEW_LINES = 50;

export interface ColumnProfile {
  name: string;
  index?: number;
  type: "number" | "date" | "text" | "empty" | string;
  non_null: number;
  null_ratio: number;
  unique: number;
  sum?: number;
  mean?: number;
  min?: number;
  max?: number;
  top_values?: { value: unknown; count: number }[];
}

export interface SheetProfile {
  row_count: number;
  col_count: number;
  sheet?: string;
  columns: ColumnProfile[];
}

const TYPE_COLORS: Record<string, string> = { number: "#3FB984", date: "#2563EB", text: "#EE7E3A", empty: "#6B7280" };

/** Splits one line at commas; a comma inside double quotes stays in its cell. */
export function splitSheetLine(line: string): string[] {
  const cells: string[] = [];
  let cell = "";
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const ch = line[i];
    if (quoted) {
      if (ch === '"' && line[i + 1] === '"') {
        cell += '"';
        i++;
      } else if (ch === '"') quoted = false;
      else cell += ch;
    } else if (ch === '"' && cell === "") quoted = true;
    else if (ch === ",") {
      cells.push(cell);
      cell = "";
    } else cell += ch;
  }
  cells.push(cell);
  return cells;
}

export function sheetTableRows(text: string): string[][] {
  return text
    .split("\n")
    .slice(0, SHEET_PREVIEW_LINES)
    .map((line) => splitSheetLine(line.endsWith("\r") ? line.slice(0, -1) : line));
}

const hu = (n: number, maxDigits?: number) => n.toLocaleString("hu-HU", maxDigits === undefined ? undefined : { maximumFractionDigits: maxDigits });
const huOrDash = (n: unknown) => (typeof n === "number" && Number.isFinite(n) ? hu(n, 2) : "—");

export function PreviewTab({ active, onClick, children }: { active: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" role="tab" aria-selected={active} className={`av-tab${active ? " av-tab--active" : ""}`} onClick={onClick}>
      {children}
    </button>
  );
}

export function ProfileRow({ label, value }: { label: string; value: ReactNode }) {
  return (
    <div className="av-profile-row">
      <span className="av-profile-label">{label}</span>
      <span className="av-profile-value">{value}</span>
    </div>
  );
}

export function ColumnProfileCard({ column }: { column: ColumnProfile }) {
  const filled = Math.round((1 - (Number(column.null_ratio) || 0)) * 100);
  const top = Array.isArray(column.top_values) ? column.top_values.slice(0, 5) : [];
  return (
    <div className="av-profile-card">
      <div className="av-profile-head">
        <span className="av-profile-name" title={column.name}>
          {column.name}
        </span>
        <span className="av-profile-type" style={{ color: TYPE_COLORS[column.type] ?? TYPE_COLORS.empty }}>
          {String(column.type).toUpperCase()}
        </span>
      </div>
      <ProfileRow label="Kitöltött" value={`${hu(column.non_null)} (${filled}%)`} />
      <ProfileRow label="Egyedi" value={String(column.unique)} />
      {column.type === "number" ? (
        <>
          <ProfileRow label="Összeg" value={huOrDash(column.sum)} />
          <ProfileRow label="Átlag" value={huOrDash(column.mean)} />
          <ProfileRow label="Min / Max" value={`${huOrDash(column.min)} / ${huOrDash(column.max)}`} />
        </>
      ) : null}
      {column.type === "text" && top.length > 0 ? (
        <div className="av-profile-top">
          <div className="av-profile-top-heading">Leggyakoribb</div>
          {top.map((entry, i) => {
            const value = entry.value === null || entry.value === undefined || entry.value === "" ? "∅" : String(entry.value);
            return (
              <div key={i} className="av-profile-row">
                <span className="av-profile-top-value" title={value}>
                  {value}
                </span>
                <span className="av-profile-value">{hu(entry.count)}</span>
              </div>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}

export function SheetTablePreview({ artifact }: { artifact: ArtifactCardModel }) {
  const [rows, setRows] = useState<string[][]>();
  const [error, setError] = useState<string>();
  useEffect(() => {
    setRows(undefined);
    setError(undefined);
    let stale = false;
    loadArtifactText(artifact).then(
      (text) => {
        if (!stale) setRows(sheetTableRows(text));
      },
      (e) => {
        if (!stale) setError(errorText(e));
      },
    );
    return () => {
      stale = true;
    };
  }, [artifact]);
  if (error !== undefined) return <PreviewUnavailable message={error} />;
  if (!rows) return <PreviewLoading label="Loading table preview..." />;
  return (
    <table className="av-sheet-table">
      <tbody>
        {rows.map((row, r) => (
          <tr key={r}>
            {row.map((cell, c) => (
              <td key={c}>{cell}</td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function SheetProfilePreview({ artifact }: { artifact: ArtifactCardModel }) {
  const [profile, setProfile] = useState<SheetProfile>();
  const [error, setError] = useState<string>();
  const path = artifact.localPath;
  useEffect(() => {
    setProfile(undefined);
    setError(undefined);
    if (!path) return;
    let stale = false;
    invoke("sheet_profile", { path, sheet: null, sampleSize: 8 })
      .then((answer) => {
        const value = (typeof answer === "string" ? JSON.parse(answer) : answer) as SheetProfile;
        if (!stale) setProfile(value);
      })
      .catch((e) => {
        if (!stale) setError(errorText(e));
      });
    return () => {
      stale = true;
    };
  }, [artifact, path]);
  if (!path) return <PreviewUnavailable message="A profil-nézethez a fájl helyi elérési útja szükséges." />;
  if (error !== undefined) return <PreviewUnavailable message={error} />;
  if (!profile) return <PreviewLoading label="Adatprofil számítása..." />;
  const columns = Array.isArray(profile.columns) ? profile.columns : [];
  return (
    <div className="av-profile">
      <div className="av-profile-summary">
        {`${hu(Number(profile.row_count) || 0)} sor · ${profile.col_count} oszlop`}
        {profile.sheet ? ` · ${profile.sheet}` : ""}
      </div>
      <div className="av-profile-grid">
        {columns.map((column, i) => (
          <ColumnProfileCard key={i} column={column} />
        ))}
      </div>
    </div>
  );
}

export function SheetPreview({ artifact }: { artifact: ArtifactCardModel }) {
  const [tab, setTab] = useState<"table" | "profile">("table");
  return (
    <div className="av-sheet">
      <div className="av-sheet-tabs" role="tablist">
        <PreviewTab active={tab === "table"} onClick={() => setTab("table")}>
          Table
        </PreviewTab>
        <PreviewTab active={tab === "profile"} onClick={() => setTab("profile")}>
          Adat-profil
        </PreviewTab>
      </div>
      <div className="av-sheet-body scroll">{tab === "table" ? <SheetTablePreview artifact={artifact} /> : <SheetProfilePreview artifact={artifact} />}</div>
    </div>
  );
}
