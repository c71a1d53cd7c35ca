// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { startHubspotStandin, type HubspotStandin } from "../../../../tools/standins/services/hubspot";
import { setBuildSettingsSource } from "../../../src/data/secrets";
import { HUBSPOT_TOOLS } from "../../../src/tools/hubspot";

let hs: HubspotStandin;
const run = (name: string, args: Record<string, unknown>, secrets: Record<string, string> = { HUBSPOT_PRIVATE_APP_TOKEN: hs.token }) =>
  HUBSPOT_TOOLS.find((t) => t.name === `hubspot.${name}`)!.run(args, secrets);
const sent = () => hs.requests.map((r) => `${r.method} ${r.url}`);

beforeAll(async () => {
  hs = await startHubspotStandin();
  setBuildSettingsSource(() => hs.settings());
});
afterAll(() => hs.stop());
beforeEach(() => {
  hs.requests.length = 0;
  for (const m of Object.values(hs.objects)) m.clear();
  hs.associations.length = 0;
  hs.tamper = null;
});

describe("HubSpot pack against its stand-in", () => {
  it("creates a contact and reads it back with the contact property list", async () => {
    const r = await run("create_contact", { email: "ada@example.test", firstname: "Ada", connectedAccountId: "acc-1" });
    expect(r.success).toBe(true);
    expect(JSON.parse(hs.requests[0]!.body)).toEqual({ properties: { email: "ada@example.test", firstname: "Ada" } });
    const id = r.details!.contactId as string;
    expect(r.output).toBe(`HubSpot contact created: ${id}. Read-back: verified.`);
    expect(sent()).toEqual(["POST /crm/v3/objects/contacts", `GET /crm/v3/objects/contacts/${id}?properties=email,firstname,lastname,phone,company,lifecyclestage,hs_lead_status`]);
    const h = hs.requests[0]!.headers;
    expect([h.authorization, h.accept, h["content-type"]]).toEqual([`Bearer ${hs.token}`, "application/json", "application/json"]);
  });

  it.each([
    ["create_contact", () => ({ properties: { email: "b@example.test", lastname: "Lovelace" } })],
    ["update_contact", () => ({ id: hs.add("contacts", { email: "c@example.test" }).id, properties: { phone: "+36 1 234" } })],
    ["create_deal", () => ({ dealname: "Nagy üzlet", amount: "1000" })],
    ["update_deal_stage", () => ({ dealId: hs.add("deals", { dealname: "d" }).id, stageId: "closedwon" })],
    ["create_task", () => ({ properties: { hs_task_subject: "Hívd fel", hs_task_priority: "HIGH" } })],
    ["create_note", () => ({ body: "Jegyzet", timestamp: "2026-02-01T10:00:00.000Z" })],
  ])("%s says verified only when the read-back matches", async (name, args) => {
    const good = await run(name, args());
    expect(good.details!.verified).toBe(true);
    expect(good.output).toMatch(/Read-back: verified\.$/);
    hs.tamper = (_k, v) => `${v} (changed)`;
    const bad = await run(name, args());
    expect(bad.success).toBe(true);
    expect(bad.details!.verified).toBe(false);
    expect(bad.output).toMatch(/Read-back: mismatch/);
  });

  it("sends only note properties: the call's other arguments stay out", async () => {
    const contact = hs.add("contacts", { email: "n@example.test" });
    const associations = [{ to: { id: contact.id }, types: [{ associationCategory: "HUBSPOT_DEFINED", associationTypeId: 202 }] }];
    const r = await run("create_note", { note: "Felhívtam", associations });
    expect(r.success).toBe(true);
    const body = JSON.parse(hs.requests[0]!.body);
    expect(Object.keys(body.properties)).toEqual(["hs_note_body", "hs_timestamp"]);
    expect(body.properties.hs_note_body).toBe("Felhívtam");
    expect(new Date(body.properties.hs_timestamp).toISOString()).toBe(body.properties.hs_timestamp);
    expect(body.associations).toEqual(associations);
  });

  it("upserts a batch of 150 and reads it back with a search limit of 100", async () => {
    const inputs = Array.from({ length: 150 }, (_, i) => ({ email: `u${i}@example.test`, properties: { firstname: `U${i}` } }));
    const r = await run("batch_upsert_contacts", { inputs });
    expect(sent()).toEqual(["POST /crm/v3/objects/contacts/batch/upsert", "POST /crm/v3/objects/contacts/search"]);
    const search = JSON.parse(hs.requests[1]!.body);
    expect(search.limit).toBe(100);
    expect(search.filterGroups[0].filters[0]).toMatchObject({ propertyName: "email", operator: "IN" });
    expect(search.filterGroups[0].filters[0].values).toHaveLength(150);
    expect(r.details).toMatchObject({ count: 150, verified: false });
    expect(r.output).toBe("Upserted 150 HubSpot contacts. Read-back: 100 of 150 contacts read back as written.");
    const small = await run("batch_upsert_contacts", { contacts: [{ email: "x@example.test", firstname: "X" }] });
    expect(small.output).toBe("Upserted 1 HubSpot contacts. Read-back: verified.");
  });

  it.each([
    ["get_contact", { id: "999" }, /^hubspot_404: \{"status":"error","message":"Object not found\./],
    ["update_deal_stage", { id: "999", dealstage: "x" }, /^hubspot_404: /],
    ["create_contact", { properties: { nickname: "x" } }, /^hubspot_400: .*PROPERTY_DOESNT_EXIST/],
    ["get_properties", { objectType: "widgets" }, /^hubspot_400: /],
  ])("%s %j gives HubSpot's status and body", async (name, args, error) => {
    const r = await run(name, args);
    expect(r.success).toBe(false);
    expect(r.error).toMatch(error);
  });

  it("a wrong token gets the 401 line", async () => {
    expect((await run("test_connection", {}, { HUBSPOT_PRIVATE_APP_TOKEN: "bad" })).error).toMatch(/^hubspot_401: .*INVALID_AUTHENTICATION/);
  });

  it("associates two records with the defined type, or an empty body without one", async () => {
    const c = hs.add("contacts", { email: "a@b.test" });
    const d = hs.add("deals", { dealname: "x" });
    const r = await run("associate_records", { fromObjectType: "deals", fromObjectId: d.id, toObjectType: "contacts", toObjectId: c.id, associationTypeId: 3 });
    expect(r.output).toBe(`Associated deals:${d.id} -> contacts:${c.id}.`);
    await run("associate_records", { from_type: "deals", from_id: d.id, to_type: "contacts", to_id: c.id });
    expect(hs.associations.map((a) => a.body)).toEqual([[{ associationCategory: "HUBSPOT_DEFINED", associationTypeId: 3 }], []]);
  });

  it("list_deals with a query runs the deal search", async () => {
    hs.add("deals", { dealname: "Almás pite" });
    await run("list_deals", { query: "alm" });
    await run("list_deals", {});
    expect(sent()).toEqual(["POST /crm/v3/objects/deals/search", "GET /crm/v3/objects/deals?limit=20&properties=dealname,amount,dealstage,pipeline,closedate"]);
  });

  it.each([
    ["get_contact", { id: "../../user" }, 'invalid_id: "../../user" holds a "." or ".." segment'],
    ["update_contact", { contactId: "../../user", email: "x" }, 'invalid_id: "../../user" holds a "." or ".." segment'],
    ["get_deal", { deal_id: ".." }, 'invalid_id: ".." holds a "." or ".." segment'],
    ["associate_records", { from_type: "deals", from_id: "../../user", to_type: "contacts", to_id: "1" }, 'invalid_id: "../../user" holds a "." or ".." segment'],
    ["get_pipelines", { objectType: "../../user" }, 'invalid_id: "../../user" holds a "." or ".." segment'],
    ["get_contact", {}, "missing_contact_id"],
    ["update_deal_stage", { id: "1" }, "missing_deal_or_stage"],
    ["create_note", { mock: true }, "missing_note_body"],
    ["batch_upsert_contacts", { mock: true, inputs: [{ email: "a@b.test" }, { firstname: "no email" }] }, "missing_contact_email"],
    ["batch_upsert_contacts", {}, "missing_contacts"],
  ])("%s %j is refused with nothing sent", async (name, args, error) => {
    expect(await run(name, args)).toEqual({ success: false, output: "", error });
    expect(hs.requests).toEqual([]);
  });

  it("mock calls work on the in-memory maps without a token or a request", async () => {
    const created = await run("create_contact", { mock: true, email: "m@example.test", firstname: "Mara" }, {});
    const id = created.details!.contactId as string;
    expect(id).toMatch(/^contact-\d+-[0-9a-z]{6}$/);
    expect((await run("get_contact", { __mock: true, id }, {})).details).toEqual({ contact: { id, properties: { email: "m@example.test", firstname: "Mara" } } });
    expect(JSON.parse((await run("search_contacts", { mock: true, query: "MARA" }, {})).output).results).toHaveLength(1);
    expect(hs.requests).toEqual([]);
  });
});
