// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { startNotionStandin, type NotionStandin } from "../../../../tools/standins/services/notion";
import { setBuildSettingsSource } from "../../../src/data/secrets";
import { NOTION_TOOLS } from "../../../src/tools/notion";

let notion: NotionStandin;
const call = (name: string, args: Record<string, unknown>) => NOTION_TOOLS.find((t) => t.name === `notion.${name}`)!.run(args, { NOTION_TOKEN: notion.token });
const sent = () => notion.requests.map((r) => `${r.method} ${r.url}`);
const title = (text: string) => ({ title: [{ text: { content: text } }] });
const para = (text: string) => ({ object: "block", type: "paragraph", paragraph: { rich_text: [{ type: "text", text: { content: text } }] } });

beforeAll(async () => {
  notion = await startNotionStandin();
  setBuildSettingsSource(() => notion.settings());
});
afterAll(() => notion.stop());
beforeEach(() => {
  notion.requests.length = 0;
  notion.pages.clear();
  notion.pageSize = 100;
  notion.dropNextCursor = false;
  notion.tamper = null;
});

describe("Notion pack against its stand-in", () => {
  it("sends the token and Notion-Version 2022-06-28 and reports the integration", async () => {
    expect(await call("test_connection", {})).toEqual({ success: true, output: "Connected to Notion as Stand-in integration.", details: { account: "Stand-in integration", id: "bot-standin", bot: true } });
    const h = notion.requests[0]!.headers;
    expect([h.authorization, h["notion-version"], h["content-type"]]).toEqual([`Bearer ${notion.token}`, "2022-06-28", "application/json"]);
  });

  it("creates a database row, reads it back and says verified", async () => {
    const r = await call("create_database_row", { databaseId: "db-1", properties: { Name: title("Első sor"), Score: { number: 7 } } });
    expect(r.success).toBe(true);
    const id = r.details!.pageId as string;
    expect(r.output).toBe(`Notion database row upserted: ${id}. Read-back: verified.`);
    expect(r.details).toMatchObject({ databaseId: "db-1", updated: false, verified: true });
    expect(sent()).toEqual(["POST /v1/pages", `GET /v1/pages/${id}`]);
  });

  it("an upsert whose filter matches patches that row; one matching nothing creates a row", async () => {
    const row = notion.addPage({ database_id: "db-1" }, { Name: title("Alma") });
    const hit = await call("upsert_database_row", { databaseId: "db-1", filter: { property: "Name", title: { equals: "Alma" } }, properties: { Name: title("Alma 2") } });
    expect(hit.details).toMatchObject({ pageId: row.id, updated: true, verified: true });
    expect(sent()).toEqual(["POST /v1/databases/db-1/query", `PATCH /v1/pages/${row.id}`, `GET /v1/pages/${row.id}`]);
    expect(JSON.parse(notion.requests[0]!.body)).toEqual({ filter: { property: "Name", title: { equals: "Alma" } }, page_size: 1 });
    notion.requests.length = 0;
    const miss = await call("upsert_database_row", { databaseId: "db-1", filter: { property: "Name", title: { equals: "Körte" } }, properties: { Name: title("Körte") } });
    expect(miss.details).toMatchObject({ updated: false, verified: true });
    expect(sent()[1]).toBe("POST /v1/pages");
  });

  it("says mismatch, not verified, when what is read back differs from what was written", async () => {
    notion.tamper = (v) => (v.title ? title("rewritten") : v.paragraph ? para("rewritten") : v);
    const row = await call("create_database_row", { databaseId: "db-1", properties: { Name: title("Mine") } });
    expect(row.success).toBe(true);
    expect(row.details!.verified).toBe(false);
    expect(row.output).toMatch(/Read-back: mismatch/);
    const page = notion.addPage({ page_id: "root" }, {});
    const appended = await call("append_blocks", { pageId: page.id, children: [para("Szia")] });
    expect(appended.details!.verified).toBe(false);
    expect(appended.output).toMatch(/^Appended 1 Notion blocks\. Read-back: mismatch/);
  });

  it("appends blocks and reads the children back", async () => {
    const page = notion.addPage({ page_id: "root" }, {}, [para("first")]);
    const r = await call("append_blocks", { blockId: page.id, children: [para("második"), { type: "heading_2", heading_2: { rich_text: [{ text: { content: "Cím" } }] } }] });
    expect(r.output).toBe("Appended 2 Notion blocks. Read-back: verified.");
    expect(r.details).toMatchObject({ blockId: page.id, appended: 2, verified: true, readBack: { count: 3 } });
    expect(sent()).toEqual([`PATCH /v1/blocks/${page.id}/children`, `GET /v1/blocks/${page.id}/children`]);
  });

  it("stops paging after 20 page requests", async () => {
    for (let i = 0; i < 25; i++) notion.addPage({ database_id: "db-big" }, { Name: title(`row ${i}`) });
    notion.pageSize = 1;
    const r = await call("query_database", { databaseId: "db-big" });
    expect(r.details!.count).toBe(20);
    expect(notion.requests).toHaveLength(20);
    expect(JSON.parse(notion.requests[1]!.body)).toEqual({ start_cursor: "1" });
  });

  it("stops when has_more comes without a next_cursor", async () => {
    for (let i = 0; i < 3; i++) notion.addPage({ database_id: "db-2" }, { Name: title(`row ${i}`) });
    notion.pageSize = 1;
    notion.dropNextCursor = true;
    const r = await call("query_database", { databaseId: "db-2" });
    expect(r.details!.count).toBe(1);
    expect(notion.requests).toHaveLength(1);
  });

  it("follows block-children cursors in the query string", async () => {
    const page = notion.addPage({ page_id: "root" }, {}, [para("a"), para("b"), para("c")]);
    notion.pageSize = 2;
    const r = await call("read_block_children", { block_id: page.id });
    expect(r.details!.count).toBe(3);
    expect(sent()).toEqual([`GET /v1/blocks/${page.id}/children`, `GET /v1/blocks/${page.id}/children?start_cursor=2`]);
  });

  it("reads page content with the first title or rich_text property as its title", async () => {
    const page = notion.addPage({ page_id: "root" }, { Summary: { rich_text: [{ text: { content: "Összegzés" } }] }, Name: title("Név") }, [para("egy"), para(""), para("kettő")]);
    const r = await call("read_page_content", { id: page.id });
    expect(r.output).toBe("Összegzés\n\negy\nkettő");
    expect(r.details).toMatchObject({ pageId: page.id, title: "Összegzés", text: "egy\nkettő" });
  });

  it.each([
    ["read_page", { pageId: "00000000-0000-0000-0000-000000000000" }, /^notion_404: \{"object":"error","status":404,"code":"object_not_found"/],
    ["append_blocks", { pageId: "nope", children: [para("x")] }, /^notion_404: /],
    ["update_page", { pageId: "nope", properties: {} }, /^notion_404: /],
  ])("%s %j passes Notion's error on", async (name, args, error) => {
    const r = await call(name, args);
    expect(r.success).toBe(false);
    expect(r.error).toMatch(error);
  });

  it.each([
    ["read_page", { pageId: "../../user" }, 'invalid_id: "../../user" holds a "." or ".." segment'],
    ["read_page_content", { pageId: "../../user" }, 'invalid_id: "../../user" holds a "." or ".." segment'],
    ["append_blocks", { blockId: "..", children: [para("x")] }, 'invalid_id: ".." holds a "." or ".." segment'],
    ["update_database_row", { pageId: "../../user", properties: { Name: title("x") } }, 'invalid_id: "../../user" holds a "." or ".." segment'],
    ["query_database", { databaseId: "../../user" }, 'invalid_id: "../../user" holds a "." or ".." segment'],
    ["append_blocks", { blockId: "b-1", children: [] }, "missing_children"],
    ["read_block_children", {}, "missing_block_id"],
    ["upsert_database_row", { properties: { Name: title("x") } }, "missing_database_or_page_id"],
    ["upsert_database_row", { databaseId: "db-1", properties: {} }, "missing_properties"],
  ])("%s %j is refused with nothing sent", async (name, args, error) => {
    expect(await call(name, args)).toEqual({ success: false, output: "", error });
    expect(notion.requests).toEqual([]);
  });

  it("puts a numeric page id into the path as its decimal text", async () => {
    await call("read_page", { pageId: 12345 });
    expect(sent()).toEqual(["GET /v1/pages/12345"]);
  });

  it("serves mock calls from its own store without a request", async () => {
    const created = await NOTION_TOOLS.find((t) => t.name === "notion.create_page")!.run({ mock: true, properties: { Name: title("Mock cím") }, children: [para("mock szöveg")] }, {});
    const id = created.details!.pageId as string;
    expect(created.output).toBe(`Mock Notion page created: ${id}`);
    const read = await NOTION_TOOLS.find((t) => t.name === "notion.read_page_content")!.run({ __mock: true, pageId: id }, {});
    expect(read.output).toBe("Mock cím\n\nmock szöveg");
    expect(notion.requests).toEqual([]);
  });
});
