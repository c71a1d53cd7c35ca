/** The Billingo pack: invoices (documents), their PDFs and payments over the Billingo API v3. */
import { resolveAppSetting } from "../../connections/manifests";
import { BaseDirectory, invoke, path as hostPath } from "../../shell/ipc";
import { mockOrMissingResult, toolFail, toolOk, type ConnectionTool, type ToolPackManifest, type ToolResult, type ToolSecrets } from "../frame";
import { serviceFetch } from "../../shell/service-fetch";

export const BILLINGO_API_BASE = "https://api.billingo.hu/v3";
export const BILLINGO_API_URL_SETTING = "VARNOK_BILLINGO_API_URL";
export const BILLINGO_HINT = "Add a Billingo API v3 key in Connections -> Billingo.";

type Json = Record<string, unknown>;
type Init = { method?: string; body?: string; headers?: Record<string, string> };

function apiBase(): string {
  return (resolveAppSetting("billingo", BILLINGO_API_URL_SETTING) ?? BILLINGO_API_BASE).replace(/\/+$/, "");
}

export function billingoApiKey(secrets: ToolSecrets): string {
  return secrets?.BILLINGO_API_KEY || secrets?.BILLINGO_TOKEN || secrets?.BILLINGO_HU_TOKEN || "";
}

export function billingoQuery(values: [string, unknown][]): string {
  const pairs = values.filter(([, v]) => v !== undefined && v !== null && v !== "").map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`);
  return pairs.length ? `?${pairs.join("&")}` : "";
}

/** A request result; a PDF answer also carries its bytes for the caller to keep. */
export type BillingoResult = ToolResult & { pdf?: Uint8Array };

export async function billingoRequest(path: string, key: string, init: Init = {}): Promise<BillingoResult> {
  let res: Response;
  try {
    res = await serviceFetch(apiBase() + path, {
      method: init.method ?? "GET",
      headers: { Accept: "application/json", "Content-Type": "application/json", "X-API-KEY": key, ...(init.headers ?? {}) },
      ...(init.body !== undefined ? { body: init.body } : {}),
    });
    const contentType = res.headers.get("content-type") ?? "";
    const ok = res.status >= 200 && res.status <= 299;
    if (contentType.includes("application/pdf")) {
      const bytes = new Uint8Array(await res.arrayBuffer());
      if (!ok) return toolFail(`billingo_${res.status}: PDF download failed`);
      return { ...toolOk(`Downloaded Billingo PDF (${bytes.length} bytes).`, { bytes: bytes.length, contentType }), pdf: bytes };
    }
    const text = await res.text();
    return ok ? toolOk(text) : toolFail(`billingo_${res.status}: ${text.slice(0, 500)}`);
  } catch (error) {
    return toolFail(`billingo_request_failed: ${error instanceof Error ? error.message : String(error)}`);
  }
}

function idText(value: unknown): string {
  if (typeof value === "string") return value.trim();
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return "";
}

/** A document id as one path segment; an empty one would turn a read into the list endpoint. */
function documentPath(a: Json): string | ToolResult {
  const id = idText(a.id);
  if (!id) return toolFail("missing_id");
  if (id.split(/[/\\]/).some((p) => p === "." || p === "..")) return toolFail(`invalid_id: "${id}" holds a "." or ".." segment`);
  return `/documents/${encodeURIComponent(id)}`;
}

/** Where a downloaded invoice goes: the user's download folder, under Billingo. */
export type PdfWriter = (fileName: string, bytes: Uint8Array) => Promise<string>;

const writeToDownloads: PdfWriter = async (fileName, bytes) => {
  const folder = await hostPath.resolveDirectory(BaseDirectory.Download, "Billingo");
  const file = await hostPath.join(folder, fileName);
  await invoke("file_write_bytes", { path: file, bytes: Array.from(bytes) });
  return file;
};

type Run = (a: Json, key: string) => Promise<ToolResult>;

function billingoTool(name: string, description: string, risk: ConnectionTool["risk"], withId: boolean, run: Run): ConnectionTool {
  return {
    name,
    description,
    risk,
    async run(args, secrets) {
      const a = (args ?? {}) as Json;
      const key = billingoApiKey(secrets);
      if (!key) return mockOrMissingResult("Billingo", name, withId ? `${name} ${idText(a.id)}` : name, BILLINGO_HINT);
      return run(a, key);
    },
  };
}

function withDocument(a: Json, key: string, suffix: string, init: Init = {}): Promise<BillingoResult> | BillingoResult {
  const p = documentPath(a);
  return typeof p === "string" ? billingoRequest(p + suffix, key, init) : p;
}

export function billingoTools(writePdf: PdfWriter = writeToDownloads): ConnectionTool[] {
  return [
    billingoTool("billingo.test_connection", "Verify the Billingo API key by reading organization data.", "external_read", false, async (_a, key) => {
      const r = await billingoRequest("/organization", key);
      return r.success ? toolOk("Connected to Billingo.", { provider: "billingo" }) : r;
    }),
    billingoTool("billingo.list_invoices", "List Billingo invoices/documents with optional date/status filters.", "external_read", false, async (a, key) => {
      const r = await billingoRequest(
        `/documents${billingoQuery([
          ["page", a.page ?? 1],
          ["per_page", a.perPage ?? 25],
          ["block_id", a.blockId],
          ["start_date", a.startDate],
          ["end_date", a.endDate],
          ["payment_status", a.status],
        ])}`,
        key,
      );
      return plain(r);
    }),
    billingoTool("billingo.get_invoice", "Retrieve one Billingo invoice/document by id.", "external_read", true, async (a, key) => plain(await withDocument(a, key, ""))),
    billingoTool("billingo.create_invoice", "Create a Billingo invoice. Approval is required by policy.", "external_send", false, async (a, key) => {
      const document = a.document !== undefined ? a.document : a;
      const r = await billingoRequest("/documents", key, { method: "POST", body: JSON.stringify(document) });
      if (!r.success) return r;
      return toolOk(`Billingo invoice created. Read back the returned document before using it.\n${r.output}`, { provider: "billingo", readBackRequired: true });
    }),
    billingoTool("billingo.download_invoice_pdf", "Download a Billingo invoice PDF by document id.", "external_read", true, async (a, key) => {
      const r = await withDocument(a, key, "/download", { headers: { Accept: "application/pdf" } });
      if (!r.success) return r;
      if (!r.pdf) return toolFail(`billingo_not_pdf: the download answered ${r.output.slice(0, 200)}`);
      const fileName = `billingo-invoice-${idText(a.id).replace(/[^A-Za-z0-9_-]/g, "_")}.pdf`;
      const file = await writePdf(fileName, r.pdf);
      return toolOk(`Downloaded Billingo PDF (${r.pdf.length} bytes) to ${file}.`, { ...r.details, path: file });
    }),
    billingoTool("billingo.mark_invoice_paid", "Update Billingo payment history for a document.", "external_write", true, async (a, key) => {
      const payment =
        a.payment !== undefined
          ? a.payment
          : Object.fromEntries(
              Object.entries({ payment_date: a.paymentDate, payment_method: a.paymentMethod ?? "bankcard", amount: a.amount }).filter(([, v]) => v !== undefined),
            );
      return plain(await withDocument(a, key, "/payments", { method: "PUT", body: JSON.stringify(payment) }));
    }),
  ];
}

function plain(r: BillingoResult): ToolResult {
  const { pdf: _pdf, ...rest } = r;
  return rest;
}

export const BILLINGO_TOOLS: ConnectionTool[] = billingoTools();

export const BILLINGO_MANIFEST: ToolPackManifest = {
  id: "billingo",
  name: "Billingo",
  description: "Hungarian invoicing: list, read, create and download invoices; creating one asks for approval.",
  auth: { type: "api_key", envVars: ["BILLINGO_API_KEY"] },
  tools: BILLINGO_TOOLS,
  risk: "external_send",
};
