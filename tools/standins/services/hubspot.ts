/** A HubSpot CRM stand-in: objects with string properties, search, batch upsert, associations; HubSpot's error bodies. */
import { randomUUID } from "node:crypto";

import { send, startServiceServer, type Exchange, type ServiceServer } from "./http.js";

type Json = Record<string, unknown>;

export interface HubspotRecord {
  id: string;
  properties: Record<string, string>;
  associations: unknown;
}

export const HUBSPOT_PROPERTIES: Record<string, string[]> = {
  contacts: ["email", "firstname", "lastname", "phone", "company", "lifecyclestage", "hs_lead_status", "website"],
  companies: ["name", "domain", "industry"],
  deals: ["dealname", "amount", "dealstage", "pipeline", "closedate"],
  notes: ["hs_note_body", "hs_timestamp"],
  tasks: ["hs_task_subject", "hs_task_body", "hs_timestamp", "hs_task_status", "hs_task_priority"],
};

export interface HubspotStandin extends ServiceServer {
  token: string;
  objects: Record<string, Map<string, HubspotRecord>>;
  associations: { from: string; fromId: string; to: string; toId: string; body: unknown }[];
  /** Changes a property value as it is stored, to play a portal that rewrites what it is sent. */
  tamper: ((name: string, value: string) => string) | null;
  add(type: string, properties: Record<string, string>): HubspotRecord;
  settings(): Record<string, string>;
}

export async function startHubspotStandin(options: { token?: string } = {}): Promise<HubspotStandin> {
  const token = options.token ?? "pat-na1-standin";
  const objects: Record<string, Map<string, HubspotRecord>> = Object.fromEntries(Object.keys(HUBSPOT_PROPERTIES).map((k) => [k, new Map()]));
  let nextId = 1000;
  const err = (x: Exchange, status: number, category: string, message: string) => send(x.res, status, { status: "error", message, correlationId: randomUUID(), category });

  function clean(type: string, props: unknown): Record<string, string> | string {
    const allowed = HUBSPOT_PROPERTIES[type]!;
    const out: Record<string, string> = {};
    for (const [k, v] of Object.entries((props ?? {}) as Json)) {
      if (!allowed.includes(k)) return `Property values were not valid: [{"isValid":false,"message":"Property \\"${k}\\" does not exist","error":"PROPERTY_DOESNT_EXIST","name":"${k}"}]`;
      let value = v === null || v === undefined ? "" : typeof v === "object" ? JSON.stringify(v) : String(v);
      if (k === "email") value = value.toLowerCase();
      // Date-time properties come back in HubSpot's own spelling, without milliseconds.
      if ((k === "hs_timestamp" || k === "closedate") && !Number.isNaN(Date.parse(value))) value = new Date(value).toISOString().replace(/\.\d{3}Z$/, "Z");
      out[k] = self.tamper ? self.tamper(k, value) : value;
    }
    return out;
  }

  const view = (r: HubspotRecord, wanted: string[] | null) => ({
    id: r.id,
    properties: Object.fromEntries((wanted ?? Object.keys(r.properties)).map((k) => [k, r.properties[k] ?? null])),
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-01-01T00:00:00.000Z",
    archived: false,
  });

  function create(type: string, props: Record<string, string>, associations: unknown = undefined): HubspotRecord {
    const r = { id: String(++nextId), properties: { ...props, hs_object_id: "" }, associations };
    r.properties.hs_object_id = r.id;
    objects[type]!.set(r.id, r);
    return r;
  }

  const handler = async (x: Exchange) => {
    if (x.req.headers.authorization !== `Bearer ${token}`) {
      return err(x, 401, "INVALID_AUTHENTICATION", "Authentication credentials not found. This API supports OAuth 2.0 authentication and you can find more details at https://developers.hubspot.com/docs/methods/auth/oauth-overview");
    }
    const s = x.segments;
    const wanted = x.query.get("properties")?.split(",").filter(Boolean) ?? null;
    if (x.method === "GET" && s.join("/") === "account-info/v3/details") return send(x.res, 200, { portalId: 4242, accountType: "STANDARD", timeZone: "Europe/Budapest", companyCurrency: "HUF" });

    if (s[0] === "crm" && s[1] === "v3" && s[2] === "properties" && s.length === 4) {
      const list = HUBSPOT_PROPERTIES[s[3]!];
      if (!list) return err(x, 400, "VALIDATION_ERROR", `Unable to infer object type from: ${s[3]}`);
      return send(x.res, 200, { results: list.map((name) => ({ name, label: name, type: "string" })) });
    }
    if (s[0] === "crm" && s[1] === "v3" && s[2] === "pipelines" && s.length === 4) {
      if (s[3] !== "deals" && s[3] !== "tickets") return err(x, 400, "VALIDATION_ERROR", `Unable to infer object type from: ${s[3]}`);
      return send(x.res, 200, { results: [{ id: "default", label: "Sales Pipeline", stages: [{ id: "appointmentscheduled", label: "Appointment Scheduled" }, { id: "closedwon", label: "Closed Won" }] }] });
    }
    if (s[0] === "crm" && s[1] === "v4" && s[2] === "objects" && s[4] && s[5] === "associations" && s.length === 8 && x.method === "PUT") {
      const [from, fromId, to, toId] = [s[3]!, s[4], s[6]!, s[7]!];
      if (!objects[from]?.has(fromId) || !objects[to]?.has(toId)) return err(x, 404, "OBJECT_NOT_FOUND", "One or more of the records could not be found.");
      x.json();
      self.associations.push({ from, fromId, to, toId, body: x.json() });
      return send(x.res, 200, { fromObjectTypeId: from, fromObjectId: fromId, toObjectTypeId: to, toObjectId: toId, labels: [] });
    }
    if (s[0] !== "crm" || s[1] !== "v3" || s[2] !== "objects" || !s[3]) return err(x, 404, "OBJECT_NOT_FOUND", "Resource not found");
    const type = s[3];
    const store = objects[type];
    if (!store) return err(x, 400, "VALIDATION_ERROR", `Unable to infer object type from: ${type}`);
    const rest = s.slice(4);

    if (x.method === "POST" && rest.length === 1 && rest[0] === "search") {
      const body = x.json() as { query?: unknown; limit?: unknown; filterGroups?: unknown; properties?: unknown };
      const limit = typeof body.limit === "number" ? body.limit : 10;
      if (limit > 200) return err(x, 400, "VALIDATION_ERROR", "There was a problem with the request.: limit must be less than or equal to 200");
      const q = typeof body.query === "string" ? body.query.toLowerCase() : "";
      const groups = Array.isArray(body.filterGroups) ? (body.filterGroups as { filters?: { propertyName: string; operator: string; values?: string[]; value?: string }[] }[]) : [];
      const hits = [...store.values()].filter((r) => {
        if (q && !Object.values(r.properties).some((v) => v.toLowerCase().includes(q))) return false;
        if (groups.length === 0) return true;
        return groups.some((g) =>
          (g.filters ?? []).every((f) => {
            const v = r.properties[f.propertyName] ?? "";
            if (f.operator === "IN") return (f.values ?? []).map((e) => String(e).toLowerCase()).includes(v.toLowerCase());
            if (f.operator === "EQ") return v === String(f.value);
            return false;
          }),
        );
      });
      const props = Array.isArray(body.properties) ? (body.properties as string[]) : ["createdate", "hs_object_id", ...HUBSPOT_PROPERTIES[type]!.slice(0, 3)];
      return send(x.res, 200, { total: hits.length, results: hits.slice(0, limit).map((r) => view(r, props)), ...(hits.length > limit ? { paging: { next: { after: String(limit) } } } : {}) });
    }
    if (x.method === "POST" && rest.length === 2 && rest[0] === "batch" && rest[1] === "upsert") {
      const body = x.json() as { idProperty?: unknown; inputs?: { id?: unknown; properties?: unknown }[] };
      if (!Array.isArray(body.inputs)) return err(x, 400, "VALIDATION_ERROR", "inputs must be a list");
      const results = [];
      for (const input of body.inputs) {
        const key = String(input.id ?? "").toLowerCase();
        const props = clean(type, { ...(input.properties as Json), [String(body.idProperty ?? "email")]: key });
        if (typeof props === "string") return err(x, 400, "VALIDATION_ERROR", props);
        const existing = [...store.values()].find((r) => r.properties[String(body.idProperty ?? "email")] === key);
        if (existing) Object.assign(existing.properties, props);
        results.push(view(existing ?? create(type, props), null));
      }
      return send(x.res, 200, { status: "COMPLETE", results, startedAt: "2026-01-01T00:00:00.000Z", completedAt: "2026-01-01T00:00:00.000Z" });
    }
    if (rest.length === 0 && x.method === "POST") {
      const body = x.json() as { properties?: unknown; associations?: unknown };
      const props = clean(type, body.properties);
      if (typeof props === "string") return err(x, 400, "VALIDATION_ERROR", props);
      if (type === "contacts" && props.email && [...store.values()].some((r) => r.properties.email === props.email)) {
        return err(x, 409, "CONFLICT", `Contact already exists. Existing ID: ${[...store.values()].find((r) => r.properties.email === props.email)!.id}`);
      }
      return send(x.res, 201, view(create(type, props, body.associations), null));
    }
    if (rest.length === 0 && x.method === "GET") {
      const limit = Number(x.query.get("limit") ?? "10");
      return send(x.res, 200, { results: [...store.values()].slice(0, limit).map((r) => view(r, wanted)) });
    }
    if (rest.length === 1) {
      const record = store.get(rest[0]!);
      if (!record) return err(x, 404, "OBJECT_NOT_FOUND", "Object not found.  objectId are usually numeric.");
      if (x.method === "PATCH") {
        const props = clean(type, (x.json() as Json).properties);
        if (typeof props === "string") return err(x, 400, "VALIDATION_ERROR", props);
        Object.assign(record.properties, props);
      }
      return send(x.res, 200, view(record, x.method === "GET" ? wanted : null));
    }
    return err(x, 404, "OBJECT_NOT_FOUND", "Resource not found");
  };

  const server = await startServiceServer(handler);
  const self: HubspotStandin = {
    ...server,
    token,
    objects,
    associations: [],
    tamper: null,
    add: (type, properties) => create(type, properties),
    settings: () => ({ VARNOK_HUBSPOT_API_URL: server.url }),
  };
  return self;
}
