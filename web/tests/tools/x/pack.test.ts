import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { startXStandin, type XStandin } from "../../../../tools/standins/x/index";
import { setBuildSettingsSource } from "../../../src/data/secrets";
import { ALL_MANIFESTS } from "../../../src/tools";
import { X_MANIFEST, X_TOOLS, addRecentXReferences, listRecentXReferences, type RecentXReference } from "../../../src/tools/x";

let x: XStandin;
let ada: { user: { id: string }; token: string };
let bob: { user: { id: string }; token: string };

const HU_CHOOSE = "validation_error: Több X-fiók van csatlakoztatva. Add meg, melyik fiókból menjen ki a tartalom (xAccountId / connectedAccountId).";
const HU_CONNECT = "insufficient_scope: Ehhez előbb csatlakoztatnod kell az X-fiókodat a Connections oldalon.";

beforeAll(async () => {
  x = await startXStandin();
  ada = x.addUser({ username: "ada", name: "Ada Lovelace", profile_image_url: "http://pbs.example/ada.jpg" });
  bob = x.addUser({ username: "bob", name: "Bob", description: "Builds things" });
  x.addPost({ text: "Analytical engines are fun", author_id: ada.user.id, attachments: { media_keys: ["3_1"] } });
  x.addPost({ text: "Bob on engines", author_id: bob.user.id, lang: "hu" });
  setBuildSettingsSource(() => ({ VARNOK_X_API_BASE: x.url }));
});
afterAll(() => x.stop());
beforeEach(() => {
  localStorage.clear();
  x.requests.length = 0;
});

const tool = (name: string) => {
  const found = X_TOOLS.find((t) => t.name === name);
  if (!found) throw new Error(`no tool ${name}`);
  return found;
};
const call = (name: string, args: Record<string, unknown>, secrets: Record<string, string>) => tool(name).run(args, secrets);
const user = (who = ada, extra: Record<string, string> = {}) => ({
  X_BEARER_TOKEN: who.token,
  X_WRITE_ACCESS_TOKEN: who.token,
  VARNOK_CONNECTED_ACCOUNT_COUNT: "1",
  VARNOK_CONNECTED_ACCOUNT_ID: "acc-1",
  VARNOK_USER_ID: "u1",
  ...extra,
});
const appOnly = () => ({ X_APP_BEARER: x.appBearer, X_BEARER_TOKEN: x.appBearer, VARNOK_CONNECTED_ACCOUNT_COUNT: "0", VARNOK_USER_ID: "u1" });
const lastGet = () => [...x.requests].reverse().find((r) => r.method === "GET")!;

describe("the manifest", () => {
  it("lists the 30 tools in catalogue order and sits in ALL_MANIFESTS", () => {
    expect(X_TOOLS.map((t) => t.name.slice(2))).toEqual([
      "test_connection", "search_posts", "search_recent_posts", "get_post", "search_users", "get_user_profile", "get_user",
      "get_user_timeline", "get_user_posts", "get_post_replies", "get_thread", "get_own_profile", "get_own_timeline",
      "get_own_bookmarks", "create_post", "reply_to_post", "create_thread", "delete_post", "schedule_post",
      "list_scheduled_posts", "cancel_scheduled_post", "upload_media", "like_post", "follow_user", "unfollow_user",
      "create_quote_post_action", "unavailable_operations", "analyze_topic", "generate_content_ideas_from_posts",
      "extract_competitor_posts",
    ]);
    expect(ALL_MANIFESTS).toContain(X_MANIFEST);
    expect(Object.fromEntries(X_TOOLS.filter((t) => t.risk !== "external_read").map((t) => [t.name, t.risk]))).toEqual({
      "x.create_post": "external_send",
      "x.reply_to_post": "external_send",
      "x.create_thread": "external_send",
      "x.delete_post": "destructive",
      "x.schedule_post": "external_send",
      "x.cancel_scheduled_post": "destructive",
      "x.upload_media": "external_write",
      "x.like_post": "external_send",
      "x.follow_user": "external_send",
      "x.unfollow_user": "external_send",
      "x.create_quote_post_action": "external_send",
      "x.unavailable_operations": "read_only",
    });
  });
});

describe("X API requests", () => {
  it.each([
    [401, "invalid_auth: X rejected the configured credentials."],
    [403, "insufficient_scope: X credentials do not have permission for this operation."],
    [404, "not_found: X resource was not found."],
    [429, "rate_limited: X API rate limit reached."],
    [503, "provider_error: X API returned HTTP 503."],
  ])("maps HTTP %i to one error line, sent once", async (status, error) => {
    x.failNext("/2/tweets/search/recent", status);
    const result = await call("x.search_posts", { query: "engines" }, appOnly());
    expect(result).toEqual({ success: false, output: "", error, details: { provider: "x" } });
    expect(x.requests).toHaveLength(1);
  });

  it("sends the bearer and JSON content type on reads, and fails without a token or a reachable server", async () => {
    await call("x.get_post", { id: "1" }, appOnly());
    expect(lastGet()).toMatchObject({ authorization: `Bearer ${x.appBearer}`, contentType: "application/json" });
    expect(await call("x.get_post", { id: "1" }, {})).toMatchObject({ success: false, error: "missing_auth: Connect X / Twitter first." });

    setBuildSettingsSource(() => ({ VARNOK_X_API_BASE: "http://127.0.0.1:9" }));
    try {
      expect((await call("x.get_post", { id: "1" }, appOnly())).error).toMatch(/^provider_error: X API request failed: .+/);
    } finally {
      setBuildSettingsSource(() => ({ VARNOK_X_API_BASE: x.url }));
    }
  });

  it("reads in user context when an account is connected, even when the app bearer is present", async () => {
    await call("x.get_post", { id: "1" }, { ...user(), X_APP_BEARER: x.appBearer });
    expect(lastGet().authorization).toBe(`Bearer ${ada.token}`);
  });
});

describe("search", () => {
  it.each([
    [{ from_user: "@ada" }, "from:ada", "10"],
    [{ query: "engines", has_media: "1", lang: "en", fromUser: "ada" }, "engines from:ada lang:en has:media", "10"],
    [{ q: "engines", since: "2026-01-01", until: "2026-02-01", hasMedia: false }, "engines since:2026-01-01 until:2026-02-01", "10"],
    [{ query: "engines", max_results: 3 }, "engines", "10"],
    [{ query: "engines", max_results: 500 }, "engines", "100"],
    [{ query: "engines", maxResults: "42" }, "engines", "42"],
    [{ query: "engines", max_results: "many" }, "engines", "10"],
  ])("%j sends query %s with max_results %s", async (args, query, max) => {
    const result = await call("x.search_posts", args, appOnly());
    expect(result.success).toBe(true);
    expect(lastGet().query).toMatchObject({ query, max_results: max });
    expect((result.details as { summary: string }).summary).toBe(`Searched recent X posts for "${query}".`);
  });

  it("finds posts and counts them; an empty query is refused without a request", async () => {
    const found = await call("x.search_posts", { query: "engines", from_user: "ada", has_media: true }, appOnly());
    expect(found.details).toMatchObject({ resultCount: 1, data: { data: [{ text: "Analytical engines are fun" }] } });
    expect(await call("x.search_posts", { query: "  " }, appOnly())).toMatchObject({ error: "validation_error: query is required." });
    expect(await call("x.search_posts", {}, appOnly())).toMatchObject({ error: "validation_error: query is required." });
    expect(x.requests.filter((r) => r.path.includes("search"))).toHaveLength(1);
  });

  it.each([
    ["x.analyze_topic", { topic: "engines" }, "engines", "25"],
    ["x.generate_content_ideas_from_posts", { query: "engines", max_results: 40 }, "engines", "40"],
    ["x.search_recent_posts", { query: "engines" }, "engines", "10"],
  ])("%s runs the search with its own default count", async (name, args, query, max) => {
    expect((await call(name, args, appOnly())).success).toBe(true);
    expect(lastGet().query).toMatchObject({ query, max_results: max });
  });
});

describe("reads", () => {
  it.each([
    ["x.get_post", { id: 12 }, "validation_error: post id is required."],
    ["x.get_post_replies", { postId: 3 }, "validation_error: post id is required."],
    ["x.search_users", { query: " , @" }, "validation_error: query or username is required."],
    ["x.get_user_profile", {}, "validation_error: username or user id is required."],
    ["x.get_user_timeline", { username: "ada" }, "validation_error: userId is required."],
    ["x.extract_competitor_posts", { userIds: ["", null] }, "validation_error: userIds is required."],
  ])("%s with %j fails before any request", async (name, args, error) => {
    expect(await call(name, args, appOnly())).toMatchObject({ success: false, error });
    expect(x.requests).toHaveLength(0);
  });

  it("resolves user names, profiles by name or id, timelines with their clamp and replies by conversation", async () => {
    const users = await call("x.search_users", { query: "@ada, @bob nobody" }, appOnly());
    expect(lastGet().query.usernames).toBe("ada,bob,nobody");
    expect(users.details).toMatchObject({ summary: "Fetched X user profiles for ada, bob, nobody.", resultCount: 2 });

    expect((await call("x.get_user", { username: "@bob", id: ada.user.id }, appOnly())).details).toMatchObject({ summary: "Fetched X user bob.", data: { data: { id: bob.user.id } } });
    expect(lastGet().path).toBe("/2/users/by/username/bob");
    await call("x.get_user_profile", { user_id: ada.user.id }, appOnly());
    expect(lastGet()).toMatchObject({ path: `/2/users/${ada.user.id}`, query: { "user.fields": "username,description,public_metrics,verified,profile_image_url" } });

    const timeline = await call("x.get_user_posts", { userId: ada.user.id, max_results: 3 }, appOnly());
    expect(lastGet().query.max_results).toBe("5");
    expect(timeline.details).toMatchObject({ summary: `Fetched posts for X user ${ada.user.id}.`, resultCount: 1 });

    const root = x.addPost({ text: "root", author_id: ada.user.id });
    x.addPost({ text: "a reply", author_id: bob.user.id, conversation_id: root.id });
    const replies = await call("x.get_thread", { id: root.id }, appOnly());
    expect(lastGet().query).toMatchObject({ query: `conversation_id:${root.id}`, max_results: "25" });
    expect(replies.details).toMatchObject({ summary: `Fetched replies/thread for X post ${root.id}.`, resultCount: 1 });
  });

  it("reads the connected account's own profile, timeline and bookmarks with the user token only", async () => {
    expect(await call("x.get_own_profile", {}, appOnly())).toMatchObject({ success: false, error: HU_CONNECT });
    expect(await call("x.get_own_bookmarks", {}, appOnly())).toMatchObject({ success: false, error: HU_CONNECT });
    expect(x.requests).toHaveLength(0);

    expect((await call("x.get_own_profile", {}, user())).details).toMatchObject({ summary: "Fetched connected X account profile.", data: { data: { username: "ada" } } });
    const bookmarked = x.addPost({ text: "worth keeping", author_id: bob.user.id });
    x.bookmark(ada.user.id, bookmarked.id);
    x.requests.length = 0;
    const marks = await call("x.get_own_bookmarks", { maxResults: 1 }, user());
    expect(x.requests.map((r) => r.path)).toEqual(["/2/users/me", `/2/users/${ada.user.id}/bookmarks`]);
    expect(lastGet().query.max_results).toBe("5");
    expect(marks.details).toMatchObject({ summary: "Fetched connected X account bookmarks.", resultCount: 1 });
    expect((await call("x.get_own_timeline", {}, user())).details).toMatchObject({ summary: "Fetched connected X account timeline." });

    x.failNext("/2/users/me", 401);
    expect((await call("x.get_own_timeline", {}, user())).error).toBe("invalid_auth: X rejected the configured credentials.");
  });

  it("collects competitor timelines, keeping failures per id", async () => {
    x.failNext(`/2/users/${bob.user.id}/tweets`, 429);
    const result = await call("x.extract_competitor_posts", { userIds: [ada.user.id, bob.user.id] }, appOnly());
    expect(result.success).toBe(true);
    expect(result.details).toMatchObject({
      summary: "Fetched competitor posts for 2 X users.",
      results: { [ada.user.id]: { data: expect.any(Array) }, [bob.user.id]: { error: "rate_limited: X API rate limit reached." } },
    });
    expect(JSON.parse(result.output)[bob.user.id].error).toBe("rate_limited: X API rate limit reached.");
  });
});

describe("connection test", () => {
  it.each([
    ["app-only", appOnly, "Connected to X with app-only read/search.", { readOnly: true, writeAvailable: false }],
    ["a user", () => user(), "Connected to X as @ada.", { readOnly: false, writeAvailable: true, account: { username: "ada" } }],
  ])("with %s credentials", async (_label, secrets, output, details) => {
    expect(await call("x.test_connection", {}, secrets())).toMatchObject({ success: true, output, details });
  });

  it("asks for a token when there is none", async () => {
    expect((await call("x.test_connection", {}, { VARNOK_USER_ID: "u1" })).error).toBe(
      "missing_auth: Add X_APP_BEARER for app-only read/search or connect an X account.",
    );
  });
});

describe("writing", () => {
  it("creates a post with reply, quote and media, reads it back and records it", async () => {
    const target = x.addPost({ text: "reply to me", author_id: bob.user.id });
    const result = await call("x.create_post", { content: "hello", replyToPostId: target.id, quotePostId: "77", mediaIds: ["5", "", 6] }, user());
    expect(result.success).toBe(true);
    expect(result.output).toMatch(/\}\n\nRead-back: verified$/);
    const sent = x.requests.find((r) => r.method === "POST")!;
    expect(sent.authorization).toBe(`Bearer ${ada.token}`);
    expect(JSON.parse(sent.body)).toEqual({ text: "hello", reply: { in_reply_to_tweet_id: target.id }, quote_tweet_id: "77", media: { media_ids: ["5", "6"] } });
    const id = (result.details as { postId: string }).postId;
    expect(result.details).toMatchObject({ readBack: true, readBackDetails: { data: { id, text: "hello" } } });
    expect(listRecentXReferences("u1")[0]).toMatchObject({ kind: "x_post", refId: id, label: `X post ${id}`, detail: "hello", url: `https://x.com/i/web/status/${id}`, userId: "u1" });
  });

  it("returns a creation answer without an id unchanged, and a failed read-back as a success with its error", async () => {
    x.omitNextCreatedId();
    const bare = await call("x.create_post", { text: "no id" }, user());
    expect(bare.success).toBe(true);
    expect(bare.output).not.toContain("Read-back");
    expect(x.requests.filter((r) => r.method === "GET")).toHaveLength(0);

    x.failNext("/2/tweets/1", 500, { method: "GET" });
    const unread = await call("x.create_post", { text: "read me" }, user());
    expect(unread.success).toBe(true);
    expect(unread.output).toMatch(/\n\nRead-back: provider_error: X API returned HTTP 500\.$/);
    expect(unread.details).toMatchObject({ readBack: false });
  });

  it.each(["x.create_post", "x.delete_post", "x.schedule_post"])("%s asks which of two accounts to use; reads do not", async (name) => {
    const two = user(ada, { VARNOK_CONNECTED_ACCOUNT_COUNT: "2" });
    const args = { text: "t", id: "1", scheduledFor: new Date(Date.now() + 3_600_000).toISOString() };
    expect(await call(name, args, two)).toMatchObject({ success: false, output: "", error: HU_CHOOSE });
    expect(x.requests).toHaveLength(0);
    expect((await call(name, { ...args, xAccountId: "acc-1" }, two)).success).toBe(true);
    expect((await call("x.search_posts", { query: "engines" }, two)).success).toBe(true);
  });

  it.each(["x.create_post", "x.delete_post", "x.schedule_post"])("%s needs a connected account, not the app bearer", async (name) => {
    const args = { text: "t", id: "1", scheduledFor: new Date(Date.now() + 3_600_000).toISOString() };
    expect(await call(name, args, appOnly())).toMatchObject({ success: false, error: HU_CONNECT });
    expect(x.requests).toHaveLength(0);
  });

  it("replies to the named post, and deletes a post", async () => {
    expect((await call("x.reply_to_post", { text: "re" }, user())).error).toBe("validation_error: reply post id is required.");
    const target = x.addPost({ text: "target", author_id: bob.user.id });
    const reply = await call("x.reply_to_post", { text: "re", postId: target.id }, user());
    const replyId = (reply.details as { postId: string }).postId;
    expect(x.posts.get(replyId)).toMatchObject({ conversation_id: target.id, in_reply_to_user_id: bob.user.id });

    expect(await call("x.delete_post", { post_id: replyId }, user())).toMatchObject({ success: true, output: `Deleted X post ${replyId}.`, details: { data: { deleted: true } } });
    expect(x.posts.has(replyId)).toBe(false);
    expect((await call("x.delete_post", { id: target.id }, user())).error).toBe("insufficient_scope: X credentials do not have permission for this operation.");
  });

  it("posts at most 25 thread items, each replying to the previous one and the first to nothing", async () => {
    const texts = Array.from({ length: 30 }, (_, i) => `part ${i + 1}`);
    const result = await call("x.create_thread", { posts: ["", ...texts], inReplyToTweetId: "999", reply_to_post_id: "999" }, user());
    const ids = (result.details as { postIds: string[] }).postIds;
    expect(ids).toHaveLength(25);
    expect(result.output).toBe(`Created X thread with 25 posts: ${ids.join(", ")}`);
    const bodies = x.requests.filter((r) => r.method === "POST").map((r) => JSON.parse(r.body));
    expect(bodies).toHaveLength(25);
    expect(bodies[0]).toEqual({ text: "part 1" });
    expect(bodies.slice(1).map((b) => b.reply.in_reply_to_tweet_id)).toEqual(ids.slice(0, 24));
    expect(bodies[24].text).toBe("part 25");
  });

  it("stops a thread at its first failed post and keeps the earlier ones", async () => {
    expect((await call("x.create_thread", { posts: "one" }, user())).error).toBe("validation_error: posts is required.");
    x.failNext("/2/tweets", 403, { method: "POST", skip: 1 });
    const before = x.posts.size;
    const result = await call("x.create_thread", { posts: ["a", "b", "c"] }, user());
    expect(result).toMatchObject({ success: false, error: "insufficient_scope: X credentials do not have permission for this operation." });
    expect(x.posts.size - before).toBe(1);
    expect(x.requests.filter((r) => r.method === "POST")).toHaveLength(2);
  });
});

describe("media and unavailable operations", () => {
  it("refuses uploads and the Enterprise-only operations with their details", async () => {
    expect(await call("x.upload_media", {}, user())).toMatchObject({ error: "validation_error: local_path_or_drive_ref is required." });
    const upload = await call("x.upload_media", { driveRef: "drive:1" }, user());
    expect(upload.error).toMatch(/^provider_error: Media upload needs the dedicated X chunked media uploader\. Attach an existing X media_id for now/);
    expect(upload.details).toEqual({ provider: "x", details: { path: "drive:1" } });

    expect(await call("x.follow_user", { username: "bob" }, user())).toEqual({
      success: false,
      output: "",
      error: 'unavailable_operation: follow_user is not available in the Varnok X integration. X exposes this only through Enterprise-level access; use "Open on X" so the user can do it manually.',
      details: { provider: "x", operation: "follow_user", openOnXOnly: true },
    });
    const list = await call("x.unavailable_operations", {}, {});
    expect(JSON.parse(list.output)).toEqual({ unavailable: ["like_post", "follow_user", "unfollow_user", "create_quote_post_action"] });
    expect(x.requests).toHaveLength(0);
  });
});

describe("recent references", () => {
  const ref = (i: number, userId?: string): RecentXReference => ({
    kind: "x_post",
    refId: String(i),
    label: `X post ${i}`,
    url: `https://x.com/i/web/status/${i}`,
    metadata: { post: { id: String(i) } },
    ...(userId ? { userId } : {}),
    cachedAt: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString(),
  });

  it("moves a post seen again to the front and keeps the newest 60", async () => {
    for (let i = 1; i <= 61; i++) addRecentXReferences([ref(i, "u1")]);
    const stored = () => JSON.parse(localStorage.getItem("x_recent_references")!) as RecentXReference[];
    expect(stored()).toHaveLength(60);
    expect(stored().map((r) => r.refId)).not.toContain("1");
    addRecentXReferences([{ ...ref(30, "u1"), cachedAt: "2027-01-01T00:00:00.000Z" }]);
    expect(stored()).toHaveLength(60);
    expect(stored()[0]).toMatchObject({ refId: "30", cachedAt: "2027-01-01T00:00:00.000Z" });
    expect(stored().filter((r) => r.refId === "30")).toHaveLength(1);
  });

  it("lists a user's references and shared ones, newest first; unreadable storage is empty", () => {
    localStorage.setItem("x_recent_references", "{not json");
    expect(listRecentXReferences()).toEqual([]);
    addRecentXReferences([ref(2, "u2"), ref(3), ref(1, "u1")]);
    expect(listRecentXReferences("u1").map((r) => r.refId)).toEqual(["3", "1"]);
    expect(listRecentXReferences().map((r) => r.refId)).toEqual(["3", "2", "1"]);
  });

  it("records users from reads, keeping image and link fields only when they are https", async () => {
    await call("x.search_users", { usernames: "ada,bob" }, appOnly());
    const [first, second] = listRecentXReferences("u1");
    const byName = Object.fromEntries([first, second].map((r) => [r.label, r]));
    expect(byName["@ada"]).toMatchObject({ kind: "x_user", refId: ada.user.id, detail: "Ada Lovelace", url: "https://x.com/ada", userId: "u1" });
    expect(byName["@ada"].metadata.user).not.toHaveProperty("profile_image_url");
    expect(byName["@bob"].metadata.user).toMatchObject({ username: "bob" });
  });
});
