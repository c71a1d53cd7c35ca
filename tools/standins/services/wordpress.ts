/** A WordPress REST stand-in: posts, pages, media ids and terms in memory, application-password Basic auth, WP_Error bodies. */
import { send, startServiceServer, type Exchange, type ServiceServer } from "./http.js";

type Json = Record<string, unknown>;

export interface WordpressItem {
  id: number;
  type: "post" | "page";
  title: string;
  content: string;
  excerpt: string;
  slug: string;
  status: string;
  date_gmt: string;
  categories: number[];
  tags: number[];
  featured_media: number;
}

export interface WordpressTerm {
  id: number;
  name: string;
  parent: number;
  count: number;
}

export interface WordpressStandin extends ServiceServer {
  username: string;
  password: string;
  items: Map<number, WordpressItem>;
  media: Set<number>;
  categories: WordpressTerm[];
  tags: WordpressTerm[];
  /** When set, every request is answered with a redirect there, as a moved site does. */
  redirectTo: string | null;
  addItem(type: "post" | "page", fields: Partial<WordpressItem>): WordpressItem;
  settings(): Record<string, string>;
}

export async function startWordpressStandin(options: { username?: string; password?: string; path?: string } = {}): Promise<WordpressStandin> {
  const username = options.username ?? "editor";
  const password = options.password ?? "abcd EFGH ijkl MNOP qrst UVWX";
  const sitePath = options.path ?? "";
  const items = new Map<number, WordpressItem>();
  let nextId = 1;
  const err = (x: Exchange, status: number, code: string, message: string, data: Json = {}) => send(x.res, status, { code, message, data: { status, ...data } });

  const link = (i: WordpressItem) => `${server.url}${sitePath}/?${i.type === "post" ? "p" : "page_id"}=${i.id}`;
  const itemJson = (i: WordpressItem) => ({
    id: i.id,
    date_gmt: i.date_gmt,
    slug: i.slug,
    status: i.status,
    type: i.type,
    link: link(i),
    title: { raw: i.title, rendered: i.title },
    content: { raw: i.content, rendered: i.content ? `<p>${i.content}</p>\n` : "", protected: false },
    excerpt: { raw: i.excerpt, rendered: i.excerpt },
    featured_media: i.featured_media,
    ...(i.type === "post" ? { categories: i.categories, tags: i.tags } : {}),
  });

  function addItem(type: "post" | "page", fields: Partial<WordpressItem>): WordpressItem {
    const item: WordpressItem = { id: nextId++, type, title: "", content: "", excerpt: "", slug: "", status: "draft", date_gmt: "2026-01-01T10:00:00", categories: [], tags: [], featured_media: 0, ...fields };
    items.set(item.id, item);
    return item;
  }

  function apply(x: Exchange, item: WordpressItem, body: Json): boolean {
    for (const key of ["title", "content", "excerpt", "slug"] as const) if (typeof body[key] === "string") item[key] = body[key] as string;
    for (const key of ["categories", "tags"] as const) if (Array.isArray(body[key])) item[key] = (body[key] as unknown[]).map(Number);
    if (body.featured_media !== undefined) {
      const media = Number(body.featured_media);
      if (media !== 0 && !self.media.has(media)) {
        err(x, 400, "rest_invalid_featured_media", "Invalid featured media ID.");
        return false;
      }
      item.featured_media = media;
    }
    if (typeof body.status === "string") {
      if (!["draft", "publish", "pending", "private", "future"].includes(body.status)) {
        err(x, 400, "rest_invalid_param", "Invalid parameter(s): status", { params: { status: "status is not one of publish, future, draft, pending, private." } });
        return false;
      }
      // A post dated in the future is scheduled, not published.
      item.status = body.status === "publish" && item.date_gmt > new Date().toISOString().slice(0, 19) ? "future" : body.status;
    }
    return true;
  }

  function list(x: Exchange, type: "post" | "page"): void {
    const perPage = Number(x.query.get("per_page") ?? "10");
    if (!Number.isInteger(perPage) || perPage < 1 || perPage > 100) {
      return err(x, 400, "rest_invalid_param", "Invalid parameter(s): per_page", { params: { per_page: "per_page must be between 1 (inclusive) and 100 (inclusive)" } });
    }
    const status = x.query.get("status");
    const search = (x.query.get("search") ?? "").toLowerCase();
    const found = [...items.values()]
      .filter((i) => i.type === type && (status ? i.status === status : true) && (!search || `${i.title} ${i.content}`.toLowerCase().includes(search)))
      .reverse()
      .slice(0, perPage);
    send(x.res, 200, found.map(itemJson));
  }

  function terms(x: Exchange, list: WordpressTerm[], taxonomy: string): void {
    if (x.method === "GET") {
      const search = (x.query.get("search") ?? "").toLowerCase();
      const perPage = Number(x.query.get("per_page") ?? "10");
      return send(x.res, 200, list.filter((t) => !search || t.name.toLowerCase().includes(search)).slice(0, perPage));
    }
    const body = x.json() as Json;
    const name = typeof body.name === "string" ? body.name.trim() : "";
    if (!name) return err(x, 400, "rest_missing_callback_param", "Missing parameter(s): name", { params: ["name"] });
    const existing = list.find((t) => t.name.toLowerCase() === name.toLowerCase());
    if (existing) return err(x, 400, "term_exists", "A term with the name provided already exists in this taxonomy.", { term_id: existing.id });
    const term = { id: 100 + nextId++, name, parent: Number(body.parent ?? 0), count: 0, taxonomy };
    list.push(term);
    send(x.res, 201, term);
  }

  const handler = async (x: Exchange) => {
    if (self.redirectTo) {
      x.res.writeHead(301, { Location: `${self.redirectTo}${x.req.url ?? ""}` });
      return x.res.end();
    }
    const s = x.segments;
    const prefix = sitePath.split("/").filter(Boolean);
    if (prefix.some((p, i) => s[i] !== p) || s[prefix.length] !== "wp-json") return send(x.res, 404, "<html><body>Not Found</body></html>", { "Content-Type": "text/html" });
    const r = s.slice(prefix.length + 1).filter((p, i, all) => p !== "" || i < all.length - 1);
    const auth = String(x.req.headers.authorization ?? "");
    const decoded = auth.startsWith("Basic ") ? Buffer.from(auth.slice(6), "base64").toString("utf8") : "";
    if (decoded !== `${username}:${password}`) {
      if (!decoded) return err(x, 401, "rest_not_logged_in", "You are not currently logged in.");
      return err(x, 401, "incorrect_password", "The provided password is an invalid application password.");
    }
    if (r.length === 0 || (r.length === 1 && r[0] === "")) return send(x.res, 200, { name: "Stand-in Site", description: "Just another WordPress site", url: `${server.url}${sitePath}`, namespaces: ["oembed/1.0", "wp/v2"] });
    if (r[0] !== "wp" || r[1] !== "v2") return err(x, 404, "rest_no_route", "No route was found matching the URL and request method.");
    const [kind, idText] = [r[2], r[3]];
    if (kind === "users" && idText === "me") return send(x.res, 200, { id: 1, name: "Stand-in Editor", slug: username, capabilities: { publish_posts: true, edit_posts: true } });
    if (kind === "categories" && r.length === 3) return terms(x, self.categories, "category");
    if (kind === "tags" && r.length === 3) return terms(x, self.tags, "post_tag");
    if (kind === "posts" || kind === "pages") {
      const type = kind === "posts" ? "post" : "page";
      if (r.length === 3) {
        if (x.method === "GET") return list(x, type);
        if (x.method === "POST") {
          const item = addItem(type, {});
          if (!apply(x, item, x.json() as Json)) {
            items.delete(item.id);
            return;
          }
          return send(x.res, 201, itemJson(item));
        }
      }
      if (r.length === 4) {
        const item = items.get(Number(idText));
        if (!item || item.type !== type) return err(x, 404, "rest_post_invalid_id", "Invalid post ID.");
        if (x.method === "GET") return send(x.res, 200, itemJson(item));
        if (x.method === "POST" || x.method === "PUT") return apply(x, item, x.json() as Json) ? send(x.res, 200, itemJson(item)) : undefined;
      }
    }
    return err(x, 404, "rest_no_route", "No route was found matching the URL and request method.");
  };

  const server = await startServiceServer(handler);
  const self: WordpressStandin = {
    ...server,
    username,
    password,
    items,
    media: new Set([7, 8]),
    categories: [{ id: 1, name: "Uncategorized", parent: 0, count: 1 }],
    tags: [],
    redirectTo: null,
    addItem,
    settings: () => ({ WORDPRESS_SITE_URL: `${server.url}${sitePath}`, WORDPRESS_USERNAME: username, WORDPRESS_APP_PASSWORD: password }),
  };
  return self;
}
