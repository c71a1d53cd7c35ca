/** A Billingo API v3 stand-in: documents with payments and PDFs in memory, X-API-KEY auth, Billingo's error bodies. */
import { send, startServiceServer, type Exchange, type ServiceServer } from "./http.js";

type Json = Record<string, unknown>;

export interface BillingoDocument {
  id: number;
  invoice_number: string;
  type: string;
  partner_id: number;
  block_id: number;
  payment_status: string;
  invoice_date: string;
  items: unknown[];
  payments: Json[];
}

export interface BillingoStandin extends ServiceServer {
  apiKey: string;
  documents: Map<number, BillingoDocument>;
  addDocument(fields?: Partial<BillingoDocument>): BillingoDocument;
  /** The bytes a document's download answers. */
  pdfOf(id: number): Buffer;
  settings(): Record<string, string>;
}

export function samplePdf(label: string): Buffer {
  const text = `BT /F1 18 Tf 72 720 Td (${label.replace(/[()\\]/g, "")}) Tj ET`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${text.length} >>\nstream\n${text}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let out = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((o, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("")}`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

export async function startBillingoStandin(options: { apiKey?: string } = {}): Promise<BillingoStandin> {
  const apiKey = options.apiKey ?? "billingo-standin-key";
  const documents = new Map<number, BillingoDocument>();
  let nextId = 1000;
  const err = (x: Exchange, status: number, message: string) => send(x.res, status, { error: { message } });
  const invalid = (x: Exchange, errors: Record<string, string[]>) => send(x.res, 422, { message: "The given data was invalid.", errors });

  function addDocument(fields: Partial<BillingoDocument> = {}): BillingoDocument {
    const id = ++nextId;
    const doc: BillingoDocument = { id, invoice_number: `INV-2026-${id}`, type: "invoice", partner_id: 1, block_id: 1, payment_status: "outstanding", invoice_date: "2026-01-15", items: [], payments: [], ...fields };
    documents.set(id, doc);
    return doc;
  }

  const handler = async (x: Exchange) => {
    if (x.req.headers["x-api-key"] !== apiKey) return err(x, 401, "Unauthenticated.");
    const s = x.segments;
    if (s[0] !== "v3") return err(x, 404, "Not found.");
    const r = s.slice(1);
    if (x.method === "GET" && r.length === 1 && r[0] === "organization") return send(x.res, 200, { name: "Stand-in Kft.", tax_code: "12345678-1-42", bank_account: {} });
    if (r[0] !== "documents") return err(x, 404, "Not found.");
    if (r.length === 1 && x.method === "GET") {
      const page = Number(x.query.get("page") ?? "1");
      const perPage = Number(x.query.get("per_page") ?? "25");
      if (!Number.isInteger(perPage) || perPage < 1 || perPage > 100) return invalid(x, { per_page: ["The per page must be between 1 and 100."] });
      const status = x.query.get("payment_status");
      const all = [...documents.values()].filter((d) => !status || d.payment_status === status);
      return send(x.res, 200, { data: all.slice((page - 1) * perPage, page * perPage), total: all.length, per_page: perPage, current_page: page, last_page: Math.max(1, Math.ceil(all.length / perPage)) });
    }
    if (r.length === 1 && x.method === "POST") {
      const body = x.json() as Json;
      const missing = ["partner_id", "block_id", "type", "fulfillment_date", "due_date", "payment_method", "language", "currency", "items"].filter((k) => body[k] === undefined);
      if (missing.length) return invalid(x, Object.fromEntries(missing.map((k) => [k, [`The ${k.replace(/_/g, " ")} field is required.`]])));
      const doc = addDocument({ type: String(body.type), partner_id: Number(body.partner_id), block_id: Number(body.block_id), items: body.items as unknown[] });
      return send(x.res, 201, doc);
    }
    const doc = /^\d+$/.test(r[1] ?? "") ? documents.get(Number(r[1])) : undefined;
    if (!doc) return err(x, 404, "Document not found.");
    if (r.length === 2 && x.method === "GET") return send(x.res, 200, doc);
    if (r.length === 3 && r[2] === "download" && x.method === "GET") {
      const pdf = self.pdfOf(doc.id);
      x.res.writeHead(200, { "Content-Type": "application/pdf", "Content-Length": String(pdf.length), "Content-Disposition": `attachment; filename="${doc.invoice_number}.pdf"` });
      return x.res.end(pdf);
    }
    if (r.length === 3 && r[2] === "payments" && x.method === "PUT") {
      const body = x.json() as Json;
      const list = Array.isArray(body) ? (body as Json[]) : [body];
      for (const p of list) if (!p.payment_date || !p.payment_method) return invalid(x, { payment_date: ["The payment date field is required."] });
      doc.payments = list;
      doc.payment_status = "paid";
      return send(x.res, 200, doc.payments);
    }
    return err(x, 404, "Not found.");
  };

  const server = await startServiceServer(handler);
  const self: BillingoStandin = {
    ...server,
    apiKey,
    documents,
    addDocument,
    pdfOf: (id) => samplePdf(`Invoice ${id}`),
    settings: () => ({ VARNOK_BILLINGO_API_URL: `${server.url}/v3`, BILLINGO_API_KEY: apiKey }),
  };
  return self;
}
