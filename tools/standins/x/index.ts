/**
 * A stand-in X API v2 on 127.0.0.1: users, posts and bookmarks in memory, bearer tokens for the app and for
 * each user, the v2 paths and JSON shapes the X pack calls, X's problem bodies for errors, and a request log.
 */
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface XUser {
  id: string;
  username: string;
  name: string;
  description?: string;
  verified?: boolean;
  profile_image_url?: string;
  public_metrics?: Record<string, number>;
}

export interface XPost {
  id: string;
  text: string;
  author_id: string;
  created_at: string;
  conversation_id: string;
  lang?: string;
  in_reply_to_user_id?: string;
  referenced_tweets?: { type: "replied_to" | "quoted"; id: string }[];
  attachments?: { media_keys?: string[]; media_ids?: string[] };
  public_metrics: { retweet_count: number; reply_count: number; like_count: number; quote_count: number };
}

export interface XLoggedRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  authorization: string | undefined;
  contentType: string | undefined;
  body: string;
}

export interface XStandin {
  url: string;
  /** The application's bearer token: app-only reads, no user context. */
  appBearer: string;
  requests: XLoggedRequest[];
  users: Map<string, XUser>;
  posts: Map<string, XPost>;
  /** Adds a user and gives back a user-context access token for them. */
  addUser(user: Omit<XUser, "id"> & { id?: string }): { user: XUser; token: string };
  addPost(post: Partial<XPost> & { text: string; author_id: string }): XPost;
  bookmark(userId: string, postId: string): void;
  /** The next `count` requests whose path starts with `pathPrefix` (and method, when given) answer `status`. */
  failNext(pathPrefix: string, status: number, options?: { method?: string; count?: number; skip?: number }): void;
  /** Post creation answers 201 without a `data.id` next time. */
  omitNextCreatedId(): void;
  stop(): Promise<void>;
}

const PROBLEM_TITLES: Record<number, string> = {
  400: "Invalid Request",
  401: "Unauthorized",
  403: "Forbidden",
  404: "Not Found Error",
  429: "Too Many Requests",
  500: "Internal Server Error",
  503: "Service Unavailable",
};

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", reject);
  });
}

function send(res: ServerResponse, status: number, body: unknown): void {
  res.writeHead(status, { "Content-Type": "application/json; charset=utf-8" });
  res.end(JSON.stringify(body));
}

function problem(res: ServerResponse, status: number, detail?: string): void {
  const title = PROBLEM_TITLES[status] ?? "Error";
  send(res, status, { title, detail: detail ?? title, type: "about:blank", status });
}

/** The search operators the pack sends: free words, from:, lang:, has:media, conversation_id:, since:, until:. */
function matches(post: XPost, query: string, users: Map<string, XUser>): boolean {
  for (const term of query.split(/\s+/).filter(Boolean)) {
    const [op, ...rest] = term.split(":");
    const value = rest.join(":");
    if (rest.length > 0 && op === "from") {
      if (users.get(post.author_id)?.username.toLowerCase() !== value.toLowerCase()) return false;
    } else if (rest.length > 0 && op === "lang") {
      if ((post.lang ?? "en") !== value) return false;
    } else if (term === "has:media") {
      if (!post.attachments?.media_keys?.length && !post.attachments?.media_ids?.length) return false;
    } else if (rest.length > 0 && op === "conversation_id") {
      if (post.conversation_id !== value || post.id === value) return false;
    } else if (rest.length > 0 && (op === "since" || op === "until")) {
      continue;
    } else if (!post.text.toLowerCase().includes(term.toLowerCase())) {
      return false;
    }
  }
  return true;
}

export async function startXStandin(): Promise<XStandin> {
  const users = new Map<string, XUser>();
  const posts = new Map<string, XPost>();
  const bookmarks = new Map<string, string[]>();
  const tokens = new Map<string, string>();
  const requests: XLoggedRequest[] = [];
  const failures: { prefix: string; status: number; method?: string; count: number; skip: number }[] = [];
  const appBearer = `app-${Math.random().toString(36).slice(2)}`;
  let nextId = 1_800_000_000_000_000_000n;
  let omitId = false;

  const newId = () => String(nextId++);

  function addPost(p: Partial<XPost> & { text: string; author_id: string }): XPost {
    const id = p.id ?? newId();
    const post: XPost = {
      id,
      created_at: new Date().toISOString(),
      conversation_id: id,
      public_metrics: { retweet_count: 0, reply_count: 0, like_count: 0, quote_count: 0 },
      ...p,
    };
    posts.set(id, post);
    return post;
  }

  /** Newest first, as X lists them. */
  const newestFirst = (list: XPost[]) => [...list].sort((a, b) => (BigInt(a.id) < BigInt(b.id) ? 1 : -1));

  function listAnswer(list: XPost[], max: number) {
    const page = newestFirst(list).slice(0, max);
    const authors = [...new Set(page.map((p) => p.author_id))].map((id) => users.get(id)).filter(Boolean);
    return {
      ...(page.length > 0 ? { data: page } : {}),
      ...(authors.length > 0 ? { includes: { users: authors } } : {}),
      meta: { result_count: page.length, ...(page.length > 0 ? { newest_id: page[0].id, oldest_id: page[page.length - 1].id } : {}) },
    };
  }

  function maxResults(query: Record<string, string>, min: number, res: ServerResponse): number | null {
    const n = Number(query.max_results ?? "10");
    if (!Number.isInteger(n) || n < min || n > 100) {
      send(res, 400, {
        errors: [{ parameters: { max_results: [query.max_results] }, message: `The \`max_results\` query parameter value [${query.max_results}] is not between ${min} and 100` }],
        title: "Invalid Request",
        detail: "One or more parameters to your request was invalid.",
        type: "https://api.twitter.com/2/problems/invalid-request",
      });
      return null;
    }
    return n;
  }

  async function handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const method = req.method ?? "GET";
    res.setHeader("Access-Control-Allow-Origin", "*");
    if (method === "OPTIONS") {
      res.writeHead(204, {
        "Access-Control-Allow-Methods": "GET, POST, DELETE",
        "Access-Control-Allow-Headers": "Authorization, Content-Type",
      });
      res.end();
      return;
    }
    const body = await readBody(req);
    const query = Object.fromEntries(url.searchParams);
    const authorization = req.headers.authorization;
    requests.push({ method, path: url.pathname, query, authorization, contentType: req.headers["content-type"], body });

    const failure = failures.find((f) => url.pathname.startsWith(f.prefix) && (!f.method || f.method === method));
    if (failure && failure.skip > 0) failure.skip -= 1;
    else if (failure) {
      failure.count -= 1;
      if (failure.count <= 0) failures.splice(failures.indexOf(failure), 1);
      if (failure.status === 429) res.setHeader("x-rate-limit-remaining", "0");
      return problem(res, failure.status);
    }

    const token = /^Bearer (.+)$/.exec(authorization ?? "")?.[1];
    const appOnly = token === appBearer;
    const me = token ? tokens.get(token) : undefined;
    if (!appOnly && !me) return problem(res, 401);

    const parts = url.pathname.split("/").filter(Boolean).map(decodeURIComponent);
    if (parts[0] !== "2") return problem(res, 404);
    const [, resource, a, b, c] = parts;

    if (resource === "users") {
      if (a === "me" && parts.length === 3 && method === "GET") {
        if (!me) return problem(res, 403, "Authenticating with OAuth 2.0 Application-Only is forbidden for this endpoint.");
        return send(res, 200, { data: users.get(me) });
      }
      if (a === "by" && parts.length === 3 && method === "GET") {
        const names = (query.usernames ?? "").split(",").filter(Boolean);
        const found = names.map((n) => [...users.values()].find((u) => u.username.toLowerCase() === n.toLowerCase()));
        const data = found.filter(Boolean);
        const errors = names.filter((_, i) => !found[i]).map((n) => ({ value: n, detail: `Could not find user with usernames: [${n}].`, title: "Not Found Error", type: "https://api.twitter.com/2/problems/resource-not-found" }));
        return send(res, 200, { ...(data.length ? { data } : {}), ...(errors.length ? { errors } : {}) });
      }
      if (a === "by" && b === "username" && c && parts.length === 5 && method === "GET") {
        const user = [...users.values()].find((u) => u.username.toLowerCase() === c.toLowerCase());
        if (!user) return send(res, 200, { errors: [{ value: c, detail: `Could not find user with username: [${c}].`, title: "Not Found Error", type: "https://api.twitter.com/2/problems/resource-not-found" }] });
        return send(res, 200, { data: user });
      }
      if (a && parts.length === 3 && method === "GET") {
        const user = users.get(a);
        if (!user) return send(res, 200, { errors: [{ value: a, detail: `Could not find user with id: [${a}].`, title: "Not Found Error", type: "https://api.twitter.com/2/problems/resource-not-found" }] });
        return send(res, 200, { data: user });
      }
      if (a && b === "tweets" && parts.length === 4 && method === "GET") {
        const n = maxResults(query, 5, res);
        if (n === null) return;
        return send(res, 200, listAnswer([...posts.values()].filter((p) => p.author_id === a), n));
      }
      if (a && b === "bookmarks" && parts.length === 4 && method === "GET") {
        if (!me) return problem(res, 403, "Authenticating with OAuth 2.0 Application-Only is forbidden for this endpoint.");
        if (me !== a) return problem(res, 403, "You are not permitted to use OAuth2 on this endpoint");
        const n = maxResults(query, 1, res);
        if (n === null) return;
        const list = (bookmarks.get(a) ?? []).map((id) => posts.get(id)).filter((p): p is XPost => !!p);
        return send(res, 200, listAnswer(list, n));
      }
      return problem(res, 404);
    }

    if (resource === "tweets") {
      if (a === "search" && b === "recent" && parts.length === 4 && method === "GET") {
        if (!query.query) return send(res, 400, { errors: [{ parameters: { query: [] }, message: "The `query` query parameter can not be empty" }], title: "Invalid Request", detail: "One or more parameters to your request was invalid.", type: "https://api.twitter.com/2/problems/invalid-request" });
        const n = maxResults(query, 10, res);
        if (n === null) return;
        return send(res, 200, listAnswer([...posts.values()].filter((p) => matches(p, query.query, users)), n));
      }
      if (!a && method === "POST") {
        if (!me) return problem(res, 403, "Authenticating with OAuth 2.0 Application-Only is forbidden for this endpoint.");
        let input: { text?: unknown; reply?: { in_reply_to_tweet_id?: unknown }; quote_tweet_id?: unknown; media?: { media_ids?: unknown } };
        try {
          input = JSON.parse(body);
        } catch {
          return problem(res, 400, "Invalid JSON body.");
        }
        if (typeof input.text !== "string" || input.text === "") return problem(res, 400, "text is required.");
        const replyTo = typeof input.reply?.in_reply_to_tweet_id === "string" ? posts.get(input.reply.in_reply_to_tweet_id) : undefined;
        if (input.reply && !replyTo) return problem(res, 400, "The post you are replying to does not exist.");
        const mediaIds = Array.isArray(input.media?.media_ids) ? (input.media.media_ids as string[]) : [];
        const post = addPost({
          text: input.text,
          author_id: me,
          ...(replyTo ? { conversation_id: replyTo.conversation_id, in_reply_to_user_id: replyTo.author_id } : {}),
          ...(replyTo || typeof input.quote_tweet_id === "string"
            ? {
                referenced_tweets: [
                  ...(replyTo ? [{ type: "replied_to" as const, id: replyTo.id }] : []),
                  ...(typeof input.quote_tweet_id === "string" ? [{ type: "quoted" as const, id: input.quote_tweet_id }] : []),
                ],
              }
            : {}),
          ...(mediaIds.length ? { attachments: { media_ids: mediaIds } } : {}),
        });
        if (omitId) {
          omitId = false;
          return send(res, 201, { data: { text: post.text } });
        }
        return send(res, 201, { data: { id: post.id, text: post.text, edit_history_tweet_ids: [post.id] } });
      }
      if (a && parts.length === 3 && method === "GET") {
        const post = posts.get(a);
        if (!post) return send(res, 200, { errors: [{ value: a, detail: `Could not find tweet with id: [${a}].`, title: "Not Found Error", type: "https://api.twitter.com/2/problems/resource-not-found" }] });
        return send(res, 200, { data: post });
      }
      if (a && parts.length === 3 && method === "DELETE") {
        if (!me) return problem(res, 403, "Authenticating with OAuth 2.0 Application-Only is forbidden for this endpoint.");
        const post = posts.get(a);
        if (post && post.author_id !== me) return problem(res, 403, "You are not allowed to delete this Tweet.");
        posts.delete(a);
        return send(res, 200, { data: { deleted: !!post } });
      }
    }
    return problem(res, 404);
  }

  const server = createServer((req, res) => {
    handle(req, res).catch((error: unknown) => {
      if (!res.headersSent) problem(res, 500, String(error));
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

  return {
    url,
    appBearer,
    requests,
    users,
    posts,
    addUser(input) {
      const user: XUser = { ...input, id: input.id ?? String(1000 + users.size) };
      users.set(user.id, user);
      const token = `user-${user.id}-${Math.random().toString(36).slice(2)}`;
      tokens.set(token, user.id);
      return { user, token };
    },
    addPost,
    bookmark(userId, postId) {
      bookmarks.set(userId, [postId, ...(bookmarks.get(userId) ?? [])]);
    },
    failNext(prefix, status, options = {}) {
      failures.push({ prefix, status, count: options.count ?? 1, skip: options.skip ?? 0, ...(options.method ? { method: options.method } : {}) });
    },
    omitNextCreatedId() {
      omitId = true;
    },
    stop: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
