/**
 * The app's own notification records (failed and finished tasks and automation runs, approvals), shown in the
 * bell's panel beside the cloud ones, in the same shape.
 */
import { NOTIFICATIONS, type Notification } from "../agent/core/approvals";
import { getCoworkerBackend } from "../data/collections";
import type { CloudNotification } from "./cloud-notifications";

/** Local record ids carry this prefix; cloud rows have UUIDs. */
export const LOCAL_ID_PREFIX = "note";

export const isLocalNotification = (id: string): boolean => id.startsWith(`${LOCAL_ID_PREFIX}-`);

function shown(n: Notification): CloudNotification {
  return {
    id: n.id,
    userId: n.userId,
    type: n.kind,
    title: n.title,
    body: n.body,
    payload: { ...(n.metadata ?? {}) },
    readAt: n.read ? n.createdAt : null,
    createdAt: n.createdAt,
  };
}

export async function listLocalNotifications(userId: string | undefined, limit = 50): Promise<CloudNotification[]> {
  if (!userId) return [];
  const all = await getCoworkerBackend().all<Notification>(NOTIFICATIONS);
  return all
    .filter((n) => n.userId === userId)
    .sort((a, b) => b.createdAt.localeCompare(a.createdAt))
    .slice(0, limit)
    .map(shown);
}

export async function markLocalNotificationRead(id: string): Promise<void> {
  const backend = getCoworkerBackend();
  const n = await backend.get<Notification>(NOTIFICATIONS, id);
  if (n && !n.read) await backend.put(NOTIFICATIONS, { ...n, read: true });
}

export async function markAllLocalNotificationsRead(userId: string | undefined): Promise<void> {
  if (!userId) return;
  const backend = getCoworkerBackend();
  for (const n of await backend.all<Notification>(NOTIFICATIONS)) {
    if (n.userId === userId && !n.read) await backend.put(NOTIFICATIONS, { ...n, read: true });
  }
}

/** Both lists newest first, at most `limit`; a list that could not be read is left out. */
export function mergeNotifications(lists: readonly CloudNotification[][], limit: number): CloudNotification[] {
  return lists
    .flat()
    .sort((a, b) => Date.parse(b.createdAt) - Date.parse(a.createdAt))
    .slice(0, limit);
}
