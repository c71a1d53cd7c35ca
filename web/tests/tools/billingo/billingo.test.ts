import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { startBillingoStandin, type BillingoStandin } from "../../../../tools/standins/services/billingo";
import { setBuildSettingsSource } from "../../../src/data/secrets";
import { BILLINGO_TOOLS } from "../../../src/tools/billingo";

let bl: BillingoStandin;
let scratch: string;
let commands: string[];
const run = (name: string, args: Record<string, unknown> = {}, secrets: Record<string, string> = { BILLINGO_API_KEY: bl.apiKey }) =>
  BILLINGO_TOOLS.find((t) => t.name === `billingo.${name}`)!.run(args, secrets);
const sent = () => bl.requests.map((r) => `${r.method} ${r.url}`);

beforeAll(async () => {
  bl = await startBillingoStandin();
  setBuildSettingsSource(() => bl.settings());
  scratch = mkdtempSync(join(tmpdir(), "billingo-test-"));
});
afterAll(async () => {
  await bl.stop();
  rmSync(scratch, { recursive: true, force: true });
});
beforeEach(() => {
  bl.requests.length = 0;
  bl.documents.clear();
  commands = [];
  // The path plug-in and the native byte writer, done for real inside the test's own folder.
  const handlers: Record<string, (a: Record<string, unknown>) => unknown> = {
    "plugin:path|resolve_directory": (a) => join(scratch, "Downloads", String(a.path ?? "")),
    "plugin:path|join": (a) => join(...(a.paths as string[])),
    file_write_bytes: (a) => {
      mkdirSync(dirname(String(a.path)), { recursive: true });
      writeFileSync(String(a.path), Buffer.from(a.bytes as number[]));
      return `Wrote binary file ${String(a.path)}`;
    },
  };
  window.__VARNOK__ = {
    label: "main",
    transport: "harness",
    invoke: async (name, args) => {
      commands.push(name);
      const h = handlers[name];
      if (!h) throw `Command ${name} not found`;
      return h((args ?? {}) as Record<string, unknown>);
    },
    transformCallback: () => 0,
    unregisterCallback: () => undefined,
  };
});
afterEach(() => {
  delete window.__VARNOK__;
});

describe("Billingo pack against its stand-in", () => {
  it.each([
    ["list_invoices", {}, "GET /v3/documents?page=1&per_page=25"],
    ["list_invoices", { page: 2, perPage: "10", blockId: "", startDate: "2026-01-01", status: "paid" }, "GET /v3/documents?page=2&per_page=10&start_date=2026-01-01&payment_status=paid"],
    ["test_connection", {}, "GET /v3/organization"],
  ])("%s %j sends %s with the key in X-API-KEY", async (name, args, line) => {
    expect((await run(name, args)).success).toBe(true);
    expect(sent()).toEqual([line]);
    const h = bl.requests[0]!.headers;
    expect([h["x-api-key"], h.accept, h["content-type"]]).toEqual([bl.apiKey, "application/json", "application/json"]);
  });

  it("reads a document by a numeric id, never the list", async () => {
    const doc = bl.addDocument();
    const r = await run("get_invoice", { id: doc.id });
    expect(sent()).toEqual([`GET /v3/documents/${doc.id}`]);
    expect(JSON.parse(r.output).invoice_number).toBe(doc.invoice_number);
  });

  it("creates an invoice from the whole arguments when there is no document key, and asks for a read-back", async () => {
    const invoice = { partner_id: 1, block_id: 1, type: "invoice", fulfillment_date: "2026-02-01", due_date: "2026-02-08", payment_method: "wire_transfer", language: "hu", currency: "HUF", items: [{ name: "Tanácsadás" }] };
    const r = await run("create_invoice", invoice);
    expect(JSON.parse(bl.requests[0]!.body)).toEqual(invoice);
    expect(r.output.split("\n")[0]).toBe("Billingo invoice created. Read back the returned document before using it.");
    expect(r.details).toEqual({ provider: "billingo", readBackRequired: true });
    expect((await run("create_invoice", { document: { type: "invoice" } })).error).toMatch(/^billingo_422: \{"message":"The given data was invalid\."/);
  });

  it("marks a document paid with the built payment", async () => {
    const doc = bl.addDocument();
    const r = await run("mark_invoice_paid", { id: String(doc.id), paymentDate: "2026-02-03", amount: 12700 });
    expect(r.success).toBe(true);
    expect(sent()).toEqual([`PUT /v3/documents/${doc.id}/payments`]);
    expect(JSON.parse(bl.requests[0]!.body)).toEqual({ payment_date: "2026-02-03", payment_method: "bankcard", amount: 12700 });
    expect(bl.documents.get(doc.id)!.payment_status).toBe("paid");
  });

  it("downloads the PDF, keeps its bytes through the native writer and says where", async () => {
    const doc = bl.addDocument();
    const r = await run("download_invoice_pdf", { id: doc.id });
    const file = join(scratch, "Downloads", "Billingo", `billingo-invoice-${doc.id}.pdf`);
    const expected = bl.pdfOf(doc.id);
    expect(r).toEqual({
      success: true,
      output: `Downloaded Billingo PDF (${expected.length} bytes) to ${file}.`,
      details: { bytes: expected.length, contentType: "application/pdf", path: file },
    });
    expect(readFileSync(file).equals(expected)).toBe(true);
    expect(bl.requests[0]!.headers.accept).toBe("application/pdf");
    expect(commands).toContain("file_write_bytes");
  });

  it.each([
    ["get_invoice", { id: 4242 }, 'billingo_404: {"error":{"message":"Document not found."}}'],
    ["download_invoice_pdf", { id: "4242" }, 'billingo_404: {"error":{"message":"Document not found."}}'],
    ["list_invoices", { perPage: 1000 }, 'billingo_422: {"message":"The given data was invalid.","errors":{"per_page":["The per page must be between 1 and 100."]}}'],
  ])("%s %j gives Billingo's status and text", async (name, args, error) => {
    expect(await run(name, args)).toEqual({ success: false, output: "", error });
  });

  it("a wrong key gets the 401 line", async () => {
    expect((await run("test_connection", {}, { BILLINGO_API_KEY: "nope" })).error).toBe('billingo_401: {"error":{"message":"Unauthenticated."}}');
  });

  it.each([
    ["get_invoice", { id: "../../user" }, 'invalid_id: "../../user" holds a "." or ".." segment'],
    ["download_invoice_pdf", { id: ".." }, 'invalid_id: ".." holds a "." or ".." segment'],
    ["mark_invoice_paid", { id: "../../user", paymentDate: "2026-01-01" }, 'invalid_id: "../../user" holds a "." or ".." segment'],
    ["get_invoice", {}, "missing_id"],
    ["get_invoice", { id: { nested: 1 } }, "missing_id"],
  ])("%s %j is refused with nothing sent", async (name, args, error) => {
    expect(await run(name, args)).toEqual({ success: false, output: "", error });
    expect(bl.requests).toEqual([]);
  });

  it("without a key answers missing_auth with the Billingo hint", async () => {
    expect(await run("get_invoice", { id: "1" }, {})).toEqual({
      success: false,
      output: "",
      error: "missing_auth (missing_connection): Billingo is not connected — cannot run billingo.get_invoice. Connect Billingo in Connections, then retry. Add a Billingo API v3 key in Connections -> Billingo.",
      details: { missingAuth: true, blocker: "missing_connection", provider: "Billingo" },
    });
    expect(bl.requests).toEqual([]);
  });
});
