/** The user's cloud notifications (table varnok_notifications): list newest first and mark read. */
import type { SupabaseClient } from "@supabase/supabase-js";
import { getCloudClient } from "../frame/cloud";
import type { Lang } from "../ui/language";

export const INVITATION_RECEIVED = "project_invitation_received";
export const TRANSFER_RECEIVED = "project_ownership_transfer_received";

export interface CloudNotification {
  id: string;
  userId: string;
  type: string;
  title: string;
  body: string;
  payload: Record<string, unknown>;
  readAt: string | null;
  createdAt: string;
}

const TABLE = "varnok_notifications";
const text = (v: unknown): string => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));

export function notificationFromRow(row: Record<string, unknown>): CloudNotification {
  const payload = row.payload !== null && typeof row.payload === "object" && !Array.isArray(row.payload) ? (row.payload as Record<string, unknown>) : {};
  return {
    id: text(row.id),
    userId: text(row.user_id),
    type: text(row.type),
    title: text(row.title),
    body: text(row.body),
    payload,
    readAt: typeof row.read_at === "string" ? row.read_at : null,
    createdAt: text(row.created_at),
  };
}

/** The back end serves each user only the user's own rows, so no filter by user is added here. */
export class CloudNotificationStore {
  constructor(private readonly client: () => SupabaseClient = getCloudClient) {}

  async list(limit = 50): Promise<CloudNotification[]> {
    const { data, error } = await this.client().from(TABLE).select("*").order("created_at", { ascending: false }).limit(limit);
    if (error) throw new Error(error.message);
    return ((data ?? []) as Record<string, unknown>[]).map(notificationFromRow);
  }

  async markRead(id: string): Promise<void> {
    const { error } = await this.client().from(TABLE).update({ read_at: new Date().toISOString() }).eq("id", id);
    if (error) throw new Error(error.message);
  }

  async markAllRead(): Promise<void> {
    const { error } = await this.client().from(TABLE).update({ read_at: new Date().toISOString() }).is("read_at", null);
    if (error) throw new Error(error.message);
  }
}

export const cloudNotificationStore = new CloudNotificationStore();
export const listCloudNotifications = (limit = 50) => cloudNotificationStore.list(limit);
export const markCloudNotificationRead = (id: string) => cloudNotificationStore.markRead(id);
export const markAllCloudNotificationsRead = () => cloudNotificationStore.markAllRead();

export function isActionable(n: CloudNotification): boolean {
  return n.readAt === null && (n.type === INVITATION_RECEIVED || n.type === TRANSFER_RECEIVED);
}

export function unreadBadge(list: readonly CloudNotification[]): string | null {
  const unread = list.filter((n) => n.readAt === null).length;
  if (unread <= 0) return null;
  return unread > 9 ? "9+" : String(unread);
}

export function formatRelativeTime(timestamp: string, now: number = Date.now(), lang: Lang = "en"): string {
  const then = new Date(timestamp).getTime();
  if (Number.isNaN(then)) return "";
  const hu = lang === "hu";
  // Half a minute still reads "just now": halves round down here.
  const minutes = Math.ceil((now - then) / 60_000 - 0.5);
  if (minutes < 1) return hu ? "az imént" : "just now";
  if (minutes < 60) return hu ? `${minutes} perce` : `${minutes}m ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return hu ? `${hours} órája` : `${hours}h ago`;
  const days = Math.round(hours / 24);
  if (days < 7) return hu ? `${days} napja` : `${days}d ago`;
  return new Date(then).toLocaleDateString();
}
