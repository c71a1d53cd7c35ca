/** Publishes the signed-in user's scheduled X posts once their time has come. */
import { createConnectionRegistry } from "../../connections/registry";
import { createdPostId } from "./api";
import { dueScheduledXPosts, getScheduledXPost, updateScheduledXPost, type ScheduledXPost } from "./scheduled";

export const X_WORKER_INTERVAL_MS = 60_000;
export const X_WORKER_MIN_INTERVAL_MS = 5_000;

let timer: ReturnType<typeof setInterval> | null = null;
let passRunning = false;
// Bumped on every start and stop, so a pass still running for an earlier user or session publishes nothing more.
let generation = 0;

export async function publishDueXPosts(userId: string, now: Date | number = Date.now()): Promise<ScheduledXPost[]> {
  if (passRunning) return [];
  passRunning = true;
  const own = generation;
  try {
    const due = dueScheduledXPosts(now).filter((p) => p.userId === userId);
    if (due.length === 0) return [];
    const registry = createConnectionRegistry(userId);
    const changed: ScheduledXPost[] = [];
    for (const post of due) {
      if (generation !== own) break;
      // A post cancelled while earlier ones were going out stays cancelled.
      if (getScheduledXPost(post.id)?.status !== "pending") continue;
      const result = await registry.call("x", "x.create_post", {
        text: post.content,
        ...(post.xAccountId ? { connectedAccountId: post.xAccountId } : {}),
        ...(post.mediaRefs?.length ? { media_ids: post.mediaRefs } : {}),
      });
      const updated = result.success
        ? updateScheduledXPost(post.id, { status: "sent", ...withId(createdPostId(result.output)) })
        : updateScheduledXPost(post.id, { status: "failed", error: result.error || result.output || "X scheduled post failed." });
      if (updated) changed.push(updated);
    }
    return changed;
  } finally {
    passRunning = false;
  }
}

const withId = (xPostId: string | undefined) => (xPostId ? { xPostId } : {});

export function stopXScheduledPostWorker(): void {
  generation += 1;
  if (timer !== null) clearInterval(timer);
  timer = null;
}

export function startXScheduledPostWorker(userId: string, intervalMs = X_WORKER_INTERVAL_MS): () => void {
  stopXScheduledPostWorker();
  const tick = () => void publishDueXPosts(userId).catch(() => undefined);
  tick();
  timer = setInterval(tick, Math.max(X_WORKER_MIN_INTERVAL_MS, intervalMs));
  return stopXScheduledPostWorker;
}
