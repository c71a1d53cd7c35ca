import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { startXStandin, type XStandin } from "../../../../tools/standins/x/index";
import { freshRun, type Modules } from "../../connections/setup";

type Scheduled = typeof import("../../../src/tools/x/scheduled");
type Worker = typeof import("../../../src/tools/x/worker");
type Startup = typeof import("../../../src/frame/startup");

let x: XStandin;
let m: Modules;
let store: Scheduled;
let worker: Worker;
let startup: Startup;
let tokens: Record<string, string>;
let accounts: Record<string, string>;

const T0 = new Date("2026-03-02T09:00:00.000Z");
const realSleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
async function until(condition: () => boolean): Promise<void> {
  for (const giveUp = Date.now() + 60_000; Date.now() < giveUp && !condition(); ) await realSleep(10);
}

beforeAll(async () => {
  x = await startXStandin();
  tokens = { u1: x.addUser({ username: "ada", name: "Ada" }).token, u2: x.addUser({ username: "bob", name: "Bob" }).token };
});
afterAll(() => x.stop());

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(T0);
  localStorage.clear();
  x.requests.length = 0;
  m = await freshRun({}, { X_CLIENT_ID: "x-client", VARNOK_X_API_BASE: x.url });
  store = await import("../../../src/tools/x/scheduled");
  worker = await import("../../../src/tools/x/worker");
  startup = await import("../../../src/frame/startup");
  (await import("../../../src/tools/x/install")).installXScheduledPosts();
  accounts = {};
  for (const userId of ["u1", "u2"]) {
    const account = await m.accounts.createConnectedAccount({ ctx: { userId }, providerId: "x", accountLabel: userId, authType: "oauth2", tokens: { access_token: tokens[userId] } });
    accounts[userId] = account.id;
  }
});
afterEach(() => {
  worker.stopXScheduledPostWorker();
  vi.useRealTimers();
  delete window.__VARNOK__;
});

const tool = (name: string) => store.X_SCHEDULE_TOOLS.find((t) => t.name === name)!;
const secretsFor = (userId?: string): Record<string, string> => ({
  ...(userId ? { VARNOK_USER_ID: userId, X_WRITE_ACCESS_TOKEN: tokens[userId], X_BEARER_TOKEN: tokens[userId], VARNOK_CONNECTED_ACCOUNT_ID: accounts[userId] } : { X_WRITE_ACCESS_TOKEN: "t" }),
  VARNOK_CONNECTED_ACCOUNT_COUNT: "1",
});
const at = (minutes: number) => new Date(T0.getTime() + minutes * 60_000).toISOString();
async function schedule(userId: string | undefined, text: string, minutes: number, extra: Record<string, unknown> = {}) {
  const result = await tool("x.schedule_post").run({ text, scheduledFor: at(minutes), ...extra }, secretsFor(userId));
  expect(result.success).toBe(true);
  return (result.details as { scheduledPost: import("../../../src/tools/x/scheduled").ScheduledXPost }).scheduledPost;
}
const statusOf = (userId: string, content: string) => store.listScheduledXPosts(userId).find((p) => p.content === content)?.status;
const postsSent = () => x.requests.filter((r) => r.method === "POST").map((r) => ({ text: JSON.parse(r.body).text, auth: r.authorization }));

describe("scheduling", () => {
  it.each([
    [{ text: "hi" }, "validation_error: text and scheduledFor are required."],
    [{ scheduledFor: "2030-01-01T00:00:00Z" }, "validation_error: text and scheduledFor are required."],
    [{ text: "hi", scheduledFor: "2026-03-02T08:59:59Z" }, "validation_error: scheduledFor must be a future date/time."],
    [{ text: "hi", scheduledFor: T0.toISOString() }, "validation_error: scheduledFor must be a future date/time."],
    [{ text: "hi", send_at: "next tuesday-ish" }, "validation_error: scheduledFor must be a future date/time."],
  ])("refuses %j and stores nothing", async (args, error) => {
    expect(await tool("x.schedule_post").run(args, secretsFor("u1"))).toMatchObject({ success: false, output: "", error });
    expect(localStorage.getItem("scheduled_x_posts")).toBeNull();
  });

  it("stores the post with its account, media and chat, the time rewritten as ISO UTC", async () => {
    const result = await tool("x.schedule_post").run(
      { content: "later", sendAt: "2026-03-02T12:30:00+02:00", media_refs: ["123", 456, ""], chatSessionId: "chat-9" },
      secretsFor("u1"),
    );
    expect(result.output).toBe("X post scheduled for 2026-03-02T10:30:00.000Z.");
    expect(store.listScheduledXPosts("u1")).toEqual([
      {
        id: expect.stringMatching(/^[0-9a-f-]{36}$/),
        userId: "u1",
        xAccountId: accounts.u1,
        content: "later",
        mediaRefs: ["123", "456"],
        scheduledFor: "2026-03-02T10:30:00.000Z",
        linkedChatSessionId: "chat-9",
        status: "pending",
        createdAt: T0.toISOString(),
        updatedAt: T0.toISOString(),
      },
    ]);
  });

  it("keeps posts per user, with the local user when the call had none", async () => {
    await schedule(undefined, "anon", 5);
    await schedule("u1", "mine", 5);
    const list = (u?: string, status?: string) => tool("x.list_scheduled_posts").run(status ? { status } : {}, u ? { VARNOK_USER_ID: u } : {});
    expect(JSON.parse((await list()).output).scheduled_posts.map((p: { content: string }) => p.content)).toEqual(["anon"]);
    expect((await list("u1")).details).toMatchObject({ count: 1, scheduled_posts: [{ content: "mine", userId: "u1" }] });
    expect((await list("u2")).details).toMatchObject({ count: 0 });
  });
});

describe("listing and cancelling", () => {
  it("lists all states earliest first, or one state; cancels only pending posts", async () => {
    const late = await schedule("u1", "late", 30);
    const early = await schedule("u1", "early", 10);
    const gone = await schedule("u1", "gone", 20);
    store.updateScheduledXPost(early.id, { status: "sent", xPostId: "1" });
    store.updateScheduledXPost(late.id, { status: "failed", error: "boom" });
    const cancel = (id: unknown, userId = "u1") => tool("x.cancel_scheduled_post").run({ scheduledPostId: id }, { VARNOK_USER_ID: userId });

    expect(await cancel(gone.id)).toMatchObject({ success: true, output: `Cancelled scheduled X post ${gone.id}.`, details: { scheduledPost: { status: "cancelled" } } });
    const again = await cancel(gone.id);
    expect(again).toMatchObject({ success: false, error: `validation_error: Scheduled X post ${gone.id} is cancelled; only a pending post can be cancelled.` });
    expect((await cancel(early.id)).error).toBe(`validation_error: Scheduled X post ${early.id} is sent; only a pending post can be cancelled.`);
    expect((await cancel(early.id, "u2")).error).toBe("not_found: Scheduled X post was not found.");
    expect((await tool("x.cancel_scheduled_post").run({ id: 5 }, {})).error).toBe("validation_error: scheduled post id is required.");

    const all = await tool("x.list_scheduled_posts").run({}, { VARNOK_USER_ID: "u1" });
    expect((all.details as { scheduled_posts: { content: string; status: string }[] }).scheduled_posts.map((p) => [p.content, p.status])).toEqual([
      ["early", "sent"],
      ["gone", "cancelled"],
      ["late", "failed"],
    ]);
    const sent = await tool("x.list_scheduled_posts").run({ status: "sent" }, { VARNOK_USER_ID: "u1" });
    expect(sent.details).toMatchObject({ count: 1, scheduled_posts: [{ content: "early" }] });
  });

  it("reads unreadable storage as empty and never counts an unparseable time as due", () => {
    localStorage.setItem("scheduled_x_posts", '{"a":1}');
    expect(store.listScheduledXPosts("u1")).toEqual([]);
    const post = store.createScheduledXPost({ userId: "u1", content: "c", scheduledFor: "not a time", linkedChatSessionId: "" });
    expect(post.mediaRefs).toEqual([]);
    expect(store.dueScheduledXPosts(Date.parse("2100-01-01"))).toEqual([]);
  });
});

describe("the worker", () => {
  it("publishes the user's due posts newest-created first through the registry, once", async () => {
    await schedule("u1", "older", 1);
    vi.setSystemTime(T0.getTime() + 1000);
    await schedule("u1", "newer", 2, { media_refs: ["1500"] });
    await schedule("u1", "not yet", 60);
    await schedule("u2", "someone else's", 1);

    vi.setSystemTime(T0.getTime() + 3 * 60_000);
    const changed = await worker.publishDueXPosts("u1");
    expect(changed.map((p) => [p.content, p.status])).toEqual([
      ["newer", "sent"],
      ["older", "sent"],
    ]);
    expect(postsSent()).toEqual([
      { text: "newer", auth: `Bearer ${tokens.u1}` },
      { text: "older", auth: `Bearer ${tokens.u1}` },
    ]);
    expect(JSON.parse(x.requests.find((r) => r.method === "POST")!.body).media).toEqual({ media_ids: ["1500"] });
    const sentIds = changed.map((p) => p.xPostId);
    expect(sentIds.every((id) => id && x.posts.has(id))).toBe(true);

    expect(await worker.publishDueXPosts("u1")).toEqual([]);
    expect(postsSent()).toHaveLength(2);
    expect(store.listScheduledXPosts("u2")[0].status).toBe("pending");
  });

  it("marks a failed post failed with its error and never retries it", async () => {
    const post = await schedule("u1", "will fail", 1);
    x.failNext("/2/tweets", 429, { method: "POST" });
    vi.setSystemTime(T0.getTime() + 2 * 60_000);
    expect(await worker.publishDueXPosts("u1")).toMatchObject([{ id: post.id, status: "failed", error: "rate_limited: X API rate limit reached." }]);
    expect(await worker.publishDueXPosts("u1")).toEqual([]);
    expect(x.requests.filter((r) => r.method === "POST")).toHaveLength(1);
  });

  it("does not publish a post cancelled while the pass is under way", async () => {
    const first = await schedule("u1", "first", 1);
    vi.setSystemTime(T0.getTime() + 1000);
    const second = await schedule("u1", "second", 1);
    vi.setSystemTime(T0.getTime() + 2 * 60_000);
    const pass = worker.publishDueXPosts("u1");
    // The pass publishes "second" first; "first" is cancelled before its turn.
    store.cancelScheduledXPost("u1", first.id);
    const changed = await pass;
    expect(changed.map((p) => p.id)).toEqual([second.id]);
    expect(postsSent().map((p) => p.text)).toEqual(["second"]);
    expect(store.getScheduledXPost(first.id)?.status).toBe("cancelled");
  });

  it("ends a pass that is under way at sign-out, before the next post", async () => {
    await schedule("u1", "first", 1);
    vi.setSystemTime(T0.getTime() + 1000);
    await schedule("u1", "second", 1);
    vi.setSystemTime(T0.getTime() + 2 * 60_000);
    const pass = worker.publishDueXPosts("u1");
    worker.stopXScheduledPostWorker();
    expect((await pass).map((p) => p.content)).toEqual(["second"]);
    expect(postsSent().map((p) => p.text)).toEqual(["second"]);
    expect(store.listScheduledXPosts("u1").find((p) => p.content === "first")?.status).toBe("pending");
  });

  it("lets only one pass run at a time", async () => {
    await schedule("u1", "one", 1);
    vi.setSystemTime(T0.getTime() + 2 * 60_000);
    const [a, b] = await Promise.all([worker.publishDueXPosts("u1"), worker.publishDueXPosts("u1")]);
    expect([a.length, b.length]).toEqual([1, 0]);
    expect(postsSent()).toHaveLength(1);
  });

  it("runs a pass at start, then ticks no more often than every 5 seconds", async () => {
    await schedule("u1", "overdue", 1);
    await schedule("u1", "soon", 2);
    vi.setSystemTime(T0.getTime() + 90_000);
    worker.startXScheduledPostWorker("u1", 1000);
    await until(() => statusOf("u1", "overdue") === "sent");
    expect(postsSent().map((p) => p.text)).toEqual(["overdue"]);

    vi.setSystemTime(T0.getTime() + 120_000);
    vi.advanceTimersByTime(4_000);
    await realSleep(150);
    expect(postsSent()).toHaveLength(1);
    vi.advanceTimersByTime(1_000);
    await until(() => statusOf("u1", "soon") === "sent");
    expect(postsSent().map((p) => p.text)).toEqual(["overdue", "soon"]);
  });

  it("stops at sign-out, so no request reaches X afterwards", async () => {
    await schedule("u1", "after sign-out", 2);
    await startup.runBackgroundStep("startXScheduledPostWorker", () => worker.startXScheduledPostWorker("u1"));
    startup.stopBackgroundWork();
    vi.setSystemTime(T0.getTime() + 10 * 60_000);
    vi.advanceTimersByTime(10 * 60_000);
    await realSleep(200);
    expect(x.requests).toHaveLength(0);
    expect(store.listScheduledXPosts("u1")[0].status).toBe("pending");
  });

  it("publishes only the new user's posts, with their own token, after another sign-in", async () => {
    await schedule("u1", "ada's", 1);
    await schedule("u2", "bob's", 1);
    worker.startXScheduledPostWorker("u1");
    worker.startXScheduledPostWorker("u2");
    vi.setSystemTime(T0.getTime() + 2 * 60_000);
    vi.advanceTimersByTime(60_000);
    await until(() => statusOf("u2", "bob's") === "sent");
    await realSleep(100);
    expect(postsSent()).toEqual([{ text: "bob's", auth: `Bearer ${tokens.u2}` }]);
    expect(store.listScheduledXPosts("u1")[0].status).toBe("pending");
  });

  it("is the start-up chain's step for the signed-in user", async () => {
    const step = vi.fn();
    startup.registerBackgroundStep("startXScheduledPostWorker", step);
    (await import("../../../src/tools/x/install")).installXScheduledPosts();
    await schedule("u1", "due at sign-in", 1);
    vi.setSystemTime(T0.getTime() + 2 * 60_000);
    await startup.runLoginBackgroundSteps("u1");
    await until(() => statusOf("u1", "due at sign-in") === "sent");
    expect(postsSent()).toEqual([{ text: "due at sign-in", auth: `Bearer ${tokens.u1}` }]);
    expect(step).not.toHaveBeenCalled();
    startup.stopBackgroundWork();
  });
});
