/** The WordPress pack: posts, pages and taxonomy over the site's REST API, through the host's http_request. */
import { invoke } from "../../shell/ipc";
import { toolFail, toolOk, type ConnectionTool, type ToolPackManifest, type ToolResult, type ToolSecrets } from "../frame";

export const WORDPRESS_NOT_CONNECTED = "wordpress_not_connected: connect a site (URL + username + application password) first.";
export const USE_PUBLISH_TOOL = "use_publish_tool: call wordpress.publish_post_with_approval to publish.";

type Json = Record<string, unknown>;

export interface WordpressCredentials {
  base: string;
  username: string;
  password: string;
}

export interface WordpressResponse {
  status: number;
  body: string;
  json?: unknown;
}

function credentialsOf(secrets: ToolSecrets): WordpressCredentials | null {
  const base = (secrets?.WORDPRESS_SITE_URL ?? "").trim().replace(/\/+$/, "");
  const username = secrets?.WORDPRESS_USERNAME ?? "";
  const password = secrets?.WORDPRESS_APP_PASSWORD ?? "";
  return base && username && password ? { base, username, password } : null;
}

function isLoopback(host: string): boolean {
  const h = host.replace(/^\[|\]$/g, "").toLowerCase();
  return h === "localhost" || h === "::1" || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(h);
}

/** The application password travels only over https; plain http is kept for a site on this machine. */
function siteProblem(base: string): string | null {
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    return `wordpress_invalid_site: "${base}" is not a site address.`;
  }
  if (url.protocol === "https:") return null;
  if (url.protocol === "http:" && isLoopback(url.hostname)) return null;
  return "wordpress_insecure_site: the site address must start with https:// (plain http only for this machine).";
}

function utf8Base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

/** The native command does not follow redirects, so the credentials never reach a host they were not meant for. */
export async function wordpressRequest(credentials: WordpressCredentials, method: string, path: string, body?: unknown): Promise<WordpressResponse> {
  const answer = await invoke<unknown>("http_request", {
    method,
    url: `${credentials.base}/wp-json${path}`,
    headers: {
      Authorization: `Basic ${utf8Base64(`${credentials.username}:${credentials.password}`)}`,
      "Content-Type": "application/json",
      Accept: "application/json",
    },
    body: body === undefined ? null : JSON.stringify(body),
  });
  const a = (typeof answer === "string" ? JSON.parse(answer) : answer) as { status?: unknown; body?: unknown } | null;
  const status = typeof a?.status === "number" ? a.status : 0;
  const text = typeof a?.body === "string" ? a.body : "";
  const out: WordpressResponse = { status, body: text };
  if (text.trim() !== "") {
    try {
      out.json = JSON.parse(text);
    } catch {
      // not JSON: the body text stands
    }
  }
  return out;
}

export function wordpressApiErrorResult(status: number, json: unknown, body: string): ToolResult {
  const message = isObject(json) && typeof json.message === "string" ? json.message : body.slice(0, 200);
  return toolFail(`wordpress_api_${status}: ${message}`);
}

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const ok = (r: WordpressResponse) => r.status >= 200 && r.status <= 299;

export function formatWordpressItem(item: unknown): string {
  const i = isObject(item) ? item : {};
  const title = isObject(i.title) && typeof i.title.rendered === "string" ? i.title.rendered : "(no title)";
  const status = typeof i.status === "string" ? i.status : "?";
  const link = typeof i.link === "string" ? i.link : "";
  return `#${String(i.id ?? "")} "${title}" status=${status} ${link}`.trimEnd();
}

function num(value: unknown): number | null {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) && n !== 0 ? n : null;
}

function str(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number") return String(value);
  return "";
}

function query(base: string, pairs: [string, unknown][]): string {
  const extra = pairs.filter(([, v]) => str(v) !== "").map(([k, v]) => `&${encodeURIComponent(k)}=${encodeURIComponent(str(v))}`);
  return base + extra.join("");
}

function pick(a: Json, keys: string[]): Json {
  const out: Json = {};
  for (const k of keys) if (a[k] !== undefined) out[k] = a[k];
  return out;
}

type Run = (a: Json, c: WordpressCredentials) => Promise<ToolResult>;

function wpTool(name: string, description: string, risk: ConnectionTool["risk"], run: Run): ConnectionTool {
  return {
    name,
    description,
    risk,
    async run(args, secrets) {
      const c = credentialsOf(secrets);
      if (!c) return toolFail(WORDPRESS_NOT_CONNECTED);
      const problem = siteProblem(c.base);
      if (problem) return toolFail(problem);
      return run((args ?? {}) as Json, c);
    },
  };
}

function itemDetails(j: unknown, keys: string[]): Json {
  const i = isObject(j) ? j : {};
  return Object.fromEntries(keys.map((k) => [k, i[k]]));
}

async function send(c: WordpressCredentials, method: string, path: string, body: unknown, success: (json: unknown) => ToolResult): Promise<ToolResult> {
  const r = await wordpressRequest(c, method, path, body);
  if (!ok(r)) return wordpressApiErrorResult(r.status, r.json, r.body);
  return success(r.json);
}

function listItems(kind: "posts" | "pages", empty: string, withIds: boolean): Run {
  return (a, c) =>
    send(c, "GET", query(`/wp/v2/${kind}?context=edit&per_page=${encodeURIComponent(str(a.per_page) || "10")}`, [["status", a.status], ["search", a.search]]), undefined, (j) => {
      const items = Array.isArray(j) ? j : [];
      const lines = items.map(formatWordpressItem);
      return toolOk(lines.length ? lines.join("\n") : empty, withIds ? { count: items.length, ids: items.map((i) => (isObject(i) ? i.id : undefined)) } : { count: items.length });
    });
}

function listTerms(kind: "categories" | "tags", empty: string): Run {
  return (a, c) =>
    send(c, "GET", query(`/wp/v2/${kind}?per_page=${encodeURIComponent(str(a.per_page) || "50")}`, [["search", a.search]]), undefined, (j) => {
      const items = (Array.isArray(j) ? j : []).map((t) => (isObject(t) ? t : {}));
      const lines = items.map((t) => `#${str(t.id)} ${str(t.name)} (${typeof t.count === "number" ? t.count : 0})`);
      return toolOk(lines.length ? lines.join("\n") : empty, { count: items.length });
    });
}

export const WORDPRESS_TOOLS: ConnectionTool[] = [
  wpTool("wordpress.test_connection", "Verify the WordPress site URL + application password and report the signed-in user.", "external_read", (_a, c) =>
    send(c, "GET", "/wp/v2/users/me?context=edit", undefined, (j) => {
      const u = isObject(j) ? j : {};
      const name = str(u.name) || str(u.slug) || "user";
      const canPublish = isObject(u.capabilities) && Boolean(u.capabilities.publish_posts);
      return toolOk(`Connected to WordPress as ${name} (publish_posts=${canPublish}).`, { user: { name }, canPublish });
    }),
  ),
  wpTool("wordpress.get_site_info", "Read site name, description and REST namespaces.", "external_read", (_a, c) =>
    send(c, "GET", "", undefined, (j) => {
      const s = isObject(j) ? j : {};
      const name = str(s.name) || "WordPress site";
      return toolOk(`${name} — ${str(s.description)} (${str(s.url)})`, { name, url: s.url });
    }),
  ),
  wpTool("wordpress.list_posts", "List recent posts (id, title, status, link). Args: status, search, per_page.", "external_read", listItems("posts", "No posts found.", true)),
  wpTool("wordpress.get_post", "Get one post by id (read-back). Args: id.", "external_read", async (a, c) => {
    const id = num(a.id);
    if (id === null) return toolFail("missing_id");
    return send(c, "GET", `/wp/v2/posts/${id}?context=edit`, undefined, (j) => toolOk(formatWordpressItem(j), itemDetails(j, ["id", "status", "link", "featured_media"])));
  }),
  wpTool("wordpress.create_draft", "Create a DRAFT post. Args: title, content, excerpt?, slug?, categories?, tags?. Never publishes.", "external_write", (a, c) =>
    send(
      c,
      "POST",
      "/wp/v2/posts",
      { status: "draft", title: str(a.title) || "Untitled draft", content: str(a.content), ...pick(a, ["excerpt", "slug", "categories", "tags"]) },
      (j) => toolOk(`Draft created: ${formatWordpressItem(j)}. Read it back with wordpress.get_post id=${str(itemDetails(j, ["id"]).id)}.`, itemDetails(j, ["id", "status", "link"])),
    ),
  ),
  wpTool(
    "wordpress.update_post",
    "Update an existing post (draft fields, SEO title/slug/excerpt). Args: id, title?, content?, excerpt?, slug?, categories?, tags?. Does NOT publish — use wordpress.publish_post_with_approval.",
    "external_write",
    async (a, c) => {
      const id = num(a.id);
      if (id === null) return toolFail("missing_id");
      if (a.status === "publish") return toolFail(USE_PUBLISH_TOOL);
      return send(c, "POST", `/wp/v2/posts/${id}`, pick(a, ["title", "content", "excerpt", "slug", "categories", "tags"]), (j) =>
        toolOk(`Post updated: ${formatWordpressItem(j)}. Read it back with wordpress.get_post id=${str(itemDetails(j, ["id"]).id)}.`, itemDetails(j, ["id", "status", "link"])),
      );
    },
  ),
  wpTool("wordpress.publish_post_with_approval", "Publish an existing post (sets status=publish). Requires approval. Args: id.", "external_send", async (a, c) => {
    const id = num(a.id);
    if (id === null) return toolFail("missing_id");
    return send(c, "POST", `/wp/v2/posts/${id}`, { status: "publish" }, (j) => {
      const d = itemDetails(j, ["id", "status", "link"]);
      if (d.status !== "publish") return toolFail(`publish_unverified: status is ${str(d.status)}`);
      return toolOk(`Published: ${formatWordpressItem(j)}`, d);
    });
  }),
  wpTool("wordpress.list_pages", "List pages (id, title, status, link). Args: status, search, per_page.", "external_read", listItems("pages", "No pages found.", false)),
  wpTool("wordpress.create_page_draft", "Create a DRAFT page. Args: title, content, slug?.", "external_write", (a, c) =>
    send(c, "POST", "/wp/v2/pages", { status: "draft", title: str(a.title) || "Untitled page", content: str(a.content), ...pick(a, ["slug"]) }, (j) =>
      toolOk(`Page draft created: ${formatWordpressItem(j)}.`, itemDetails(j, ["id", "status", "link"])),
    ),
  ),
  wpTool("wordpress.update_page", "Update an existing page. Args: id, title?, content?, slug?.", "external_write", async (a, c) => {
    const id = num(a.id);
    if (id === null) return toolFail("missing_id");
    return send(c, "POST", `/wp/v2/pages/${id}`, pick(a, ["title", "content", "slug"]), (j) => toolOk(`Page updated: ${formatWordpressItem(j)}.`, itemDetails(j, ["id", "status"])));
  }),
  wpTool("wordpress.set_featured_media", "Set a post's featured image to an existing media id. Args: post_id, media_id.", "external_write", async (a, c) => {
    const post = num(a.post_id ?? a.id);
    const media = num(a.media_id ?? a.featured_media);
    if (post === null || media === null) return toolFail("missing_post_id_or_media_id");
    return send(c, "POST", `/wp/v2/posts/${post}`, { featured_media: media }, (j) => {
      if (!isObject(j) || Number(j.featured_media) !== media) return toolFail("featured_media_unverified");
      return toolOk(`Featured media ${media} set on post #${post}.`, { post_id: post, media_id: media });
    });
  }),
  wpTool(
    "wordpress.upload_media",
    "Upload a media file. NOTE: binary upload via the text HTTP transport is not yet supported. It is planned through a dedicated native multipart command.",
    "external_write",
    async () =>
      toolFail(
        "wordpress_media_upload_unsupported: binary upload needs a dedicated native multipart command, which is planned. Use set_featured_media with an already-uploaded media id.",
      ),
  ),
  wpTool("wordpress.list_categories", "List categories (id, name, count). Args: search, per_page.", "external_read", listTerms("categories", "No categories.")),
  wpTool("wordpress.list_tags", "List tags (id, name, count). Args: search, per_page.", "external_read", listTerms("tags", "No tags.")),
  wpTool("wordpress.create_category_with_approval", "Create a category. Requires approval. Args: name, parent?.", "external_write", async (a, c) => {
    const name = str(a.name);
    if (!name) return toolFail("missing_name");
    const parent = num(a.parent);
    return send(c, "POST", "/wp/v2/categories", { name, ...(parent !== null ? { parent } : {}) }, (j) => {
      const t = isObject(j) ? j : {};
      return toolOk(`Category created: #${str(t.id)} ${str(t.name) || name}`, { id: t.id });
    });
  }),
  wpTool("wordpress.create_tag_with_approval", "Create a tag. Requires approval. Args: name.", "external_write", async (a, c) => {
    const name = str(a.name);
    if (!name) return toolFail("missing_name");
    return send(c, "POST", "/wp/v2/tags", { name }, (j) => {
      const t = isObject(j) ? j : {};
      return toolOk(`Tag created: #${str(t.id)} ${str(t.name) || name}`, { id: t.id });
    });
  }),
];

export const WORDPRESS_MANIFEST: ToolPackManifest = {
  id: "wordpress",
  name: "WordPress",
  description: "Posts, pages, media and taxonomy via the WordPress REST API (application password).",
  auth: { type: "api_key", envVars: ["WORDPRESS_SITE_URL", "WORDPRESS_USERNAME", "WORDPRESS_APP_PASSWORD"] },
  tools: WORDPRESS_TOOLS,
  risk: "external_write",
};
