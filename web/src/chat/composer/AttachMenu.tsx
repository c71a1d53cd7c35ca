import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { createPortal } from "react-dom";

import { Icon } from "../../ui/Icon";
import { useDialog } from "../../ui/use-dialog";
import { openExternalUrl } from "../open-url";
import { pickFileReferences, pickFolderReferences, type DocumentReference } from "../references";

const MENU_WIDTH = 240;
const ASSUMED_HEIGHT = 168;

export function attachMenuPosition(anchor: { top: number; bottom: number; left: number }, height: number | undefined, viewport: { width: number; height: number }) {
  const h = height ?? ASSUMED_HEIGHT;
  const above = anchor.top - 8 - h >= 12;
  const top = above ? anchor.top - 8 - h : Math.min(anchor.bottom + 8, viewport.height - h - 12);
  const left = Math.max(12, Math.min(anchor.left, viewport.width - MENU_WIDTH - 12));
  return { top: Math.max(12, top), left };
}

export interface AttachMenuProps {
  open: boolean;
  onPicked: (references: DocumentReference[]) => void;
  onClose: () => void;
  anchor: RefObject<HTMLElement | null>;
  userId?: string | null;
}

export function AttachMenu({ open, onPicked, onClose, anchor, userId }: AttachMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<{ top: number; left: number } | null>(null);
  const [driveOpen, setDriveOpen] = useState(false);

  const place = useCallback(() => {
    const rect = anchor.current?.getBoundingClientRect();
    if (!rect) return;
    setPosition(attachMenuPosition(rect, ref.current?.offsetHeight || undefined, { width: window.innerWidth, height: window.innerHeight }));
  }, [anchor]);

  useLayoutEffect(() => {
    if (open) place();
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const onPointer = (e: PointerEvent) => {
      const target = e.target as Node;
      if (ref.current?.contains(target) || anchor.current?.contains(target)) return;
      onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    document.addEventListener("pointerdown", onPointer);
    document.addEventListener("keydown", onKey);
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      document.removeEventListener("pointerdown", onPointer);
      document.removeEventListener("keydown", onKey);
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [open, onClose, place, anchor]);

  const pick = async (picker: () => Promise<DocumentReference[]>) => {
    const refs = await picker();
    onClose();
    if (refs.length > 0) onPicked(refs);
  };

  return (
    <>
      {open &&
        createPortal(
          <div ref={ref} className="attach-menu" role="menu" style={{ top: position?.top ?? -9999, left: position?.left ?? -9999, width: MENU_WIDTH }}>
            <button type="button" role="menuitem" className="attach-menu__row" onClick={() => void pick(pickFileReferences)}>
              <Icon name="fileText" size={14} /> File from computer...
            </button>
            <button type="button" role="menuitem" className="attach-menu__row" onClick={() => void pick(pickFolderReferences)}>
              <Icon name="folder" size={14} /> Folder from computer...
            </button>
            <button
              type="button"
              role="menuitem"
              className="attach-menu__row"
              onClick={() => {
                setDriveOpen(true);
                onClose();
              }}
            >
              <Icon name="externalLink" size={14} /> From Google Drive...
            </button>
          </div>,
          document.body,
        )}
      <DrivePicker open={driveOpen} userId={userId} onClose={() => setDriveOpen(false)} onPicked={(refs) => {
        setDriveOpen(false);
        if (refs.length > 0) onPicked(refs);
      }} />
    </>
  );
}

// ---- Google Drive -------------------------------------------------------------------------------------------

export type DriveFilter = "all" | "docs" | "sheets" | "slides" | "pdf" | "image";

/** Where the picker reads Drive from; until a Google connection exists there is no token. */
export interface DriveSource {
  accessToken(userId: string | null | undefined): Promise<string | null>;
  recent(userId: string | null | undefined, filter: DriveFilter): Promise<DocumentReference[]>;
  folder(userId: string | null | undefined, folderId: string, filter: DriveFilter): Promise<DocumentReference[]>;
  search(userId: string | null | undefined, query: string, filter: DriveFilter): Promise<DocumentReference[]>;
}

const NO_DRIVE: DriveSource = {
  accessToken: async () => null,
  recent: async () => [],
  folder: async () => [],
  search: async () => [],
};

let driveSource: DriveSource = NO_DRIVE;

export function setDriveSource(source: DriveSource | null): void {
  driveSource = source ?? NO_DRIVE;
}

export function driveDescription(ref: DocumentReference): { icon: string; color: string; background: string; text: string } {
  const mime = ref.mimeType ?? "";
  if (ref.kind === "google_drive_folder") return { icon: "folder", color: "#e0a84e", background: "rgba(224,168,78,.12)", text: "Google Drive folder" };
  if (ref.kind === "google_doc") return { icon: "fileText", color: "#4285F4", background: "rgba(66,133,244,.13)", text: "Google Docs document" };
  if (ref.kind === "google_sheet") return { icon: "fileSpreadsheet", color: "#34A853", background: "rgba(52,168,83,.13)", text: "Google Sheets spreadsheet" };
  if (ref.kind === "google_slide") return { icon: "presentation", color: "#F9AB00", background: "rgba(249,171,0,.15)", text: "Google Slides presentation" };
  if (mime === "application/pdf") return { icon: "fileText", color: "#EA4335", background: "rgba(234,67,53,.13)", text: "PDF" };
  if (mime.startsWith("image/")) return { icon: "image", color: "#A142F4", background: "rgba(161,66,244,.13)", text: "Image" };
  return { icon: "externalLink", color: "#34A853", background: "rgba(52,168,83,.13)", text: "Drive file" };
}

interface Crumb {
  id: string;
  label: string;
}

export function DrivePicker({ open, userId, onPicked, onClose }: { open: boolean; userId?: string | null; onPicked: (refs: DocumentReference[]) => void; onClose: () => void }) {
  const [items, setItems] = useState<DocumentReference[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<DriveFilter>("all");
  const [crumbs, setCrumbs] = useState<Crumb[]>([{ id: "root", label: "Drive" }]);
  const [selected, setSelected] = useState<DocumentReference[]>([]);
  const generation = useRef(0);

  const load = useCallback(async (run: () => Promise<DocumentReference[]>) => {
    const mine = ++generation.current;
    setLoading(true);
    setError(null);
    try {
      const list = await run();
      if (mine === generation.current) setItems(list);
    } catch (e) {
      if (mine === generation.current) {
        setItems([]);
        setError(e instanceof Error ? e.message : String(e));
      }
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, []);

  const showRecent = useCallback(
    (f: DriveFilter) =>
      load(async () => {
        const token = await driveSource.accessToken(userId);
        if (!token) throw new Error("Google Workspace is not connected.");
        setCrumbs([{ id: "root", label: "Drive" }]);
        return driveSource.recent(userId, f);
      }),
    [load, userId],
  );

  useEffect(() => {
    if (!open) return;
    setSelected([]);
    setQuery("");
    setFilter("all");
    void showRecent("all");
  }, [open, showRecent]);

  const dialogRef = useDialog({ onClose });

  if (!open) return null;

  const openFolder = (item: DocumentReference) => {
    const id = item.driveFileId || item.id.replace(/^drive-/, "");
    setCrumbs((c) => [...c.filter((x) => x.id !== "search"), { id, label: item.label }]);
    void load(() => driveSource.folder(userId, id, filter));
  };
  const runSearch = (f = filter) => {
    if (!query.trim()) return void showRecent(f);
    setCrumbs([{ id: "search", label: "Search results" }]);
    void load(() => driveSource.search(userId, query, f));
  };
  const changeFilter = (f: DriveFilter) => {
    setFilter(f);
    const last = crumbs[crumbs.length - 1];
    if (query.trim()) runSearch(f);
    else if (last && last.id !== "root" && last.id !== "search") void load(() => driveSource.folder(userId, last.id, f));
    else void showRecent(f);
  };
  const toggle = (item: DocumentReference) =>
    setSelected((s) => (s.some((x) => x.id === item.id) ? s.filter((x) => x.id !== item.id) : [...s, item]));

  return createPortal(
    <div className="drive-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="drive-picker" ref={dialogRef} role="dialog" aria-modal="true" aria-label="Google Drive">
        <div className="drive-picker__header">
          <div>
            <div className="drive-picker__title">Google Drive</div>
            <div className="drive-picker__subtitle">Choose files or folders as AI-readable references</div>
          </div>
          <button type="button" className="msg-action-btn" title="Close" aria-label="Close" onClick={onClose}>
            <Icon name="x" size={14} />
          </button>
        </div>
        <div className="drive-picker__controls">
          <input
            className="drive-picker__search"
            placeholder="Search name and content"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
          <select value={filter} onChange={(e) => changeFilter(e.target.value as DriveFilter)} aria-label="Type">
            <option value="all">All</option>
            <option value="docs">Docs</option>
            <option value="sheets">Sheets</option>
            <option value="slides">Slides</option>
            <option value="pdf">PDF</option>
            <option value="image">Image</option>
          </select>
          <button type="button" className="btn" data-dialog-submit onClick={() => runSearch()}>
            <Icon name="search" size={13} /> Search
          </button>
        </div>
        <div className="drive-picker__path">
          {crumbs.map((c, i) => (
            <button
              key={`${c.id}-${i}`}
              type="button"
              className="drive-crumb"
              onClick={() => {
                if (i === 0) void showRecent(filter);
                else {
                  setCrumbs(crumbs.slice(0, i + 1));
                  void load(() => driveSource.folder(userId, c.id, filter));
                }
              }}
            >
              {c.label}
            </button>
          ))}
          <span className="drive-picker__spacer" />
          <button type="button" className="btn-ghost btn" onClick={() => void showRecent(filter)}>
            Recent
          </button>
        </div>
        <div className="drive-picker__list scroll">
          {loading ? (
            <div className="drive-picker__note">Loading Drive...</div>
          ) : error ? (
            <div className="drive-picker__note">
              <div>{error}</div>
              <div>Next step: open Connections and reconnect Google Workspace.</div>
            </div>
          ) : items.length === 0 ? (
            <div className="drive-picker__note">No results.</div>
          ) : (
            items.map((item) => {
              const d = driveDescription(item);
              const info = [d.text, item.mimeType, item.lastModified ? new Date(item.lastModified).toLocaleDateString() : undefined].filter(Boolean).join(" - ");
              return (
                <div key={item.id} className="drive-row">
                  <input type="checkbox" checked={selected.some((s) => s.id === item.id)} onChange={() => toggle(item)} aria-label={item.label} />
                  <span className="drive-row__icon" style={{ color: d.color, background: d.background }}>
                    <Icon name={d.icon} size={14} />
                  </span>
                  <span className="drive-row__text">
                    <span>{item.label}</span>
                    <span className="drive-row__info">{info}</span>
                  </span>
                  {item.kind === "google_drive_folder" ? (
                    <button type="button" className="btn" onClick={() => openFolder(item)}>
                      Open
                    </button>
                  ) : item.webViewLink ? (
                    <button type="button" className="msg-action-btn" title="Open in Drive" aria-label="Open in Drive" onClick={() => void openExternalUrl(item.webViewLink!)}>
                      <Icon name="externalLink" size={14} />
                    </button>
                  ) : null}
                </div>
              );
            })
          )}
        </div>
        <div className="drive-picker__footer">
          <span>{selected.length} selected</span>
          <span className="drive-picker__spacer" />
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn btn-primary" disabled={selected.length === 0} onClick={() => onPicked(selected)}>
            Insert references
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
