// @vitest-environment node
// Drafting against the local cloud back end: its role procedure decides who is an administrator, and its
// scripted model plays the architect and the skill builder over the real proxy. Automations go to the real
// store over an in-memory collection store.
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import ws from "ws";

import { setAdminCheckClient } from "../../src/admin/admin-check";
import { appDraftServices } from "../../src/admin/draft-services";
import { draftAutomation, type DraftServices } from "../../src/admin/drafting";
import { setBackendSettings, setSessionProvider } from "../../src/agent/backend-settings";
import { startLocalBackend, type LocalBackend } from "../../src/agent/testing/node-helpers.mjs";
import { listAutomations } from "../../src/automations/store";
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { setSharedSkillCloudClient } from "../../src/skills/shared";

(globalThis as { window?: unknown }).window ??= globalThis;

const PASSWORD = "draft-pass-1";
let backend: LocalBackend;
const clients: Record<string, SupabaseClient> = {};
const tokens: Record<string, string> = {};
const ids: Record<string, string> = {};

async function signIn(name: string): Promise<void> {
  const client = createClient(backend.url, backend.anonKey, { auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: ws as never } });
  const { data, error } = await client.auth.signInWithPassword({ email: `${name}@example.test`, password: PASSWORD });
  if (error) throw error;
  clients[name] = client;
  tokens[name] = data.session!.access_token;
  ids[name] = data.user!.id;
}

/** Model calls and the role check go out as this user. */
function as(name: string): void {
  setBackendSettings({ url: backend.url, anonKey: backend.anonKey });
  setSessionProvider(async () => ({ accessToken: tokens[name] }));
  setAdminCheckClient(() => clients[name]);
  setSharedSkillCloudClient(() => clients[name]);
}

beforeAll(async () => {
  backend = await startLocalBackend({
    users: [
      { email: "boss@example.test", password: PASSWORD, admin: true },
      { email: "plain@example.test", password: PASSWORD },
    ],
  });
  await signIn("boss");
  await signIn("plain");
}, 120_000);

afterAll(async () => {
  setAdminCheckClient(null);
  setSharedSkillCloudClient(null);
  setSessionProvider(null);
  await backend?.stop();
});

beforeEach(() => {
  setCoworkerBackend(new MemoryCoworkerBackend());
});

const services = (): DraftServices => ({ ...appDraftServices(), searchMentionResources: async () => [] });
const TEXT = "Export new orders every morning from the Orders Google Sheet into a PDF report in a local folder.";

describe("who may draft", () => {
  it.each([
    ["the flag says no", "boss", false],
    ["the back end says no although the page says yes", "plain", true],
  ])("%s: admin_required and nothing is asked or stored", async (_name, user, isAdmin) => {
    as(user);
    const before = backend.model.requests().length;
    await expect(draftAutomation({ userId: ids[user], isAdmin, text: TEXT }, services())).rejects.toThrow(/^admin_required$/);
    expect(backend.model.requests().length).toBe(before);
    expect(await listAutomations({ userId: ids[user], includeDisabled: true })).toEqual([]);
  });

  it("refuses a blank text from an administrator", async () => {
    as("boss");
    await expect(draftAutomation({ userId: ids.boss, isAdmin: true, text: " \n\t " }, services())).rejects.toThrow(/^empty_automation_text$/);
  });
});

describe("drafting with the architect down", () => {
  it("falls back to the rules: manual trigger, Google placeholder, pending setup, inferred checks, stored disabled", async () => {
    as("boss");
    backend.model.enqueue({ status: 500, body: "architect down" });
    backend.model.enqueue({ status: 500, body: "skills down" });
    const result = await draftAutomation({ userId: ids.boss, isAdmin: true, text: TEXT }, services());

    expect(result.warnings[0]).toMatch(/^AI draft unavailable; deterministic fallback was used: OpenRouter error 500: architect down/);
    expect(result.warnings).toContainEqual(expect.stringMatching(/^AI skill draft unavailable: OpenRouter error 500: skills down/));
    const a = result.automation;
    expect(a).toMatchObject({ enabled: false, status: "disabled", trigger: { kind: "manual" }, chatMode: "create_new", autonomyMode: "semi", name: TEXT.slice(0, 72).trim() });
    expect(a.referencedContext.map((r) => [r.kind, r.refId, r.status])).toEqual([["connection", "google-workspace", "needs_setup"]]);
    expect(a.taskTemplate.requiredConnectionIds).toEqual(["google-workspace"]);
    expect(a.setupPlan?.status).toBe("pending");
    expect(a.setupPlan?.steps?.map((s) => s.title)).toEqual(["Create Google Sheet infrastructure", "Prepare local output infrastructure"]);
    expect(a.verificationChecklist?.map((c) => c.title)).toEqual([
      "Output was read back",
      "Google Workspace connection call succeeded",
      "Google Sheet was read back with expected structure",
      "Local output exists",
    ]);
    expect(a.steps.length).toBeGreaterThan(0);
    expect(a.steps.some((s) => /infrastructure|google\.sheets\.create/i.test(`${s.title} ${s.instruction}`))).toBe(false);
    // The Google connection is not set up: a blocker, so no setup run starts.
    expect(result.dependencyReport.ok).toBe(false);
    expect(result.setupRunId).toBeUndefined();
    expect(result.skillDrafts).toEqual([]);
    expect(await listAutomations({ userId: ids.boss, includeDisabled: true })).toEqual([expect.objectContaining({ id: a.id, status: "disabled" })]);
  });
});
