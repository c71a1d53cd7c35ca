/** The bell in the rail's footer: notifications with an unread badge, and answers to invitations and transfers. */
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { acceptOwnershipTransfer, acceptProjectInvitation, declineOwnershipTransfer, declineProjectInvitation } from "../frame/projects";
import { Icon } from "../ui/Icon";
import {
  formatRelativeTime,
  INVITATION_RECEIVED,
  isActionable,
  listCloudNotifications,
  markAllCloudNotificationsRead,
  markCloudNotificationRead,
  unreadBadge,
  type CloudNotification,
} from "./cloud-notifications";
import { isLocalNotification, listLocalNotifications, markAllLocalNotificationsRead, markLocalNotificationRead, mergeNotifications } from "./local-notifications";
import { useLanguage } from "../ui/language";
import { useDismiss } from "../ui/use-dismiss";
import { notificationView, PANEL_TEXTS } from "./notification-text";
import "./notifications.css";

export const POLL_MS = 20_000;

export interface NotificationsApi {
  list(limit: number): Promise<CloudNotification[]>;
  markRead(id: string): Promise<void>;
  markAllRead(): Promise<void>;
  acceptInvitation(id: string): Promise<unknown>;
  declineInvitation(id: string): Promise<unknown>;
  acceptTransfer(id: string): Promise<unknown>;
  declineTransfer(id: string): Promise<unknown>;
}

export const cloudNotificationsApi: NotificationsApi = {
  list: listCloudNotifications,
  markRead: markCloudNotificationRead,
  markAllRead: markAllCloudNotificationsRead,
  acceptInvitation: acceptProjectInvitation,
  declineInvitation: declineProjectInvitation,
  acceptTransfer: acceptOwnershipTransfer,
  declineTransfer: declineOwnershipTransfer,
};

/**
 * The cloud notifications and the app's own (a failed automation run, say) in one list. Either one that cannot be
 * read is left out; only when neither can is the load a failure.
 */
export function notificationsApiFor(userId: string | undefined, cloud: NotificationsApi = cloudNotificationsApi): NotificationsApi {
  return {
    ...cloud,
    async list(limit) {
      const [remote, local] = await Promise.allSettled([cloud.list(limit), listLocalNotifications(userId, limit)]);
      if (remote.status === "rejected" && local.status === "rejected") throw remote.reason;
      return mergeNotifications([remote.status === "fulfilled" ? remote.value : [], local.status === "fulfilled" ? local.value : []], limit);
    },
    markRead: (id) => (isLocalNotification(id) ? markLocalNotificationRead(id) : cloud.markRead(id)),
    async markAllRead() {
      await Promise.allSettled([cloud.markAllRead(), markAllLocalNotificationsRead(userId)]);
    },
  };
}

export interface NotificationsBellProps {
  /** Whose own notification records join the cloud ones. */
  userId?: string;
  onProjectsChanged?: () => unknown;
  onActivateProject?: (projectId: string) => unknown;
  api?: NotificationsApi;
}

const message = (error: unknown): string => (error instanceof Error ? error.message : String(error));
const payloadText = (n: CloudNotification, key: string): string => {
  const value = n.payload[key];
  return typeof value === "string" ? value : value === undefined || value === null ? "" : String(value);
};

export function NotificationsBell({ userId, onProjectsChanged, onActivateProject, api: given }: NotificationsBellProps) {
  const api = useMemo(() => given ?? notificationsApiFor(userId), [given, userId]);
  const [items, setItems] = useState<CloudNotification[]>([]);
  const [open, setOpen] = useState(false);
  const [working, setWorking] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const bell = useRef<HTMLButtonElement>(null);
  const alive = useRef(true);
  const lang = useLanguage();
  const t = PANEL_TEXTS[lang];

  const reload = useCallback(async () => {
    try {
      const list = await api.list(50);
      if (alive.current) setItems(list);
    } catch {
      // a failed poll keeps what is shown
    }
  }, [api]);

  useEffect(() => {
    alive.current = true;
    void reload();
    const timer = setInterval(() => void reload(), POLL_MS);
    return () => {
      alive.current = false;
      clearInterval(timer);
    };
  }, [reload]);

  useDismiss(open, () => setOpen(false), [root], bell);

  const answer = async (n: CloudNotification, accept: boolean) => {
    setWorking(n.id);
    setError(null);
    try {
      let answered = false;
      try {
        if (n.type === INVITATION_RECEIVED) {
          const id = payloadText(n, "invitation_id");
          if (accept) {
            await api.acceptInvitation(id);
            await onProjectsChanged?.();
          } else await api.declineInvitation(id);
        } else {
          const id = payloadText(n, "request_id");
          if (accept) {
            await api.acceptTransfer(id);
            const projectId = payloadText(n, "project_id");
            await onProjectsChanged?.();
            if (projectId) await onActivateProject?.(projectId);
          } else await api.declineTransfer(id);
        }
        answered = true;
      } catch (failure) {
        if (alive.current) setError(message(failure));
      }
      if (answered) {
        await api.markRead(n.id).catch(() => undefined);
        await reload();
      }
    } finally {
      if (alive.current) setWorking(null);
    }
  };

  const press = async (n: CloudNotification) => {
    if (n.readAt !== null || isActionable(n)) return;
    try {
      await api.markRead(n.id);
    } catch {
      return;
    }
    await reload();
  };

  const badge = unreadBadge(items);
  const hasUnread = badge !== null;
  return (
    <div className="notif-bell" ref={root}>
      <button
        ref={bell}
        className="icon-button"
        title={t.title}
        aria-label={t.title}
        aria-expanded={open}
        onClick={() => {
          const next = !open;
          setOpen(next);
          if (next) void reload();
        }}
      >
        <Icon name="alert" size={17} />
        {badge && (
          <span className="notif-badge" data-testid="notifications-badge">
            {badge}
          </span>
        )}
      </button>
      {open && (
        <div className="notif-panel" role="dialog" aria-label={t.title}>
          <div className="notif-header">
            <span>{t.title}</span>
            {hasUnread && (
              <button
                className="link-button"
                onClick={async () => {
                  await api.markAllRead().catch(() => undefined);
                  await reload();
                }}
              >
                {t.markAll}
              </button>
            )}
          </div>
          {error && (
            <div className="notif-error" role="alert">
              {error}
            </div>
          )}
          <div className="notif-list">
            {items.length === 0 && <div className="notif-empty">{t.empty}</div>}
            {items.map((n) => {
              const unread = n.readAt === null;
              const actionable = isActionable(n);
              const busy = working === n.id;
              const shown = notificationView(n, lang);
              return (
                <div key={n.id} className={`notif-entry${unread ? " unread" : ""}`} data-testid="notification" onClick={() => void press(n)}>
                  {unread && <span className="notif-dot" />}
                  <div className="notif-text">
                    <div className="notif-title">{shown.title}</div>
                    {shown.body && <div className="notif-body">{shown.body}</div>}
                    <div className="notif-time">{formatRelativeTime(n.createdAt, Date.now(), lang)}</div>
                    {actionable && (
                      <div className="notif-actions">
                        <button className="notif-accept" disabled={busy} onClick={() => void answer(n, true)}>
                          {n.type === INVITATION_RECEIVED ? t.accept : t.acceptOwnership}
                        </button>
                        <button className="notif-decline" disabled={busy} onClick={() => void answer(n, false)}>
                          {t.decline}
                        </button>
                      </div>
                    )}
                  </div>
                </div>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}
