/** The Notion pack: search, pages, block content and database rows, with a per-call mock page store. */
import { resolveAppSetting } from "../../connections/manifests";
import { isMockCall, mockOrMissingResult, toolFail, toolOk, type ConnectionTool, type ToolPackManifest, type ToolResult, type ToolSecrets } from "../frame";
import { serviceFetch } from "../../shell/service-fetch";

export const NOTION_API_BASE = "https://api.notion.com/v1";
export const NOTION_API_URL_SETTING = "VARNOK_NOTION_API_URL";
export const NOTION_HINT = "Add a Notion internal integration token in Connections -> Notion, and share the pages/databases with it.";
const MAX_PAGE_REQUESTS = 20;

type Json = Record<string, unknown>;
type Block = Json;

interface MockPage {
  id: string;
  title: string;
  blocks: Block[];
  properties?: Json;
  parent?: unknown;
}

const mockPages = new Map<string, MockPage>();

function apiBase(): string {
  return (resolveAppSetting("notion", NOTION_API_URL_SETTING) ?? NOTION_API_BASE).replace(/\/+$/, "");
}

export async function notionRequest(path: string, token: string, init: { method?: string; body?: unknown } = {}): Promise<ToolResult> {
  let res: Response;
  let text: string;
  try {
    res = await serviceFetch(apiBase() + path, {
      method: init.method ?? "GET",
      headers: { Authorization: `Bearer ${token}`, "Notion-Version": "2022-06-28", "Content-Type": "application/json" },
      ...(init.body !== undefined ? { body: JSON.stringify(init.body) } : {}),
    });
    text = await res.text();
  } catch (error) {
    return toolFail(`notion_request_failed: ${error instanceof Error ? error.message : String(error)}`);
  }
  if (res.status >= 200 && res.status <= 299) return toolOk(text);
  return toolFail(`notion_${res.status}: ${text.slice(0, 500)}`);
}

export async function notionRequestJson(path: string, token: string, init: { method?: string; body?: unknown } = {}): Promise<ToolResult & { json?: Json }> {
  const r = await notionRequest(path, token, init);
  if (!r.success) return r;
  try {
    return { ...r, json: (r.output.trim() === "" ? {} : JSON.parse(r.output)) as Json };
  } catch {
    return r;
  }
}

/** Every page of a cursor-paged read, at most 20 requests; a page that is not JSON throws. */
async function readAllPages(token: string, page: (cursor: string | undefined) => [string, { method?: string; body?: unknown }]): Promise<ToolResult> {
  const results: unknown[] = [];
  let cursor: string | undefined;
  for (let i = 0; i < MAX_PAGE_REQUESTS; i++) {
    const [path, init] = page(cursor);
    const r = await notionRequest(path, token, init);
    if (!r.success) return r;
    const reply = JSON.parse(r.output) as { results?: unknown; has_more?: unknown; next_cursor?: unknown };
    if (Array.isArray(reply.results)) results.push(...reply.results);
    if (reply.has_more !== true || typeof reply.next_cursor !== "string" || reply.next_cursor === "") break;
    cursor = reply.next_cursor;
  }
  const out = { results, count: results.length };
  return toolOk(JSON.stringify(out), out);
}

export function notionQueryAll(path: string, token: string, body: Json): Promise<ToolResult> {
  return readAllPages(token, (cursor) => [path, { method: "POST", body: cursor ? { ...body, start_cursor: cursor } : body }]);
}

function richTexts(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  return list.map((el) => {
    const e = el as { plain_text?: unknown; text?: { content?: unknown } } | null;
    if (typeof e?.plain_text === "string") return e.plain_text;
    return typeof e?.text?.content === "string" ? e.text.content : "";
  });
}

export function notionBlockText(block: Block): string {
  const type = typeof block?.type === "string" ? block.type : "";
  const body = (block?.[type] ?? {}) as { rich_text?: unknown; title?: unknown };
  return [...richTexts(body.rich_text), ...richTexts(body.title)].filter((t) => t !== "").join("");
}

export function notionPageTitle(page: { properties?: unknown } | null | undefined): string {
  const props = page?.properties;
  if (!props || typeof props !== "object") return "";
  for (const value of Object.values(props as Json)) {
    const p = value as { type?: unknown; title?: unknown; rich_text?: unknown } | null;
    if (p?.type === "title" || p?.type === "rich_text") return richTexts(p.type === "title" ? p.title : p.rich_text).join("");
  }
  return "";
}

/** Title of written properties, which usually carry no `type`. */
function writtenTitle(props: Json): string {
  const typed = notionPageTitle({ properties: props });
  if (typed) return typed;
  for (const value of Object.values(props)) {
    const p = value as { title?: unknown } | null;
    if (Array.isArray(p?.title)) return richTexts(p.title).join("");
  }
  return "";
}

function text(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number") return String(value);
  return "";
}

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

class UnsafeId extends Error {}

function idSegment(value: string): string {
  if (value.split(/[/\\]/).some((part) => part === "." || part === "..")) throw new UnsafeId(`invalid_id: "${value}" holds a "." or ".." segment`);
  return encodeURIComponent(value);
}

function blockType(b: Block): string {
  return typeof b.type === "string" ? b.type : Object.keys(b).find((k) => isObject(b[k]) && k !== "object") ?? "";
}

/** Mentions and equations get their text from Notion, so only plain text runs are compared. */
function hasOnlyPlainText(b: Block, type: string): boolean {
  const body = (b[type] ?? {}) as { rich_text?: unknown; title?: unknown };
  const runs = [...(Array.isArray(body.rich_text) ? body.rich_text : []), ...(Array.isArray(body.title) ? body.title : [])];
  return runs.every((r) => isObject(r) && (typeof (r.text as Json | undefined)?.content === "string" || typeof r.plain_text === "string"));
}

/** A written block matches its read-back when the type and the plain text agree. */
function sameBlock(written: unknown, read: unknown): boolean {
  const w = (written ?? {}) as Block;
  const r = (read ?? {}) as Block;
  const type = blockType(w);
  if (type !== blockType(r)) return false;
  return !hasOnlyPlainText(w, type) || notionBlockText({ ...w, type }) === notionBlockText({ ...r, type });
}

/** A property value reduced to what was meant, whether written by us or read from Notion. */
function propertyShape(value: unknown): string {
  if (!isObject(value)) return JSON.stringify(value ?? null);
  const type = typeof value.type === "string" ? value.type : Object.keys(value).find((k) => k !== "id") ?? "";
  const v = value[type];
  switch (type) {
    case "title":
    case "rich_text": {
      const runs = Array.isArray(v) ? v : [];
      const plain = runs.every((r) => isObject(r) && (typeof (r.text as Json | undefined)?.content === "string" || typeof r.plain_text === "string"));
      return plain ? `${type}:${richTexts(v).join("")}` : `${type}:*`;
    }
    case "select":
    case "status":
      return `${type}:${isObject(v) ? text(v.name) : ""}`;
    case "multi_select":
      return `${type}:${Array.isArray(v) ? v.map((o) => (isObject(o) ? text(o.name) : "")).join(",") : ""}`;
    case "date":
      return `${type}:${isObject(v) ? text(v.start) : ""}`;
    case "relation":
    case "people":
      return `${type}:${Array.isArray(v) ? v.map((o) => (isObject(o) ? text(o.id).replace(/-/g, "") : "")).join(",") : ""}`;
    default:
      return `${type}:${JSON.stringify(v ?? null)}`;
  }
}

function propertiesMatch(written: Json, page: Json | undefined): boolean {
  const read = isObject(page?.properties) ? (page.properties as Json) : {};
  return Object.entries(written).every(([key, value]) => {
    if (!(key in read)) return false;
    const want = propertyShape(value);
    const got = propertyShape(read[key]);
    return want.endsWith(":*") ? got.startsWith(want.slice(0, -1)) : want === got;
  });
}

type Run = (args: Json, token: string, secrets: ToolSecrets) => Promise<ToolResult>;

interface Spec {
  name: string;
  description: string;
  risk: ConnectionTool["risk"];
  label: (a: Json) => string;
  check?: (a: Json) => string | null;
  mock?: (a: Json) => ToolResult;
  real: Run;
}

function notionTool(spec: Spec): ConnectionTool {
  return {
    name: spec.name,
    description: spec.description,
    risk: spec.risk,
    async run(args, secrets) {
      const a = (args ?? {}) as Json;
      const missing = spec.check?.(a);
      if (missing) return toolFail(missing);
      if (spec.mock && isMockCall(a)) return spec.mock(a);
      const token = secrets?.NOTION_TOKEN;
      if (!token) return mockOrMissingResult("Notion", spec.name, spec.label(a), NOTION_HINT);
      try {
        return await spec.real(a, token, secrets);
      } catch (error) {
        if (error instanceof UnsafeId) return toolFail(error.message);
        throw error;
      }
    },
  };
}

const pageIdOf = (a: Json) => text(a.pageId) || text(a.page_id);
const blockIdOf = (a: Json) => text(a.blockId) || text(a.block_id) || text(a.pageId) || text(a.page_id);
const contentIdOf = (a: Json) => text(a.pageId) || text(a.page_id) || text(a.id);
const databaseIdOf = (a: Json) => text(a.databaseId) || text(a.database_id);
const DEFAULT_BLOCK: Block = { object: "block", type: "paragraph", paragraph: { rich_text: [{ type: "text", text: { content: "Mock Notion content" }, plain_text: "Mock Notion content" }] } };

function blocksResult(blocks: unknown[]): ToolResult {
  const out = { results: blocks, count: blocks.length };
  return toolOk(JSON.stringify(out), out);
}

function readChildren(id: string, token: string): Promise<ToolResult> {
  const base = `/blocks/${idSegment(id)}/children`;
  return readAllPages(token, (cursor) => [cursor ? `${base}?start_cursor=${encodeURIComponent(cursor)}` : base, { method: "GET" }]);
}

function pageContent(title: string, blocks: unknown[]): { output: string; text: string } {
  const body = blocks
    .map((b) => notionBlockText(b as Block))
    .filter((t) => t !== "")
    .join("\n");
  return { output: `${title}\n\n${body}`.trim(), text: body };
}

function upsertMock(a: Json): ToolResult {
  const given = pageIdOf(a);
  const databaseId = databaseIdOf(a);
  const id = given || `page-${Date.now()}`;
  const page = mockPages.get(id) ?? { id, title: "Mock row", blocks: [], parent: { database_id: databaseId } };
  const props = a.properties as Json;
  page.properties = { ...(page.properties ?? {}), ...props };
  page.title = writtenTitle(props) || page.title;
  mockPages.set(id, page);
  return toolOk(`Mock Notion row upserted: ${id}. Read-back: verified.`, { pageId: id, databaseId, updated: given !== "", verified: true, page });
}

async function upsertReal(a: Json, token: string): Promise<ToolResult> {
  const databaseId = databaseIdOf(a);
  const properties = a.properties as Json;
  let target = pageIdOf(a);
  if (!target && databaseId && a.filter !== undefined) {
    const q = await notionRequestJson(`/databases/${idSegment(databaseId)}/query`, token, { method: "POST", body: { filter: a.filter, page_size: 1 } });
    if (!q.success) return q;
    const first = Array.isArray(q.json?.results) ? (q.json.results[0] as Json | undefined) : undefined;
    target = text(first?.id);
  }
  const write = target
    ? await notionRequestJson(`/pages/${idSegment(target)}`, token, { method: "PATCH", body: { properties } })
    : await notionRequestJson("/pages", token, { method: "POST", body: { parent: { database_id: databaseId }, properties } });
  if (!write.success) return write;
  const id = text(write.json?.id) || target;
  const read = await notionRequestJson(`/pages/${idSegment(id)}`, token);
  if (!read.success) return read;
  const verified = propertiesMatch(properties, read.json);
  return toolOk(`Notion database row upserted: ${id}. Read-back: ${verified ? "verified" : "mismatch (the page read back differs from the properties written)"}.`, {
    pageId: id,
    databaseId,
    updated: target !== "",
    verified,
    page: read.json ?? read.output,
  });
}

const upsertCheck = (a: Json) => {
  if (!databaseIdOf(a) && !pageIdOf(a)) return "missing_database_or_page_id";
  return isObject(a.properties) && Object.keys(a.properties).length > 0 ? null : "missing_properties";
};

export const NOTION_TOOLS: ConnectionTool[] = [
  notionTool({
    name: "notion.test_connection",
    description: "Verify the Notion token and return bot/user metadata.",
    risk: "external_read",
    label: () => "notion.test_connection",
    real: async (_a, token) => {
      const r = await notionRequest("/users/me", token);
      if (!r.success) return r;
      let me: Json;
      try {
        me = JSON.parse(r.output) as Json;
      } catch {
        return toolOk("Connected to Notion.", { raw: true });
      }
      const name = text(me?.name) || text(me?.id) || "integration";
      return toolOk(`Connected to Notion as ${name}.`, { account: name, id: me?.id, ...(isObject(me?.bot) ? { bot: true } : {}) });
    },
  }),
  notionTool({
    name: "notion.search",
    description: "Search Notion (query).",
    risk: "external_read",
    label: (a) => `notion.search "${text(a.query)}"`,
    mock: () => {
      const out = { results: [...mockPages.values()] };
      return toolOk(JSON.stringify(out), out);
    },
    real: (a, token) => notionRequest("/search", token, { method: "POST", body: { query: text(a.query) } }),
  }),
  notionTool({
    name: "notion.read_page",
    description: "Read a page (pageId).",
    risk: "external_read",
    label: (a) => `notion.read_page ${pageIdOf(a)}`,
    mock: (a) => toolOk(JSON.stringify(mockPages.get(pageIdOf(a)) ?? { id: pageIdOf(a), title: "Mock page" }), { pageId: pageIdOf(a) }),
    real: (a, token) => notionRequest(`/pages/${idSegment(pageIdOf(a))}`, token),
  }),
  notionTool({
    name: "notion.query_database",
    description: "Query a database (databaseId, filter?) with pagination.",
    risk: "external_read",
    label: (a) => `notion.query_database ${text(a.databaseId)}`,
    mock: () => {
      const results = [...mockPages.values()];
      const out = { results, count: results.length };
      return toolOk(JSON.stringify(out), out);
    },
    real: (a, token) =>
      notionQueryAll(`/databases/${idSegment(text(a.databaseId))}/query`, token, {
        ...(a.filter !== undefined ? { filter: a.filter } : {}),
        ...(a.sorts !== undefined ? { sorts: a.sorts } : {}),
      }),
  }),
  notionTool({
    name: "notion.read_block_children",
    description: "Read block children for a page/block, following pagination.",
    risk: "external_read",
    label: (a) => `notion.read_block_children ${blockIdOf(a)}`,
    check: (a) => (blockIdOf(a) ? null : "missing_block_id"),
    mock: (a) => blocksResult(mockPages.get(blockIdOf(a))?.blocks ?? [DEFAULT_BLOCK]),
    real: (a, token) => readChildren(blockIdOf(a), token),
  }),
  notionTool({
    name: "notion.read_page_content",
    description: "Read a Notion page metadata plus first-level block text content.",
    risk: "external_read",
    label: (a) => `notion.read_page_content ${contentIdOf(a)}`,
    check: (a) => (contentIdOf(a) ? null : "missing_page_id"),
    mock: (a) => {
      const id = contentIdOf(a);
      const stored = mockPages.get(id);
      const title = stored?.title ?? "Mock page";
      const blocks = stored?.blocks ?? [DEFAULT_BLOCK];
      const c = pageContent(title, blocks);
      return toolOk(c.output, { pageId: id, title, text: c.text, blocks });
    },
    real: async (a, token) => {
      const id = contentIdOf(a);
      const page = await notionRequestJson(`/pages/${idSegment(id)}`, token);
      if (!page.success) return page;
      const children = await readChildren(id, token);
      if (!children.success) return children;
      const blocks = (children.details?.results ?? []) as unknown[];
      const title = notionPageTitle(page.json);
      const c = pageContent(title, blocks);
      return toolOk(c.output, { pageId: id, title, text: c.text, blocks, page: page.json ?? page.output });
    },
  }),
  notionTool({
    name: "notion.create_page",
    description: "Create a page (parent, properties, children?).",
    risk: "external_write",
    label: () => "notion.create_page",
    mock: (a) => {
      const id = `page-${Date.now()}`;
      const properties = isObject(a.properties) ? a.properties : {};
      mockPages.set(id, { id, title: writtenTitle(properties) || "Mock page", blocks: Array.isArray(a.children) ? [...(a.children as Block[])] : [], properties, parent: a.parent });
      return toolOk(`Mock Notion page created: ${id}`, { pageId: id, verified: true });
    },
    real: (a, token) =>
      notionRequest("/pages", token, { method: "POST", body: { parent: a.parent, properties: a.properties, ...(a.children !== undefined ? { children: a.children } : {}) } }),
  }),
  notionTool({
    name: "notion.update_page",
    description: "Update page properties (pageId, properties).",
    risk: "external_write",
    label: (a) => `notion.update_page ${pageIdOf(a)}`,
    mock: (a) => {
      const id = pageIdOf(a);
      const page = mockPages.get(id) ?? { id, title: "Mock page", blocks: [] };
      const props = isObject(a.properties) ? a.properties : {};
      page.properties = { ...(page.properties ?? {}), ...props };
      page.title = writtenTitle(props) || page.title;
      mockPages.set(id, page);
      return toolOk(`Mock Notion page updated: ${id}`, { pageId: id, verified: true, page });
    },
    real: (a, token) => notionRequest(`/pages/${idSegment(pageIdOf(a))}`, token, { method: "PATCH", body: { properties: a.properties } }),
  }),
  notionTool({
    name: "notion.append_blocks",
    description: "Append content blocks to a Notion page/block and read children back.",
    risk: "external_write",
    label: (a) => `notion.append_blocks ${blockIdOf(a)}`,
    check: (a) => (!blockIdOf(a) ? "missing_block_id" : Array.isArray(a.children) && a.children.length > 0 ? null : "missing_children"),
    mock: (a) => {
      const id = blockIdOf(a);
      const page = mockPages.get(id) ?? { id, title: "Mock page", blocks: [] };
      const children = a.children as Block[];
      page.blocks.push(...children);
      mockPages.set(id, page);
      return toolOk(`Mock appended ${children.length} Notion blocks. Read-back: verified.`, { blockId: id, appended: children.length, verified: true, blocks: page.blocks });
    },
    real: async (a, token) => {
      const id = blockIdOf(a);
      const children = a.children as unknown[];
      const write = await notionRequest(`/blocks/${idSegment(id)}/children`, token, { method: "PATCH", body: { children } });
      if (!write.success) return write;
      const read = await readChildren(id, token);
      if (!read.success) return read;
      const got = ((read.details?.results ?? []) as unknown[]).slice(-children.length);
      const verified = got.length === children.length && children.every((c, i) => sameBlock(c, got[i]));
      return toolOk(`Appended ${children.length} Notion blocks. Read-back: ${verified ? "verified" : "mismatch (the last blocks read back differ from those appended)"}.`, {
        blockId: id,
        appended: children.length,
        verified,
        readBack: read.details,
      });
    },
  }),
  notionTool({
    name: "notion.create_database_row",
    description: "Add a row to a database (databaseId, properties).",
    risk: "external_write",
    label: (a) => `notion.create_database_row ${databaseIdOf(a)}`,
    check: upsertCheck,
    mock: upsertMock,
    real: (a, token) => upsertReal(a, token),
  }),
  notionTool({
    name: "notion.update_database_row",
    description: "Update a database row (pageId, properties).",
    risk: "external_write",
    label: (a) => `notion.update_database_row ${pageIdOf(a)}`,
    check: upsertCheck,
    mock: upsertMock,
    real: (a, token) => upsertReal(a, token),
  }),
  notionTool({
    name: "notion.upsert_database_row",
    description: "Update a matching database row or create it when no match exists.",
    risk: "external_write",
    label: () => "notion.upsert_database_row",
    check: upsertCheck,
    mock: upsertMock,
    real: (a, token) => upsertReal(a, token),
  }),
];

export const NOTION_MANIFEST: ToolPackManifest = {
  id: "notion",
  name: "Notion",
  description: "Search, read and write Notion pages and databases.",
  auth: { type: "api_key", envVars: ["NOTION_TOKEN"] },
  tools: NOTION_TOOLS,
  skills: ["notion-workspace"],
  risk: "external_write",
};
