import { afterEach, describe, expect, it } from "vitest";

import { createConnectedAccount, resetConnectedAccountsCache } from "../../src/connections/accounts";
import { AUTOMATION_PACKS, automationFromPack } from "../../src/automations/packs/packs";
import { AUTOMATION_TEMPLATES, machineTimeZone, templateEditorInput } from "../../src/automations/templates";

const pack = (id: string) => AUTOMATION_PACKS.find((p) => p.packId === id)!;

afterEach(() => {
  localStorage.clear();
  resetConnectedAccountsCache();
});

describe("automationFromPack", () => {
  it("makes a draft whose steps keep only their own connection references", () => {
    const input = automationFromPack(pack("email-triage-reply-drafts"), { userId: "u1", workspaceId: "ws-1" });
    expect(input).toMatchObject({
      userId: "u1",
      workspaceId: "ws-1",
      name: "Email triage and reply drafts",
      enabled: false,
      chatMode: "none",
      autonomyMode: "semi",
      approvalPolicy: { externalSendRequiresApproval: true, destructiveRequiresApproval: true },
      taskTemplate: { skillIds: ["email-ops"], requiredConnectionIds: ["google-workspace"] },
      metadata: { isBuiltIn: true, builtInPackId: "email-triage-reply-drafts", builtInVersion: 1, userCustomized: false },
    });
    expect(input.referencedContext!.map((r) => [r.kind, r.refId, r.label, r.status])).toEqual([["connection", "google-workspace", "Google", "needs_setup"]]);
    expect(input.steps!.map((s) => [s.order, s.id, s.referencedContext.length])).toEqual([
      [0, "email-search", 1],
      [1, "email-read", 1],
      [2, "email-classify", 0],
      [3, "email-organize", 1],
      [4, "email-drafts", 1],
      [5, "email-report", 0],
    ]);
    expect(input.prompt).toBe(input.taskTemplate.prompt);
    expect(input.safetyPolicy).toEqual({ autonomyMode: "safe_reads", externalWrite: "ask", externalSend: "ask", destructive: "ask_strong", processExec: "block", maxRuntimeMinutes: 20, maxToolCalls: 50 });
  });

  it("records the user's zone on schedule triggers and leaves the pack catalogue untouched", () => {
    const input = automationFromPack(pack("workspace-maintenance-audit"), { userId: "u1" });
    expect(input.trigger).toEqual({ kind: "schedule", cron: "0 9 * * 5", timezone: machineTimeZone() });
    expect("workspaceId" in input).toBe(false);
    expect(pack("workspace-maintenance-audit").trigger).toEqual({ kind: "schedule", cron: "0 9 * * 5" });
    input.steps![0].title = "changed";
    expect(pack("workspace-maintenance-audit").steps[0].title).toBe("Read-only inventory");
  });

  it("gives only the invoice pack a pending setup plan", () => {
    const withSetup = AUTOMATION_PACKS.map((p) => automationFromPack(p, { userId: "u1" })).filter((a) => a.setupPlan);
    expect(withSetup.map((a) => a.metadata?.builtInPackId)).toEqual(["invoice-folder-intake"]);
    const plan = withSetup[0].setupPlan!;
    expect(plan.status).toBe("pending");
    expect(plan.bindingSpecs?.map((b) => b.key)).toEqual(["watched_invoice_folder", "invoice_output"]);
    expect(plan.steps?.map((s) => [s.id, s.order])).toEqual([
      ["invoice-setup-folder", 0],
      ["invoice-setup-output", 1],
    ]);
    expect(withSetup[0].trigger).toEqual({
      kind: "folder_watch",
      path: "",
      pattern: "*.pdf",
      event: "file_created_or_modified",
      debounceMs: 750,
      stableForMs: 1000,
      includeSubfolders: false,
    });
  });

  it("holds nine packs whose checks are all required and whose step and check ids are unique", () => {
    expect(AUTOMATION_PACKS).toHaveLength(9);
    const ids = AUTOMATION_PACKS.flatMap((p) => [...p.steps.map((s) => s.id), ...p.verificationChecklist.map((c) => c.id)]);
    expect(new Set(ids).size).toBe(ids.length);
    expect(AUTOMATION_PACKS.every((p) => p.verificationChecklist.every((c) => c.required))).toBe(true);
  });
});

describe("templates", () => {
  it("holds thirteen templates; every cron one carries the user's zone", () => {
    expect(AUTOMATION_TEMPLATES).toHaveLength(13);
    expect(new Set(AUTOMATION_TEMPLATES.map((t) => t.id)).size).toBe(13);
    for (const t of AUTOMATION_TEMPLATES) {
      if (t.suggestedTrigger.kind === "schedule") expect(t.suggestedTrigger.timezone).toBe(machineTimeZone());
      for (const v of t.verification) expect(v).toEqual({ id: `v-${v.kind}`, title: v.title, kind: v.kind, required: true });
    }
  });

  it("labels suggested connections from the hub and marks the connected ones available", async () => {
    await createConnectedAccount({ ctx: { userId: "u1" }, providerId: "google-workspace", accountLabel: "me", authType: "oauth2" });
    const brief = templateEditorInput(AUTOMATION_TEMPLATES.find((t) => t.id === "daily-exec-brief")!, { userId: "u1" });
    expect(brief.references.map((r) => [r.refId, r.label, r.status])).toEqual([
      ["gmail", "gmail", "available"],
      ["google-calendar", "google-calendar", "available"],
    ]);
    const marketing = templateEditorInput(AUTOMATION_TEMPLATES.find((t) => t.id === "weekly-marketing-report")!, { userId: "u1" });
    expect(marketing.references.map((r) => [r.refId, r.label, r.status])).toEqual([
      ["google-ads", "Google Ads", "needs_setup"],
      ["ga4", "Google Analytics 4", "needs_setup"],
      ["search-console", "Google Search Console", "needs_setup"],
    ]);
    expect(marketing).toMatchObject({ name: "Weekly marketing report", trigger: { kind: "schedule", cron: "0 9 * * 5" }, verification: [{ kind: "doc_read_back" }] });
    expect(templateEditorInput(AUTOMATION_TEMPLATES.find((t) => t.id === "daily-exec-brief")!, { userId: "u2" }).references.every((r) => r.status === "needs_setup")).toBe(true);
  });
});
