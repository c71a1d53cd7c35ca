// @vitest-environment node
// Automation drafting: the trigger, policy, name and reference rules, the builder chat's message, and the
// whole draft with the architect answering or failing.
import { describe, expect, it } from "vitest";
import type { MentionResource } from "../../src/chat/references";
import {
  buildSafetyPolicy,
  collectDraftReferences,
  composeDraft,
  draftCreatedMessage,
  setupEndedMessage,
  draftAutomation,
  draftName,
  normalizeTrigger,
  withGoogleConnection,
  type AutomationDraftResult,
  type DraftServices,
} from "../../src/admin/drafting";
import type { Automation } from "../../src/automations/types";

const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;

describe("normalizeTrigger", () => {
  it.each([
    ["not an object", "weekly", { kind: "manual" }],
    ["weekly without cron or interval", { kind: "weekly" }, { kind: "manual" }],
    ["a schedule without a zone", { kind: "schedule", cron: "0 8 * * 1-5" }, { kind: "schedule", cron: "0 8 * * 1-5", timezone: zone }],
    ["an interval by its other name", { type: "Interval", minutes: 14.6, timezone: "Europe/Budapest" }, { kind: "schedule", intervalMinutes: 15, timezone: "Europe/Budapest" }],
    ["a negative interval", { kind: "interval", intervalMinutes: -5 }, { kind: "manual" }],
    [
      "a folder watch with defaults",
      { kind: "folder-watch", folderPath: "C:\\In", event: "renamed" },
      { kind: "folder_watch", path: "C:\\In", event: "file_created_or_modified", debounceMs: 500, stableForMs: 1000, includeSubfolders: false, pollIntervalMs: 30000 },
    ],
    [
      "a folder watch with its own values",
      { kind: "folder", path: "/in", pattern: "*.pdf", event: "file_created", debounceMs: 99.6, stableForMs: 0, pollIntervalMs: "5", includeSubfolders: true },
      { kind: "folder_watch", path: "/in", pattern: "*.pdf", event: "file_created", debounceMs: 100, stableForMs: 1000, includeSubfolders: true, pollIntervalMs: 30000 },
    ],
    ["a connection event", { kind: "connection-event", provider: "github", event: "push", filter: { keywords: ["x"] } }, { kind: "connection_event", providerId: "github", eventType: "push", filter: { keywords: ["x"] } }],
    ["a connection event without a provider", { kind: "connection_event", eventType: "push" }, { kind: "manual" }],
    ["a webhook", { kind: "webhook" }, { kind: "manual" }],
  ])("%s", (_name, value, expected) => {
    expect(normalizeTrigger(value)).toEqual(expected);
  });
});

describe("buildSafetyPolicy", () => {
  const strict = { autonomyMode: "manual", externalWrite: "block", externalSend: "block", destructive: "block", processExec: "block", maxRuntimeMinutes: 9.5, maxToolCalls: 0 };
  it.each([
    ["no model policy, harmless prompt", undefined, "Summarise the news", { autonomyMode: "safe_reads", externalWrite: "allow", externalSend: "ask", destructive: "ask_strong", processExec: "ask" }],
    ["a strict model policy, harmless prompt", strict, "Summarise the news", { autonomyMode: "manual", externalWrite: "block", externalSend: "block", destructive: "block", processExec: "block", maxRuntimeMinutes: 10 }],
    ["a write block with email in the prompt", { externalWrite: "block" }, "Email the summary", { autonomyMode: "safe_reads", externalWrite: "ask", externalSend: "ask", destructive: "ask_strong", processExec: "ask" }],
    ["a strict model policy, delete in the prompt", strict, "Delete old rows", { autonomyMode: "manual", externalWrite: "ask", externalSend: "block", destructive: "ask_strong", processExec: "block", maxRuntimeMinutes: 10 }],
    ["a loose model policy", { autonomyMode: "full", externalWrite: "allow", externalSend: "allow", destructive: "allow" }, "Post it", { autonomyMode: "safe_reads", externalWrite: "ask", externalSend: "ask", destructive: "ask_strong", processExec: "ask" }],
  ])("%s", (_name, model, prompt, expected) => {
    expect(buildSafetyPolicy(model, prompt)).toEqual(expected);
  });
});

describe("draftName", () => {
  it.each([
    [{}, "?! ... !", "Admin automation draft"],
    [{}, "Collect invoices\nfrom the mailbox\nand file them", "Collect invoices"],
    [{}, "  \n Weekly: sales! More", "Weekly: sales"],
    [{}, "x".repeat(100), "x".repeat(72)],
    [{ name: "  Invoice   run " }, "Collect invoices", "Invoice run"],
  ])("%j with %j", (answer, text, expected) => {
    expect(draftName(answer, text)).toBe(expected);
  });
});

const entry = (kind: MentionResource["kind"], refId: string, label: string, available = true): MentionResource => ({ kind, refId, label, detail: "", available, metadata: {} });

describe("references", () => {
  const catalog = [entry("connection", "github", "GitHub"), entry("skill", "local-office", "local-office"), entry("app", "crm", "CRM"), entry("connection", "google", "Google Workspace")];

  it("takes paths, addresses, the architect's references and catalog names, each once, never an output location", () => {
    const text = "Read C:\\In\\orders.xlsx\nsave the summary to C:\\Out\\\nsee https://example.test/spec.\nUse github and local-office.";
    const answer = { references: [{ kind: "connection", refId: "GITHUB" }, { label: "crm" }, { kind: "file", refId: "C:\\In\\orders.xlsx" }, { kind: "bogus", refId: "github" }, { refId: "missing" }] };
    const refs = collectDraftReferences(answer, catalog, text);
    expect(refs.map((r) => [r.kind, r.refId, r.status])).toEqual([
      ["file", "C:\\In\\orders.xlsx", "available"],
      ["web_source", "https://example.test/spec", "available"],
      ["connection", "github", "available"],
      ["app", "crm", "available"],
      ["skill", "local-office", "available"],
    ]);
    expect(refs[0]).toMatchObject({ label: "orders.xlsx", displayText: "@orders.xlsx", resolvedAtSendTime: true, metadata: { documentReference: { path: "C:\\In\\orders.xlsx" } } });
    expect(refs[0].id).toMatch(/^ref-\d+-[0-9a-z]+$/);
  });

  it("adds the Google connection for a Google task: the catalog's, else a placeholder that needs setup", () => {
    const withCatalog = withGoogleConnection([], catalog, "Fill the Google Sheet", "");
    expect(withCatalog.map((r) => [r.refId, r.status])).toEqual([["google", "available"]]);
    const placeholder = withGoogleConnection([], [], "", "Fill the Google Sheet");
    expect(placeholder.map((r) => [r.kind, r.refId, r.label, r.status])).toEqual([["connection", "google-workspace", "Google", "needs_setup"]]);
    expect(withGoogleConnection(withCatalog, [], "Fill the Google Sheet", "")).toHaveLength(1);
    expect(withGoogleConnection([], catalog, "Fill the sheet", "")).toEqual([]);
  });
});

describe("draftCreatedMessage", () => {
  const automation = { id: "auto-1", name: "Collect invoices" } as Automation;
  const item = { kind: "connection", refId: "x", label: "X", message: "Connect X" };
  it.each([
    ["two blockers", { blockers: [item, item], warnings: [], ok: false }, {}, "Draft created: Collect invoices. 2 dependency blocker needs attention before enabling."],
    ["ready, setup started, warnings", { blockers: [], warnings: [item], ok: true }, { setupRunId: "auto-run-1234567890-abcdef", warnings: ["W1.", "W2."] }, "Draft created: Collect invoices. It is ready to review and test. Its one-time setup run has started; I will tell you here how it ends. W1. W2."],
  ])("%s", (_name, report, extra, expected) => {
    const result: AutomationDraftResult = { automation, dependencyReport: report, warnings: [], skillDrafts: [], ...extra };
    expect(draftCreatedMessage(result)).toBe(expected);
  });
});

describe("composeDraft", () => {
  const noPlan = () => {
    throw new Error("the planner is not asked when the architect gave steps");
  };

  it("completes a full architect answer with the rules", () => {
    const answer = {
      name: "Invoice digest",
      description: "Weekly digest",
      trigger: { kind: "schedule", cron: "0 9 * * 5", timezone: "Europe/Budapest" },
      references: [{ kind: "skill", refId: "local-office" }],
      runPlan: {
        prompt: "Collect the invoices and email the digest to finance",
        steps: [{ title: "Create Google Sheet infrastructure", instruction: "google.sheets.create" }, { title: "Gather", instruction: "Read invoices" }, { title: "Send", instruction: "Email the digest" }],
        verificationChecklist: [{ title: "Digest read back", kind: "file_read_back" }],
      },
      safetyPolicy: { externalWrite: "block", maxToolCalls: 30 },
      infrastructurePlan: [{ resource: "Finance sheet", status: "blocked", verification: "no access" }, { resource: "Out", status: "maybe" }, { name: "Mailbox", status: "existing", tool: "gmail.search" }],
      warnings: ["w1", 3, "w2"],
      assumptions: ["a1"],
    };
    const catalog = [entry("skill", "local-office", "local-office"), entry("connection", "gmail", "Gmail")];
    const { input, warnings } = composeDraft(answer, "Every Friday collect invoices from Gmail and email a digest", catalog, { userId: "admin-1", projectId: "p-1", planFromReferencedContext: noPlan });
    expect(input).toMatchObject({
      userId: "admin-1",
      workspaceId: "p-1",
      name: "Invoice digest",
      description: "Weekly digest",
      enabled: false,
      chatMode: "create_new",
      chatVisibility: "private_local",
      autonomyMode: "semi",
      approvalPolicy: { externalSendRequiresApproval: true, destructiveRequiresApproval: true, allowAlwaysSafeActions: true },
      trigger: { kind: "schedule", cron: "0 9 * * 5", timezone: "Europe/Budapest" },
      prompt: "Collect the invoices and email the digest to finance",
      taskTemplate: { prompt: "Collect the invoices and email the digest to finance", requiredConnectionIds: ["google-workspace"], skillIds: ["local-office"] },
      safetyPolicy: { externalWrite: "ask", externalSend: "ask", maxToolCalls: 30 },
      setupPlan: { status: "not_required" },
    });
    expect(input.referencedContext!.map((r) => r.refId)).toEqual(["local-office", "gmail"]);
    expect(input.steps!.map((s) => [s.title, s.order])).toEqual([
      ["Gather", 0],
      ["Request approval", 1],
      ["Send", 2],
    ]);
    // Gmail is the Google Workspace connection, so its read-back check is inferred.
    expect(input.verificationChecklist?.map((c) => c.title)).toEqual(["Digest read back", "Google Workspace connection call succeeded"]);
    expect(warnings).toEqual(["AI builder warning: w1", "AI builder warning: w2", "AI builder assumption: a1", "Infrastructure blocker: Finance sheet (no access)"]);
  });

  it("asks the planner when the architect gave no usable steps, and keeps the text as typed for the prompt", () => {
    const asked: unknown[] = [];
    const planner = (input: { prompt: string; referencedContext: unknown[] }) => {
      asked.push(input);
      return [{ id: "s", title: "Do it", instruction: "Do the work", referencedContext: [], required: true, order: 0 }];
    };
    const text = "Collect invoices\n  from C:\\Inbox\\";
    const { input } = composeDraft({ runPlan: { steps: ["x", { title: "no instruction" }] } }, text, [], { userId: "u", planFromReferencedContext: planner });
    expect(input.prompt).toBe(text);
    expect(input.description).toBe("Collect invoices from C:\\Inbox\\");
    expect(input.workspaceId).toBeUndefined();
    expect(asked).toEqual([{ prompt: text, referencedContext: input.referencedContext }]);
    expect(input.referencedContext!.map((r) => [r.kind, r.refId])).toEqual([["folder", "C:\\Inbox\\"]]);
    expect(input.steps!.map((s) => s.title)).toEqual(["Do it"]);
  });
});

describe("draftAutomation steps around the rules", () => {
  // Recording seams: what the draft asks of the store, readiness, setup and the skill generator.
  function seams(over: Partial<DraftServices> = {}) {
    const calls: string[] = [];
    let stored: Automation | undefined;
    const services: DraftServices = {
      isAdminInBackend: async () => true,
      searchMentionResources: async () => [],
      complete: async () => ({ content: JSON.stringify({ name: "Digest", runPlan: { steps: [{ instruction: "Write the digest" }] } }) }),
      createAutomation: async (input) => {
        calls.push("create");
        stored = { ...input, id: "auto-1", status: "disabled", createdAt: "t", updatedAt: "t" } as Automation;
        return stored;
      },
      getAutomation: async () => (calls.push("get"), stored ? { ...stored, setupPlan: { ...stored.setupPlan, status: "running" } } : null),
      checkAutomationReadiness: async () => (calls.push("ready"), { blockers: [], warnings: [], ok: true }),
      hasSetupWork: (plan) => (plan?.steps?.length ?? 0) > 0,
      runAutomationSetup: async (_id, options) => (calls.push(`setup:${options.reason}`), { status: "queued", automationRunId: "auto-run-1" }),
      planFromReferencedContext: () => [],
      generateSkillDrafts: async (input) => (calls.push(`skills:${input.availableConnectionIds.join(",")}`), { drafts: [], warnings: ["AI skill builder returned no reusable skill drafts."] }),
      ...over,
    };
    return { services, calls };
  }
  const input = { userId: "admin-1", projectId: "p-1", isAdmin: true, text: "Export the digest to C:\\Out\\digest.pdf using Google Sheets" };

  it("stores, checks, starts the setup and reads the automation back before asking for skills", async () => {
    const { services, calls } = seams();
    const result = await draftAutomation(input, services);
    expect(calls).toEqual(["create", "ready", "setup:admin_builder_setup", "get", "skills:google-workspace"]);
    expect(result.setupRunId).toBe("auto-run-1");
    expect(result.automation.setupPlan?.status).toBe("running");
    expect(result.warnings).toEqual(["AI skill builder returned no reusable skill drafts."]);
  });

  it.each([
    ["a failing catalog", { searchMentionResources: async () => Promise.reject(new Error("offline")) }, "Resource catalog unavailable: offline"],
    ["a failing setup start", { runAutomationSetup: async () => Promise.reject(new Error("Setup context is not ready: x")) }, "Setup was not started: Setup context is not ready: x"],
    ["a failing architect", { complete: async () => Promise.reject(new Error("OpenRouter error 500: down")) }, "AI draft unavailable; deterministic fallback was used: OpenRouter error 500: down"],
  ])("%s becomes a warning and the draft is still made", async (_name, over, warning) => {
    const { services, calls } = seams(over as Partial<DraftServices>);
    const result = await draftAutomation(input, services);
    expect(result.warnings).toContain(warning);
    expect(calls[0]).toBe("create");
  });

  it("starts no setup when the report has blockers, and fails when storing fails", async () => {
    const blocked = seams({ checkAutomationReadiness: async () => ({ blockers: [{ kind: "connection", refId: "google-workspace", label: "Google", message: "Connect Google" }], warnings: [], ok: false }) });
    expect((await draftAutomation(input, blocked.services)).setupRunId).toBeUndefined();
    expect(blocked.calls).not.toContain("setup:admin_builder_setup");
    const broken = seams({ createAutomation: async () => Promise.reject(new Error("disk full")) });
    await expect(draftAutomation(input, broken.services)).rejects.toThrow("disk full");
    expect(broken.calls).toEqual([]);
  });

  it.each([
    ["the page flag is false", { ...input, isAdmin: false }, {}, /^admin_required$/],
    ["the back end says no", input, { isAdminInBackend: async () => false }, /^admin_required$/],
    ["the back end cannot be asked", input, { isAdminInBackend: async () => Promise.reject(new Error("offline")) }, /^admin_required$/],
    ["the text is blank", { ...input, text: "  \n " }, {}, /^empty_automation_text$/],
  ])("refuses when %s", async (_name, given, over, error) => {
    const { services, calls } = seams(over as Partial<DraftServices>);
    await expect(draftAutomation(given, services)).rejects.toThrow(error);
    expect(calls).toEqual([]);
  });
});

describe("setupEndedMessage", () => {
  it.each([
    ["finished", { status: "completed" }, /^The one-time setup of Invoices finished\./],
    ["stopped", { status: "cancelled" }, /was stopped before it finished/],
    ["failed with a raw reason", { status: "failed", error: 'web_search_unavailable: openrouter_proxy_503: {"error":{"message":"upstream broke"}}' }, /^The one-time setup of Invoices failed\. Web search is not available right now\./],
    ["gone", null, /can no longer be found/],
  ] as const)("%s", (_name, run, text) => {
    const message = setupEndedMessage("Invoices", run);
    expect(message).toMatch(text);
    expect(message).not.toMatch(/\{"|_/);
  });
});
