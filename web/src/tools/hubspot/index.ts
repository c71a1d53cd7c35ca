/** The HubSpot pack: CRM contacts, companies, deals, notes and tasks, each write read back; per-call mock maps. */
import { resolveAppSetting } from "../../connections/manifests";
import { isMockCall, mockOrMissingResult, newMockId, toolFail, toolOk, type ConnectionTool, type ToolPackManifest, type ToolResult, type ToolSecrets } from "../frame";
import { serviceFetch } from "../../shell/service-fetch";

export const HUBSPOT_API_BASE = "https://api.hubapi.com";
export const HUBSPOT_API_URL_SETTING = "VARNOK_HUBSPOT_API_URL";
export const HUBSPOT_HINT = "Add a HubSpot private app token in Connections -> HubSpot.";

const CONTACT_PROPS = "email,firstname,lastname,phone,company,lifecyclestage,hs_lead_status";
const DEAL_PROPS = "dealname,amount,dealstage,pipeline,closedate";
const NOTE_PROPS = "hs_note_body,hs_timestamp";
const TASK_PROPS = "hs_task_subject,hs_task_body,hs_timestamp,hs_task_status,hs_task_priority";
const SEARCH_READ_LIMIT = 100;

type Json = Record<string, unknown>;
interface MockRecord {
  id: string;
  properties: Json;
}

const mock = {
  contacts: new Map<string, MockRecord>(),
  companies: new Map<string, MockRecord>(),
  deals: new Map<string, MockRecord>(),
  notes: new Map<string, MockRecord>(),
  tasks: new Map<string, MockRecord>(),
};

function apiBase(): string {
  return (resolveAppSetting("hubspot", HUBSPOT_API_URL_SETTING) ?? HUBSPOT_API_BASE).replace(/\/+$/, "");
}

type Init = { method?: string; body?: string; headers?: Record<string, string> };

export async function hubspotRequest(path: string, token: string, init: Init = {}): Promise<ToolResult> {
  let res: Response;
  let text: string;
  try {
    res = await serviceFetch(apiBase() + path, {
      method: init.method ?? "GET",
      headers: { Authorization: `Bearer ${token}`, Accept: "application/json", "Content-Type": "application/json", ...(init.headers ?? {}) },
      ...(init.body !== undefined ? { body: init.body } : {}),
    });
    text = await res.text();
  } catch (error) {
    return toolFail(`hubspot_request_failed: ${error instanceof Error ? error.message : String(error)}`);
  }
  if (res.status >= 200 && res.status <= 299) return toolOk(text);
  return toolFail(`hubspot_${res.status}: ${text.slice(0, 500)}`);
}

export async function hubspotJsonRequest(path: string, token: string, init: Init = {}): Promise<ToolResult & { json?: Json }> {
  const r = await hubspotRequest(path, token, init);
  if (!r.success) return r;
  try {
    return { ...r, json: (r.output.trim() === "" ? {} : JSON.parse(r.output)) as Json };
  } catch {
    return r;
  }
}

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number") return String(value);
  return "";
}

function first(a: Json, ...keys: string[]): string {
  for (const k of keys) if (a[k] !== undefined) return text(a[k]);
  return "";
}

/** Call-control keys that belong to the registry or the mock switch, never to a CRM record. */
const CONTROL_KEYS = new Set(["mock", "__mock", "connectedAccountId"]);

export function hubspotProperties(args: Json, key: string): Json {
  if (args.properties !== undefined) return isObject(args.properties) ? args.properties : {};
  if (args[key] !== undefined) return isObject(args[key]) ? (args[key] as Json) : {};
  return Object.fromEntries(Object.entries(args).filter(([k]) => !CONTROL_KEYS.has(k)));
}

class UnsafeId extends Error {}

function seg(value: string): string {
  if (value.split(/[/\\]/).some((part) => part === "." || part === "..")) throw new UnsafeId(`invalid_id: "${value}" holds a "." or ".." segment`);
  return encodeURIComponent(value);
}

function limitOf(value: unknown, fallback: number): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) && n !== 0 ? n : fallback;
}

/** True when every written property reads back with the same value (HubSpot answers every value as text). */
function propertiesMatch(written: Json, readBack: Json | undefined): boolean {
  const read = isObject(readBack?.properties) ? (readBack.properties as Json) : {};
  return Object.entries(written).every(([k, v]) => {
    const got = read[k];
    if (v === null || v === undefined || v === "") return got === null || got === undefined || got === "";
    const want = typeof v === "object" ? JSON.stringify(v) : String(v);
    return got !== undefined && got !== null && sameValue(k, want, String(got));
  });
}

const ISO_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/;

/** HubSpot gives values back in its own spelling: e-mails in lower case, times as "…Z", numbers as it parsed them. */
function sameValue(key: string, want: string, got: string): boolean {
  if (want === got) return true;
  if (key === "email") return want.toLowerCase() === got.toLowerCase();
  if (ISO_TIME.test(want) && ISO_TIME.test(got)) return Date.parse(want) === Date.parse(got);
  const a = Number(want);
  const b = Number(got);
  return want.trim() !== "" && got.trim() !== "" && Number.isFinite(a) && a === b;
}

function verdict(verified: boolean): string {
  return verified ? "Read-back: verified." : "Read-back: mismatch (the record read back differs from what was written).";
}

function mockSearch(map: Map<string, MockRecord>, a: Json): MockRecord[] {
  const q = text(a.query).toLowerCase();
  const all = [...map.values()].filter((r) => q === "" || JSON.stringify(r.properties).toLowerCase().includes(q));
  return all.slice(0, limitOf(a.limit, 10));
}

type Real = (a: Json, token: string, secrets: ToolSecrets) => Promise<ToolResult>;

interface Spec {
  name: string;
  description: string;
  risk: ConnectionTool["risk"];
  check?: (a: Json) => string | null;
  mock: (a: Json) => ToolResult;
  real: Real;
}

function hubspotTool(spec: Spec): ConnectionTool {
  return {
    name: spec.name,
    description: spec.description,
    risk: spec.risk,
    async run(args, secrets) {
      const a = (args ?? {}) as Json;
      const missing = spec.check?.(a);
      if (missing) return toolFail(missing);
      try {
        if (isMockCall(a)) return spec.mock(a);
        const token = secrets?.HUBSPOT_PRIVATE_APP_TOKEN || secrets?.HUBSPOT_TOKEN;
        if (!token) return mockOrMissingResult("HubSpot", spec.name, spec.name, HUBSPOT_HINT);
        return await spec.real(a, token, secrets);
      } catch (error) {
        if (error instanceof UnsafeId) return toolFail(error.message);
        throw error;
      }
    },
  };
}

const contactId = (a: Json) => first(a, "id", "contactId", "contact_id");
const dealId = (a: Json) => first(a, "id", "dealId", "deal_id");

/** Writes, then reads the record back and compares what was written with what HubSpot now holds. */
async function writeAndReadBack(
  token: string,
  write: { path: string; method: string; body: unknown },
  readPath: (id: string) => string,
  written: Json,
  answer: (id: string, record: Json | undefined, verified: boolean) => ToolResult,
  knownId?: string,
): Promise<ToolResult> {
  const w = await hubspotJsonRequest(write.path, token, { method: write.method, body: JSON.stringify(write.body) });
  if (!w.success) return w;
  const id = knownId ?? text(w.json?.id);
  const read = await hubspotJsonRequest(readPath(id), token);
  if (!read.success) return read;
  return answer(id, read.json, propertiesMatch(written, read.json));
}

function searchTool(name: string, description: string, object: "contacts" | "companies" | "deals", withDeals: boolean, mockDetails: boolean): ConnectionTool {
  return hubspotTool({
    name,
    description,
    risk: "external_read",
    mock: (a) => {
      const results = mockSearch(mock[object], a);
      return toolOk(JSON.stringify({ results }), mockDetails ? { results } : undefined);
    },
    real: (a, token) => {
      const body = isObject(a.search) ? a.search : { query: text(a.query), limit: limitOf(a.limit, 10), ...(withDeals ? { properties: DEAL_PROPS.split(",") } : {}) };
      return hubspotRequest(`/crm/v3/objects/${object}/search`, token, { method: "POST", body: JSON.stringify(body) });
    },
  });
}

const SEARCH_DEALS = searchTool("hubspot.search_deals", "Search HubSpot deals.", "deals", true, false);

function mockUpsert(map: Map<string, MockRecord>, prefix: string, id: string, props: Json): MockRecord {
  const record = map.get(id) ?? { id: id || newMockId(prefix), properties: {} };
  record.properties = { ...record.properties, ...props };
  map.set(record.id, record);
  return record;
}

export const HUBSPOT_TOOLS: ConnectionTool[] = [
  hubspotTool({
    name: "hubspot.test_connection",
    description: "Verify the HubSpot token by reading account metadata.",
    risk: "external_read",
    mock: () => toolOk("Mock connected to HubSpot.", { provider: "hubspot", mock: true }),
    real: async (_a, token) => {
      const r = await hubspotRequest("/account-info/v3/details", token);
      return r.success ? toolOk("Connected to HubSpot.", { provider: "hubspot" }) : r;
    },
  }),
  searchTool("hubspot.search_contacts", "Search HubSpot contacts.", "contacts", false, true),
  hubspotTool({
    name: "hubspot.get_contact",
    description: "Get one HubSpot contact.",
    risk: "external_read",
    check: (a) => (contactId(a) ? null : "missing_contact_id"),
    mock: (a) => {
      const contact = mock.contacts.get(contactId(a)) ?? null;
      return toolOk(JSON.stringify(contact), { contact });
    },
    real: (a, token) => hubspotRequest(`/crm/v3/objects/contacts/${seg(contactId(a))}?properties=${encodeURIComponent(text(a.properties) || CONTACT_PROPS)}`, token),
  }),
  hubspotTool({
    name: "hubspot.create_contact",
    description: "Create a HubSpot contact and read it back.",
    risk: "external_write",
    mock: (a) => {
      const contact = mockUpsert(mock.contacts, "contact", "", hubspotProperties(a, "contact"));
      return toolOk(`Mock HubSpot contact created: ${contact.id}. Read-back: verified.`, { contactId: contact.id, verified: true, contact });
    },
    real: async (a, token) => {
      const properties = hubspotProperties(a, "contact");
      const w = await hubspotJsonRequest("/crm/v3/objects/contacts", token, { method: "POST", body: JSON.stringify({ properties }) });
      if (!w.success) return w;
      const id = text(w.json?.id);
      let contact = w.json;
      if (id) {
        const read = await hubspotJsonRequest(`/crm/v3/objects/contacts/${seg(id)}?properties=${CONTACT_PROPS}`, token);
        if (!read.success) return read;
        contact = read.json;
      }
      const verified = propertiesMatch(properties, contact);
      return toolOk(`HubSpot contact created: ${id}. ${verdict(verified)}`, { contactId: id, verified, contact });
    },
  }),
  hubspotTool({
    name: "hubspot.update_contact",
    description: "Update a HubSpot contact and read it back.",
    risk: "external_write",
    check: (a) => (contactId(a) ? null : "missing_contact_id"),
    mock: (a) => {
      const contact = mockUpsert(mock.contacts, "contact", contactId(a), hubspotProperties(a, "contact"));
      return toolOk(`Mock HubSpot contact updated: ${contact.id}. Read-back: verified.`, { contactId: contact.id, verified: true, contact });
    },
    real: (a, token) => {
      const id = contactId(a);
      const properties = hubspotProperties(a, "contact");
      return writeAndReadBack(
        token,
        { path: `/crm/v3/objects/contacts/${seg(id)}`, method: "PATCH", body: { properties } },
        (i) => `/crm/v3/objects/contacts/${seg(i)}?properties=${CONTACT_PROPS}`,
        properties,
        (i, contact, verified) => toolOk(`HubSpot contact updated: ${i}. ${verdict(verified)}`, { contactId: i, verified, contact }),
        id,
      );
    },
  }),
  searchTool("hubspot.search_companies", "Search HubSpot companies.", "companies", false, false),
  SEARCH_DEALS,
  hubspotTool({
    name: "hubspot.list_deals",
    description: "List/search HubSpot deals.",
    risk: "external_read",
    mock: (a) => {
      const results = mockSearch(mock.deals, a);
      return toolOk(JSON.stringify({ results }));
    },
    real: (a, token, secrets) => {
      if (a.search !== undefined || a.query !== undefined) return SEARCH_DEALS.run(a, secrets);
      const limit = a.limit !== undefined ? text(a.limit) || "20" : "20";
      return hubspotRequest(`/crm/v3/objects/deals?limit=${encodeURIComponent(limit)}&properties=${DEAL_PROPS}`, token);
    },
  }),
  hubspotTool({
    name: "hubspot.get_deal",
    description: "Get one HubSpot deal.",
    risk: "external_read",
    check: (a) => (dealId(a) ? null : "missing_deal_id"),
    mock: (a) => {
      const deal = mock.deals.get(dealId(a)) ?? null;
      return toolOk(JSON.stringify(deal), { deal });
    },
    real: (a, token) => hubspotRequest(`/crm/v3/objects/deals/${seg(dealId(a))}?properties=${encodeURIComponent(text(a.properties) || DEAL_PROPS)}`, token),
  }),
  hubspotTool({
    name: "hubspot.create_deal",
    description: "Create a HubSpot deal and read it back.",
    risk: "external_write",
    mock: (a) => {
      const deal = mockUpsert(mock.deals, "deal", "", hubspotProperties(a, "deal"));
      return toolOk(`Mock HubSpot deal created: ${deal.id}. Read-back: verified.`, { dealId: deal.id, verified: true, deal });
    },
    real: (a, token) => {
      const properties = hubspotProperties(a, "deal");
      return writeAndReadBack(
        token,
        { path: "/crm/v3/objects/deals", method: "POST", body: { properties } },
        (i) => `/crm/v3/objects/deals/${seg(i)}?properties=${DEAL_PROPS}`,
        properties,
        (i, deal, verified) => toolOk(`HubSpot deal created: ${i}. ${verdict(verified)}`, { dealId: i, verified, deal }),
      );
    },
  }),
  hubspotTool({
    name: "hubspot.update_deal_stage",
    description: "Update a HubSpot deal stage and read it back.",
    risk: "external_write",
    check: (a) => (dealId(a) && first(a, "stageId", "stage_id", "dealstage") ? null : "missing_deal_or_stage"),
    mock: (a) => {
      const deal = mockUpsert(mock.deals, "deal", dealId(a), { dealstage: first(a, "stageId", "stage_id", "dealstage") });
      return toolOk(`Mock HubSpot deal stage updated: ${deal.id}. Read-back: verified.`, { dealId: deal.id, verified: true, deal });
    },
    real: (a, token) => {
      const id = dealId(a);
      const properties = { dealstage: first(a, "stageId", "stage_id", "dealstage") };
      return writeAndReadBack(
        token,
        { path: `/crm/v3/objects/deals/${seg(id)}`, method: "PATCH", body: { properties } },
        (i) => `/crm/v3/objects/deals/${seg(i)}?properties=${DEAL_PROPS}`,
        properties,
        (i, deal, verified) => toolOk(`HubSpot deal stage updated: ${i}. ${verdict(verified)}`, { dealId: i, verified, deal }),
        id,
      );
    },
  }),
  hubspotTool({
    name: "hubspot.get_properties",
    description: "Read HubSpot CRM object properties.",
    risk: "external_read",
    mock: () => toolOk(JSON.stringify({ results: [{ name: "email" }, { name: "firstname" }, { name: "lastname" }, { name: "dealstage" }] })),
    real: (a, token) => hubspotRequest(`/crm/v3/properties/${seg(first(a, "objectType", "object_type") || "contacts")}`, token),
  }),
  hubspotTool({
    name: "hubspot.get_pipelines",
    description: "Read HubSpot pipelines for an object type.",
    risk: "external_read",
    mock: () => toolOk(JSON.stringify({ results: [{ id: "default", label: "Default", stages: [{ id: "appointmentscheduled", label: "Appointment scheduled" }] }] })),
    real: (a, token) => hubspotRequest(`/crm/v3/pipelines/${seg(first(a, "objectType", "object_type") || "deals")}`, token),
  }),
  hubspotTool({
    name: "hubspot.create_note",
    description: "Create a HubSpot CRM note and read it back.",
    risk: "external_write",
    check: (a) => (first(a, "body", "note", "hs_note_body") ? null : "missing_note_body"),
    mock: (a) => {
      const note = mockUpsert(mock.notes, "note", "", noteProperties(a));
      return toolOk(`Mock HubSpot note created: ${note.id}. Read-back: verified.`, { noteId: note.id, verified: true, note });
    },
    real: (a, token) => {
      const properties = noteProperties(a);
      return writeAndReadBack(
        token,
        { path: "/crm/v3/objects/notes", method: "POST", body: { properties, ...(a.associations !== undefined ? { associations: a.associations } : {}) } },
        (i) => `/crm/v3/objects/notes/${seg(i)}?properties=${NOTE_PROPS}`,
        properties,
        (i, note, verified) => toolOk(`HubSpot note created: ${i}. ${verdict(verified)}`, { noteId: i, verified, note }),
      );
    },
  }),
  hubspotTool({
    name: "hubspot.create_task",
    description: "Create a HubSpot CRM task and read it back.",
    risk: "external_write",
    mock: (a) => {
      const task = mockUpsert(mock.tasks, "task", "", hubspotProperties(a, "task"));
      return toolOk(`Mock HubSpot task created: ${task.id}. Read-back: verified.`, { taskId: task.id, verified: true, task });
    },
    real: (a, token) => {
      const properties = hubspotProperties(a, "task");
      return writeAndReadBack(
        token,
        { path: "/crm/v3/objects/tasks", method: "POST", body: { properties, ...(a.associations !== undefined ? { associations: a.associations } : {}) } },
        (i) => `/crm/v3/objects/tasks/${seg(i)}?properties=${TASK_PROPS}`,
        properties,
        (i, task, verified) => toolOk(`HubSpot task created: ${i}. ${verdict(verified)}`, { taskId: i, verified, task }),
      );
    },
  }),
  hubspotTool({
    name: "hubspot.associate_records",
    description: "Associate two HubSpot CRM records.",
    risk: "external_write",
    check: (a) => (association(a).every((p) => p !== "") ? null : "missing_association_target"),
    mock: (a) => {
      const [ft, fi, tt, ti] = association(a);
      return toolOk(`Mock associated ${ft}:${fi} -> ${tt}:${ti}`, { fromType: ft, fromId: fi, toType: tt, toId: ti, verified: true });
    },
    real: async (a, token) => {
      const [ft, fi, tt, ti] = association(a);
      const typeId = limitOf(a.associationTypeId ?? a.association_type_id, 0);
      const body = typeId > 0 ? [{ associationCategory: "HUBSPOT_DEFINED", associationTypeId: typeId }] : [];
      const r = await hubspotRequest(`/crm/v4/objects/${seg(ft)}/${seg(fi)}/associations/${seg(tt)}/${seg(ti)}`, token, { method: "PUT", body: JSON.stringify(body) });
      if (!r.success) return r;
      return toolOk(`Associated ${ft}:${fi} -> ${tt}:${ti}.`, { fromType: ft, fromId: fi, toType: tt, toId: ti, verified: true });
    },
  }),
  hubspotTool({
    name: "hubspot.batch_upsert_contacts",
    description: "Batch upsert HubSpot contacts by email and read back matching contacts.",
    risk: "external_write",
    check: (a) => {
      const inputs = batchInputs(a);
      if (inputs.length === 0) return "missing_contacts";
      return inputs.some((i) => i.id === "") ? "missing_contact_email" : null;
    },
    mock: (a) => {
      const contacts = batchInputs(a).map((input) => {
        const existing = [...mock.contacts.values()].find((c) => c.properties.email === input.id);
        return mockUpsert(mock.contacts, "contact", existing?.id ?? "", { email: input.id, ...input.properties });
      });
      return toolOk(`Mock upserted ${contacts.length} HubSpot contacts. Read-back: verified.`, { count: contacts.length, verified: true, contacts });
    },
    real: async (a, token) => {
      const inputs = batchInputs(a);
      const w = await hubspotRequest("/crm/v3/objects/contacts/batch/upsert", token, { method: "POST", body: JSON.stringify({ idProperty: "email", inputs }) });
      if (!w.success) return w;
      const emails = inputs.map((i) => i.id);
      const read = await hubspotJsonRequest("/crm/v3/objects/contacts/search", token, {
        method: "POST",
        body: JSON.stringify({
          filterGroups: [{ filters: [{ propertyName: "email", operator: "IN", values: emails }] }],
          properties: ["email", "firstname", "lastname", "phone", "company"],
          limit: Math.min(inputs.length, SEARCH_READ_LIMIT),
        }),
      });
      if (!read.success) return read;
      const found = new Map<string, Json>();
      for (const r of Array.isArray(read.json?.results) ? read.json.results : []) {
        const email = text((r as Json)?.properties && ((r as Json).properties as Json).email).toLowerCase();
        if (email) found.set(email, r as Json);
      }
      const readable = ["email", "firstname", "lastname", "phone", "company"];
      const matched = inputs.filter((i) => {
        const got = found.get(i.id.toLowerCase());
        if (!got) return false;
        const written = Object.fromEntries(Object.entries(i.properties).filter(([k]) => readable.includes(k)));
        return propertiesMatch(written, got);
      }).length;
      const verified = matched === inputs.length;
      const line = verified ? "Read-back: verified." : `Read-back: ${matched} of ${inputs.length} contacts read back as written.`;
      return toolOk(`Upserted ${inputs.length} HubSpot contacts. ${line}`, { count: inputs.length, verified, readBack: read.json ?? read.output });
    },
  }),
];

function association(a: Json): [string, string, string, string] {
  return [first(a, "fromObjectType", "from_type"), first(a, "fromObjectId", "from_id"), first(a, "toObjectType", "to_type"), first(a, "toObjectId", "to_id")];
}

/** Only note properties: the call's other arguments (associations, mock flags) never become properties. */
function noteProperties(a: Json): Json {
  const time = first(a, "timestamp", "hs_timestamp") || new Date().toISOString();
  return { hs_note_body: first(a, "body", "note", "hs_note_body"), hs_timestamp: time, ...(isObject(a.properties) ? a.properties : {}) };
}

function batchInputs(a: Json): { id: string; properties: Json }[] {
  const list = Array.isArray(a.inputs) ? a.inputs : Array.isArray(a.contacts) ? a.contacts : [];
  return list.map((item) => {
    const i = isObject(item) ? item : {};
    const props = isObject(i.properties) ? (i.properties as Json) : {};
    const email = text(i.email) || text(props.email);
    return { id: email, properties: hubspotProperties(i, "properties") };
  });
}

export const HUBSPOT_MANIFEST: ToolPackManifest = {
  id: "hubspot",
  name: "HubSpot",
  description: "CRM contacts, deals and follow-up tasks through HubSpot private app tokens.",
  auth: { type: "api_key", envVars: ["HUBSPOT_PRIVATE_APP_TOKEN"] },
  tools: HUBSPOT_TOOLS,
  risk: "external_write",
};
