/** Posts the agent schedules: kept in local storage and published later by the worker. */
import type { ConnectionTool, ToolResult, ToolSecrets } from "../frame";
import { readXCredentials, resolveXWriteToken, textArg, textList, xAccountIdArg, xErrorResult } from "./api";

export const SCHEDULED_X_POSTS_KEY = "scheduled_x_posts";
export const SCHEDULED_POST_STATUSES = ["pending", "sent", "failed", "cancelled"] as const;
export type ScheduledXPostStatus = (typeof SCHEDULED_POST_STATUSES)[number];

export interface ScheduledXPost {
  id: string;
  userId: string;
  xAccountId?: string;
  content: string;
  mediaRefs: string[];
  scheduledFor: string;
  linkedChatSessionId: string;
  status: ScheduledXPostStatus;
  createdAt: string;
  updatedAt: string;
  xPostId?: string;
  error?: string;
}

export interface NewScheduledXPost {
  userId: string;
  xAccountId?: string;
  content: string;
  scheduledFor: string;
  linkedChatSessionId: string;
  mediaRefs?: string[];
}

function readAll(): ScheduledXPost[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(SCHEDULED_X_POSTS_KEY) ?? "[]");
    return Array.isArray(parsed) ? (parsed as ScheduledXPost[]) : [];
  } catch {
    return [];
  }
}

function writeAll(posts: ScheduledXPost[]): void {
  localStorage.setItem(SCHEDULED_X_POSTS_KEY, JSON.stringify(posts));
}

function newScheduledPostId(): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (typeof c?.randomUUID === "function") return c.randomUUID();
  let tail = "";
  while (tail.length < 6) tail += Math.random().toString(36).slice(2);
  return `xpost-${Date.now()}-${tail.slice(0, 6)}`;
}

export function createScheduledXPost(input: NewScheduledXPost): ScheduledXPost {
  const now = new Date().toISOString();
  const post: ScheduledXPost = {
    id: newScheduledPostId(),
    userId: input.userId,
    ...(input.xAccountId ? { xAccountId: input.xAccountId } : {}),
    content: input.content,
    mediaRefs: input.mediaRefs ?? [],
    scheduledFor: input.scheduledFor,
    linkedChatSessionId: input.linkedChatSessionId,
    status: "pending",
    createdAt: now,
    updatedAt: now,
  };
  writeAll([post, ...readAll()]);
  return post;
}

export function listScheduledXPosts(userId: string, status?: string): ScheduledXPost[] {
  return readAll()
    .filter((p) => p.userId === userId && (!status || p.status === status))
    .sort((a, b) => (a.scheduledFor < b.scheduledFor ? -1 : a.scheduledFor > b.scheduledFor ? 1 : 0));
}

export function getScheduledXPost(id: string): ScheduledXPost | undefined {
  return readAll().find((p) => p.id === id);
}

export function cancelScheduledXPost(userId: string, id: string): ScheduledXPost | undefined {
  const all = readAll();
  const index = all.findIndex((p) => p.id === id && p.userId === userId);
  if (index < 0) return undefined;
  if (all[index].status !== "pending") return all[index];
  all[index] = { ...all[index], status: "cancelled", updatedAt: new Date().toISOString() };
  writeAll(all);
  return all[index];
}

export function updateScheduledXPost(id: string, fields: Partial<ScheduledXPost>): ScheduledXPost | undefined {
  const all = readAll();
  const index = all.findIndex((p) => p.id === id);
  if (index < 0) return undefined;
  all[index] = { ...all[index], ...fields, updatedAt: new Date().toISOString() };
  writeAll(all);
  return all[index];
}

export function dueScheduledXPosts(now: Date | number = Date.now()): ScheduledXPost[] {
  const limit = typeof now === "number" ? now : now.getTime();
  return readAll().filter((p) => {
    if (p.status !== "pending") return false;
    const at = Date.parse(p.scheduledFor);
    return Number.isFinite(at) && at <= limit;
  });
}

const userOf = (secrets: ToolSecrets) => secrets.VARNOK_USER_ID || "local";

async function schedulePost(args: Record<string, unknown>, secrets: ToolSecrets): Promise<ToolResult> {
  const content = textArg(args, "text", "content");
  const when = textArg(args, "scheduledFor", "scheduled_for", "send_at", "sendAt");
  if (!content || !when) return xErrorResult("validation_error", "text and scheduledFor are required.");
  const write = resolveXWriteToken(args, readXCredentials(secrets));
  if (!write.ok) return write.result;
  const at = Date.parse(when);
  if (!Number.isFinite(at) || at <= Date.now()) return xErrorResult("validation_error", "scheduledFor must be a future date/time.");
  const xAccountId = xAccountIdArg(args) ?? (secrets.VARNOK_CONNECTED_ACCOUNT_ID || undefined);
  const scheduledPost = createScheduledXPost({
    userId: userOf(secrets),
    ...(xAccountId ? { xAccountId } : {}),
    content,
    scheduledFor: new Date(at).toISOString(),
    linkedChatSessionId: textArg(args, "linkedChatSessionId", "chatSessionId") ?? "",
    mediaRefs: textList(args.media_refs !== undefined ? args.media_refs : args.mediaRefs) ?? [],
  });
  return { success: true, output: `X post scheduled for ${scheduledPost.scheduledFor}.`, details: { scheduledPost } };
}

async function listScheduled(args: Record<string, unknown>, secrets: ToolSecrets): Promise<ToolResult> {
  const scheduled_posts = listScheduledXPosts(userOf(secrets), textArg(args, "status"));
  return { success: true, output: JSON.stringify({ scheduled_posts }), details: { scheduled_posts, count: scheduled_posts.length } };
}

async function cancelScheduled(args: Record<string, unknown>, secrets: ToolSecrets): Promise<ToolResult> {
  const id = textArg(args, "id", "scheduledPostId", "scheduled_post_id");
  if (!id) return xErrorResult("validation_error", "scheduled post id is required.");
  const user = userOf(secrets);
  const found = getScheduledXPost(id);
  if (!found || found.userId !== user) return xErrorResult("not_found", "Scheduled X post was not found.");
  if (found.status !== "pending") {
    return xErrorResult("validation_error", `Scheduled X post ${id} is ${found.status}; only a pending post can be cancelled.`, { scheduledPost: found });
  }
  const scheduledPost = cancelScheduledXPost(user, id) ?? found;
  return { success: true, output: `Cancelled scheduled X post ${id}.`, details: { scheduledPost } };
}

export const X_SCHEDULE_TOOLS: ConnectionTool[] = [
  {
    name: "x.schedule_post",
    description: "Schedule a post in Varnok. X has no native scheduled-post API; Varnok stores the pending post for its scheduler/worker.",
    risk: "external_send",
    run: schedulePost,
  },
  { name: "x.list_scheduled_posts", description: "List this user’s pending/sent/failed/cancelled scheduled X posts.", risk: "external_read", run: listScheduled },
  { name: "x.cancel_scheduled_post", description: "Cancel a pending Varnok scheduled X post.", risk: "destructive", run: cancelScheduled },
];
