/** The X read tools: search, posts, users, timelines, the connected account's own data and the connection test. */
import type { ConnectionTool, ToolResult, ToolSecrets } from "../frame";
import { X_CONNECT_ACCOUNT_MESSAGE, countArg, flagArg, readXCredentials, textArg, textList, xApiRequest, xErrorResult, xReadResult, xReadToken, xUserToken } from "./api";
import { recordXReferences } from "./references";

const T =
  "tweet.fields=created_at,author_id,public_metrics,conversation_id,attachments&expansions=author_id,attachments.media_keys&user.fields=username,name,profile_image_url,verified&media.fields=preview_image_url,url,type";
const U = "user.fields=description,public_metrics,verified,profile_image_url";
const MAX_KEYS = ["max_results", "maxResults"];
const enc = encodeURIComponent;

type Args = Record<string, unknown>;

export async function runXRead(path: string, token: string | undefined, summary: string, refKind?: "post" | "user", userId?: string): Promise<ToolResult> {
  const raw = await xApiRequest(path, token);
  if (!raw.success) return raw;
  const result = xReadResult(raw.output, summary);
  if (refKind) recordXReferences(raw.output, refKind, userId);
  return result;
}

const readToken = (secrets: ToolSecrets) => xReadToken(readXCredentials(secrets));
const userOf = (secrets: ToolSecrets) => secrets.VARNOK_USER_ID || undefined;

export function buildXSearchQuery(args: Args): string {
  const from = textArg(args, "from_user", "fromUser")?.replace(/^@/, "");
  const lang = textArg(args, "lang");
  const since = textArg(args, "since");
  const until = textArg(args, "until");
  return [
    textArg(args, "query", "q"),
    from ? `from:${from}` : "",
    lang ? `lang:${lang}` : "",
    flagArg(args, "has_media", "hasMedia") ? "has:media" : "",
    since ? `since:${since}` : "",
    until ? `until:${until}` : "",
  ]
    .filter((p) => p)
    .join(" ");
}

export async function searchPosts(args: Args, secrets: ToolSecrets): Promise<ToolResult> {
  const q = buildXSearchQuery(args);
  if (!q.trim()) return xErrorResult("validation_error", "query is required.");
  const n = countArg(args, MAX_KEYS, 10, 10, 100);
  return runXRead(`/2/tweets/search/recent?query=${enc(q)}&max_results=${n}&${T}`, readToken(secrets), `Searched recent X posts for "${q}".`, "post", userOf(secrets));
}

async function getPost(args: Args, secrets: ToolSecrets): Promise<ToolResult> {
  const id = textArg(args, "id", "postId", "post_id");
  if (!id) return xErrorResult("validation_error", "post id is required.");
  return runXRead(`/2/tweets/${enc(id)}?${T}`, readToken(secrets), `Fetched X post ${id}.`, "post", userOf(secrets));
}

async function searchUsers(args: Args, secrets: ToolSecrets): Promise<ToolResult> {
  const raw = textArg(args, "query", "username", "usernames");
  const names = (raw ?? "")
    .replace(/^@/, "")
    .split(/[\s,]+/)
    .map((n) => n.replace(/^@/, ""))
    .filter((n) => n)
    .slice(0, 100);
  if (names.length === 0) return xErrorResult("validation_error", "query or username is required.");
  return runXRead(`/2/users/by?usernames=${enc(names.join(","))}&${U}`, readToken(secrets), `Fetched X user profiles for ${names.join(", ")}.`, "user", userOf(secrets));
}

async function getUserProfile(args: Args, secrets: ToolSecrets): Promise<ToolResult> {
  const username = textArg(args, "username", "username_or_id", "usernameOrId")?.replace(/^@/, "");
  const id = textArg(args, "id", "userId", "user_id");
  if (!username && !id) return xErrorResult("validation_error", "username or user id is required.");
  const path = username
    ? `/2/users/by/username/${enc(username)}?${U}`
    : `/2/users/${enc(id!)}?user.fields=username,description,public_metrics,verified,profile_image_url`;
  return runXRead(path, readToken(secrets), `Fetched X user ${username ?? id}.`, "user", userOf(secrets));
}

export async function getUserTimeline(args: Args, secrets: ToolSecrets): Promise<ToolResult> {
  const id = textArg(args, "userId", "id", "username_or_id");
  if (!id) return xErrorResult("validation_error", "userId is required.");
  const n = countArg(args, MAX_KEYS, 10, 5, 100);
  return runXRead(
    `/2/users/${enc(id)}/tweets?max_results=${n}&tweet.fields=created_at,public_metrics,conversation_id,attachments`,
    readToken(secrets),
    `Fetched posts for X user ${id}.`,
    "post",
    userOf(secrets),
  );
}

async function getPostReplies(args: Args, secrets: ToolSecrets): Promise<ToolResult> {
  const id = textArg(args, "id", "postId", "post_id");
  if (!id) return xErrorResult("validation_error", "post id is required.");
  const n = countArg(args, MAX_KEYS, 25, 10, 100);
  return runXRead(
    `/2/tweets/search/recent?query=${enc(`conversation_id:${id}`)}&max_results=${n}&tweet.fields=created_at,author_id,public_metrics,conversation_id,in_reply_to_user_id&expansions=author_id&user.fields=username,name,profile_image_url,verified`,
    readToken(secrets),
    `Fetched replies/thread for X post ${id}.`,
    "post",
    userOf(secrets),
  );
}

async function getOwnProfile(_args: Args, secrets: ToolSecrets): Promise<ToolResult> {
  const token = xUserToken(readXCredentials(secrets));
  if (!token) return xErrorResult("insufficient_scope", X_CONNECT_ACCOUNT_MESSAGE);
  return runXRead(
    "/2/users/me?user.fields=username,name,description,public_metrics,verified,profile_image_url",
    token,
    "Fetched connected X account profile.",
    "user",
    userOf(secrets),
  );
}

/** The own-account list reads: who "me" is first, then the list under that id. */
function ownList(list: (me: string, n: number) => string, summary: string) {
  return async (args: Args, secrets: ToolSecrets): Promise<ToolResult> => {
    const token = xUserToken(readXCredentials(secrets));
    if (!token) return xErrorResult("insufficient_scope", X_CONNECT_ACCOUNT_MESSAGE);
    const me = await xApiRequest("/2/users/me", token);
    if (!me.success) return me;
    const id = ((me.details as { data?: { id?: unknown } } | undefined)?.data?.id ?? undefined) as unknown;
    if (typeof id !== "string" || id === "") return xErrorResult("provider_error", "X did not return the connected user id.");
    return runXRead(list(enc(id), countArg(args, MAX_KEYS, 10, 5, 100)), token, summary, "post", userOf(secrets));
  };
}

async function testConnection(_args: Args, secrets: ToolSecrets): Promise<ToolResult> {
  const c = readXCredentials(secrets);
  if (!xReadToken(c)) return xErrorResult("missing_auth", "Add X_APP_BEARER for app-only read/search or connect an X account.");
  if (c.userAccessToken) {
    const me = await xApiRequest("/2/users/me?user.fields=username,name,verified,profile_image_url", c.userAccessToken);
    if (!me.success) return me;
    recordXReferences(me.output, "user", userOf(secrets));
    const account = ((me.details as { data?: unknown }).data ?? {}) as Record<string, unknown>;
    const username = typeof account.username === "string" && account.username ? account.username : "";
    return {
      success: true,
      output: username ? `Connected to X as @${username}.` : "Connected to X.",
      details: { account, readOnly: false, writeAvailable: c.hasWriteTokens },
    };
  }
  const probe = await xApiRequest("/2/tweets/search/recent?query=from%3AXDevelopers&max_results=10", c.bearerToken);
  if (!probe.success) return probe;
  return { success: true, output: "Connected to X with app-only read/search.", details: { readOnly: true, writeAvailable: false } };
}

async function extractCompetitorPosts(args: Args, secrets: ToolSecrets): Promise<ToolResult> {
  const ids = textList(args.userIds) ?? [];
  if (ids.length === 0) return xErrorResult("validation_error", "userIds is required.");
  const results: Record<string, unknown> = {};
  const taken = ids.slice(0, 10);
  for (const id of taken) {
    const r = await getUserTimeline({ userId: id, max_results: 10 }, secrets);
    results[id] = r.success ? ((r.details as { data?: unknown }).data ?? {}) : { error: r.error };
  }
  return { success: true, output: JSON.stringify(results), details: { summary: `Fetched competitor posts for ${taken.length} X users.`, results } };
}

const withDefaultCount = (args: Args, fallback: number): Args => {
  const given = args.max_results ?? args.maxResults;
  const rest = { ...args };
  delete rest.maxResults;
  return { ...rest, max_results: given ?? fallback };
};

const tool = (name: string, description: string, run: ConnectionTool["run"], risk: ConnectionTool["risk"] = "external_read"): ConnectionTool => ({ name, description, risk, run });

export const X_READ_TOOLS_HEAD: ConnectionTool[] = [
  tool("x.test_connection", "Verify X credentials and report app-only read and user write capabilities.", testConnection),
  tool("x.search_posts", "Search recent public X posts with optional filters. App-only read is supported", searchPosts),
  tool("x.search_recent_posts", "Alias for x.search_posts.", searchPosts),
  tool("x.get_post", "Get one X post by id.", getPost),
  tool("x.search_users", "Resolve one or more X usernames from a query/handle. App-only read is supported", searchUsers),
  tool("x.get_user_profile", "Get an X user by id or username.", getUserProfile),
  tool("x.get_user", "Alias for x.get_user_profile.", getUserProfile),
  tool("x.get_user_timeline", "List recent posts for an X user id.", getUserTimeline),
  tool("x.get_user_posts", "Alias for x.get_user_timeline.", getUserTimeline),
  tool("x.get_post_replies", "Fetch recent replies in a post conversation.", getPostReplies),
  tool("x.get_thread", "Alias for x.get_post_replies.", getPostReplies),
  tool("x.get_own_profile", "Get the connected X account profile. Requires a connected user account.", getOwnProfile),
  tool(
    "x.get_own_timeline",
    "Fetch the connected X account's own recent posts. Requires a connected user account.",
    ownList((me, n) => `/2/users/${me}/tweets?max_results=${n}&tweet.fields=created_at,public_metrics,conversation_id,attachments`, "Fetched connected X account timeline."),
  ),
  tool(
    "x.get_own_bookmarks",
    "Fetch the connected X account's bookmarks. Requires a connected user account.",
    ownList((me, n) => `/2/users/${me}/bookmarks?max_results=${n}&tweet.fields=created_at,author_id,public_metrics`, "Fetched connected X account bookmarks."),
  ),
];

export const X_READ_TOOLS_TAIL: ConnectionTool[] = [
  tool("x.analyze_topic", "Collect recent posts for a topic so Varnok can summarize them.", (args, secrets) => {
    const query = textArg(args, "topic") ?? textArg(args, "query");
    const rest: Args = { ...withDefaultCount(args, 25) };
    delete rest.q;
    return searchPosts({ ...rest, query }, secrets);
  }),
  tool("x.generate_content_ideas_from_posts", "Collect recent posts for a query so Varnok can generate content ideas.", (args, secrets) =>
    searchPosts(withDefaultCount(args, 25), secrets),
  ),
  tool("x.extract_competitor_posts", "Fetch recent posts from competitor user ids.", extractCompetitorPosts),
];
