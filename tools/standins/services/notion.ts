/** A Notion API stand-in: pages, block children and database rows in memory, cursor paging, Notion's error objects. */
import { randomUUID } from "node:crypto";

import { route, send, startServiceServer, type Exchange, type ServiceServer } from "./http.js";

type Json = Record<string, unknown>;

export interface NotionPage {
  id: string;
  parent: Json;
  properties: Json;
  children: Json[];
}

export interface NotionStandin extends ServiceServer {
  token: string;
  pages: Map<string, NotionPage>;
  /** Rows and blocks per answer page (Notion's default is 100). */
  pageSize: number;
  /** Answers has_more true without a next_cursor, as some proxies do. */
  dropNextCursor: boolean;
  /** Changes what is stored on a write, to play a workspace that rewrites content. */
  tamper: ((value: Json) => Json) | null;
  addPage(parent: Json, properties?: Json, children?: Json[]): NotionPage;
  settings(): Record<string, string>;
}

function richText(list: unknown): Json[] {
  if (!Array.isArray(list)) return [];
  return list.map((el) => {
    const e = (el ?? {}) as { text?: { content?: unknown }; plain_text?: unknown };
    const content = typeof e.text?.content === "string" ? e.text.content : typeof e.plain_text === "string" ? e.plain_text : "";
    return { type: "text", text: { content, link: null }, annotations: { bold: false, italic: false, code: false, color: "default" }, plain_text: content, href: null };
  });
}

function typedProperty(value: unknown): Json {
  const v = (value ?? {}) as Json;
  const type = typeof v.type === "string" ? v.type : Object.keys(v).find((k) => k !== "id") ?? "rich_text";
  const inner = v[type];
  if (type === "title" || type === "rich_text") return { id: randomUUID().slice(0, 4), type, [type]: richText(inner) };
  if (type === "select" || type === "status") return { id: randomUUID().slice(0, 4), type, [type]: inner ? { id: randomUUID(), color: "default", ...(inner as Json) } : null };
  return { id: randomUUID().slice(0, 4), type, [type]: inner ?? null };
}

function typedBlock(block: unknown): Json {
  const b = (block ?? {}) as Json;
  const type = typeof b.type === "string" ? b.type : Object.keys(b).find((k) => k !== "object" && typeof b[k] === "object") ?? "paragraph";
  const inner = (b[type] ?? {}) as Json;
  return { object: "block", id: randomUUID(), type, has_children: false, [type]: { ...inner, ...(inner.rich_text ? { rich_text: richText(inner.rich_text) } : {}) } };
}

function textOf(p: Json | undefined): string {
  if (!p) return "";
  const inner = p[String(p.type)];
  if (Array.isArray(inner)) return inner.map((t) => String((t as Json).plain_text ?? "")).join("");
  if (inner && typeof inner === "object") return String((inner as Json).name ?? "");
  return inner === null || inner === undefined ? "" : String(inner);
}

/** The filters the stand-in knows: one property compared with equals or contains. */
function matches(page: NotionPage, filter: unknown): boolean {
  if (!filter || typeof filter !== "object") return true;
  const f = filter as Json;
  const prop = page.properties[String(f.property)] as Json | undefined;
  const cond = Object.entries(f).find(([k]) => k !== "property")?.[1] as Json | undefined;
  if (!cond) return true;
  const have = textOf(prop);
  if (cond.equals !== undefined) return have === String(cond.equals);
  if (cond.contains !== undefined) return have.includes(String(cond.contains));
  return true;
}

export async function startNotionStandin(options: { token?: string } = {}): Promise<NotionStandin> {
  const token = options.token ?? "secret_standin_notion";
  const pages = new Map<string, NotionPage>();
  const err = (x: Exchange, status: number, code: string, message: string) => send(x.res, status, { object: "error", status, code, message });

  const pageJson = (p: NotionPage) => ({ object: "page", id: p.id, parent: p.parent, properties: p.properties, archived: false, url: `https://www.notion.so/${p.id.replace(/-/g, "")}` });

  function paged(x: Exchange, items: unknown[], cursor: string | null): void {
    const start = cursor ? Number(cursor) : 0;
    if (!Number.isInteger(start) || start < 0) return err(x, 400, "validation_error", "start_cursor should be a valid cursor.");
    const slice = items.slice(start, start + self.pageSize);
    const more = start + self.pageSize < items.length;
    send(x.res, 200, { object: "list", results: slice, has_more: more, next_cursor: more && !self.dropNextCursor ? String(start + self.pageSize) : null, type: "page_or_database" });
  }

  function store(parent: Json, properties: Json, children: Json[] = []): NotionPage {
    const page: NotionPage = { id: randomUUID(), parent, properties: {}, children: [] };
    for (const [k, v] of Object.entries(properties)) page.properties[k] = typedProperty(self.tamper ? self.tamper(v as Json) : v);
    page.children = children.map((c) => typedBlock(self.tamper ? self.tamper(c) : c));
    pages.set(page.id, page);
    return page;
  }

  const handler = async (x: Exchange) => {
    if (x.req.headers.authorization !== `Bearer ${token}`) return err(x, 401, "unauthorized", "API token is invalid.");
    const version = x.req.headers["notion-version"];
    if (version !== "2022-06-28") return err(x, 400, "missing_version", `Notion-Version header failed validation: Notion-Version header should be defined, instead was \`${String(version)}\`.`);
    const s = x.segments;
    let m: Record<string, string> | null;
    if (s[0] !== "v1") return err(x, 404, "invalid_request_url", "Invalid request URL.");
    const r = s.slice(1);

    if (x.method === "GET" && route(r, ["users", "me"])) return send(x.res, 200, { object: "user", id: "bot-standin", name: "Stand-in integration", type: "bot", bot: { owner: { type: "workspace", workspace: true } } });
    if (x.method === "POST" && route(r, ["search"])) {
      const q = String((x.json() as Json).query ?? "").toLowerCase();
      const found = [...pages.values()].filter((p) => Object.values(p.properties).some((v) => textOf(v as Json).toLowerCase().includes(q))).map(pageJson);
      return send(x.res, 200, { object: "list", results: found, has_more: false, next_cursor: null });
    }
    if (x.method === "POST" && route(r, ["pages"])) {
      const body = x.json() as Json;
      const parent = (body.parent ?? {}) as Json;
      if (!parent.database_id && !parent.page_id) return err(x, 400, "validation_error", "body failed validation: body.parent should be defined, instead was `undefined`.");
      return send(x.res, 200, pageJson(store(parent, (body.properties ?? {}) as Json, (body.children ?? []) as Json[])));
    }
    if ((m = route(r, ["pages", ":id"]))) {
      const page = pages.get(m.id!);
      if (!page) return err(x, 404, "object_not_found", `Could not find page with ID: ${m.id}. Make sure the relevant pages and databases are shared with your integration.`);
      if (x.method === "PATCH") {
        const props = ((x.json() as Json).properties ?? {}) as Json;
        for (const [k, v] of Object.entries(props)) page.properties[k] = typedProperty(self.tamper ? self.tamper(v as Json) : v);
      }
      return send(x.res, 200, pageJson(page));
    }
    if ((m = route(r, ["blocks", ":id", "children"]))) {
      const page = pages.get(m.id!);
      if (!page) return err(x, 404, "object_not_found", `Could not find block with ID: ${m.id}. Make sure the relevant pages and databases are shared with your integration.`);
      if (x.method === "PATCH") {
        const children = (x.json() as Json).children;
        if (!Array.isArray(children)) return err(x, 400, "validation_error", "body failed validation: body.children should be defined, instead was `undefined`.");
        const added = children.map((c) => typedBlock(self.tamper ? self.tamper(c as Json) : c));
        page.children.push(...added);
        return send(x.res, 200, { object: "list", results: added, has_more: false, next_cursor: null });
      }
      return paged(x, page.children, x.query.get("start_cursor"));
    }
    if (x.method === "POST" && (m = route(r, ["databases", ":id", "query"]))) {
      const body = x.json() as Json;
      const rows = [...pages.values()].filter((p) => p.parent.database_id === m!.id && matches(p, body.filter)).map(pageJson);
      const size = typeof body.page_size === "number" ? body.page_size : self.pageSize;
      const saved = self.pageSize;
      self.pageSize = size;
      try {
        return paged(x, rows, typeof body.start_cursor === "string" ? body.start_cursor : null);
      } finally {
        self.pageSize = saved;
      }
    }
    return err(x, 400, "invalid_request_url", "Invalid request URL.");
  };

  const server = await startServiceServer(handler);
  const self: NotionStandin = {
    ...server,
    token,
    pages,
    pageSize: 100,
    dropNextCursor: false,
    tamper: null,
    addPage: (parent, properties = {}, children = []) => store(parent, properties, children),
    settings: () => ({ VARNOK_NOTION_API_URL: `${server.url}/v1` }),
  };
  return self;
}
