/** The posts and users the pack has recently seen, offered to the chat composer as references. */
export const X_RECENT_REFERENCES_KEY = "x_recent_references";
export const MAX_RECENT_X_REFERENCES = 60;
const X_WEB_BASE = "https://x.com";

export interface RecentXReference {
  kind: "x_post" | "x_user";
  refId: string;
  label: string;
  detail?: string;
  url: string;
  metadata: { post?: Record<string, unknown>; user?: Record<string, unknown> };
  userId?: string;
  cachedAt: string;
}

function readStored(): RecentXReference[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(X_RECENT_REFERENCES_KEY) ?? "[]");
    return Array.isArray(parsed) ? (parsed as RecentXReference[]) : [];
  } catch {
    return [];
  }
}

const isUrlKey = (key: string) => key === "url" || key.endsWith("_url");

/** Image and link fields the view may load or open are kept only when they are https addresses. */
export function httpsOnly<T>(value: T): T {
  if (Array.isArray(value)) return value.map((v) => httpsOnly(v)) as T;
  if (value === null || typeof value !== "object") return value;
  const out: Record<string, unknown> = {};
  for (const [key, v] of Object.entries(value as Record<string, unknown>)) {
    if (isUrlKey(key) && typeof v === "string") {
      if (/^https:\/\//i.test(v.trim())) out[key] = v;
      continue;
    }
    out[key] = httpsOnly(v);
  }
  return out as T;
}

export function addRecentXReferences(list: RecentXReference[]): void {
  if (list.length === 0) return;
  const seen = new Set<string>();
  const kept: RecentXReference[] = [];
  for (const ref of [...list, ...readStored()]) {
    const key = JSON.stringify([ref?.kind, ref?.refId, ref?.userId ?? null]);
    if (seen.has(key)) continue;
    seen.add(key);
    kept.push(ref);
    if (kept.length === MAX_RECENT_X_REFERENCES) break;
  }
  localStorage.setItem(X_RECENT_REFERENCES_KEY, JSON.stringify(kept));
}

export function listRecentXReferences(userId?: string): RecentXReference[] {
  return readStored()
    .filter((r) => userId === undefined || r.userId === undefined || r.userId === userId)
    .sort((a, b) => (a.cachedAt < b.cachedAt ? 1 : a.cachedAt > b.cachedAt ? -1 : 0));
}

const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : typeof v === "number" ? String(v) : undefined);

function dataItems(responseText: string): Record<string, unknown>[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(responseText);
  } catch {
    parsed = {};
  }
  const data = parsed !== null && typeof parsed === "object" ? (parsed as Record<string, unknown>).data : undefined;
  const items = Array.isArray(data) ? data : data !== null && typeof data === "object" ? [data] : [];
  return items.filter((i): i is Record<string, unknown> => i !== null && typeof i === "object");
}

export function recordXReferences(responseText: string, kind: "post" | "user", userId?: string): void {
  const cachedAt = new Date().toISOString();
  const owner = userId ? { userId } : {};
  const refs: RecentXReference[] = [];
  for (const item of dataItems(responseText)) {
    const id = text(item.id);
    if (kind === "post") {
      if (!id) continue;
      const detail = text(item.text)?.slice(0, 96) ?? text(item.created_at);
      refs.push({
        kind: "x_post",
        refId: id,
        label: `X post ${id}`,
        ...(detail !== undefined ? { detail } : {}),
        url: `${X_WEB_BASE}/i/web/status/${encodeURIComponent(id)}`,
        metadata: { post: httpsOnly(item) },
        ...owner,
        cachedAt,
      });
      continue;
    }
    const username = text(item.username);
    if (!id && !username) continue;
    const label = username ? `@${username}` : id!;
    const detail = text(item.name) ?? text(item.description);
    refs.push({
      kind: "x_user",
      refId: id ?? username ?? label,
      label,
      ...(detail !== undefined ? { detail } : {}),
      url: username ? `${X_WEB_BASE}/${encodeURIComponent(username)}` : `${X_WEB_BASE}/i/user/${encodeURIComponent(id!)}`,
      metadata: { user: httpsOnly(item) },
      ...owner,
      cachedAt,
    });
  }
  addRecentXReferences(refs);
}
