// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";

import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import {
  BUILTIN_WORKFLOW_TEMPLATES,
  formatWorkflowBlock,
  getWorkflowTemplate,
  listWorkflowTemplates,
  WORKFLOW_TEMPLATES_COLLECTION,
} from "../../src/workflows/templates";
import type { WorkflowTemplate } from "../../src/workflows/template-types";

let backend: MemoryCoworkerBackend;
beforeEach(() => {
  backend = new MemoryCoworkerBackend();
  setCoworkerBackend(backend);
});

const own = (id: string, userId: string, workspaceId?: string): WorkflowTemplate & { userId: string; workspaceId?: string } => ({
  id,
  name: `Own ${id}`,
  description: "",
  source: "user",
  triggerPhrases: [],
  requiredSkills: [],
  requiredConnections: [],
  steps: [],
  verification: [],
  scheduleCapable: false,
  eventTriggerCapable: false,
  userId,
  ...(workspaceId ? { workspaceId } : {}),
});

describe("built-in templates", () => {
  it("has the seventeen in order, steps numbered s1.. and all built-in", () => {
    expect(BUILTIN_WORKFLOW_TEMPLATES.map((t) => t.id)).toEqual([
      "office-email-triage-reply",
      "office-document-prep",
      "office-system-to-system-copy",
      "office-client-materials-pack",
      "office-recurring-admin-run",
      "office-spreadsheet-refresh",
      "office-meeting-to-actions",
      "office-workspace-maintenance",
      "office-microtask-capture",
      "weekly-marketing-report",
      "github-bugfix",
      "document-to-spreadsheet",
      "meeting-prep",
      "competitor-research",
      "file-organization",
      "google-sheet-create-verify",
      "landing-page-audit",
    ]);
    for (const t of BUILTIN_WORKFLOW_TEMPLATES) {
      expect(t.source).toBe("builtin");
      expect(t.steps.map((s) => s.id)).toEqual(t.steps.map((_s, i) => `s${i + 1}`));
      expect(t.verification.length).toBeGreaterThan(0);
    }
  });

  it("writes the block of a template, a step without tools included", () => {
    const template = BUILTIN_WORKFLOW_TEMPLATES.find((t) => t.id === "office-spreadsheet-refresh")!;
    expect(formatWorkflowBlock(template)).toBe(
      [
        "## Workflow: Spreadsheet refresh",
        "Refresh local or Google spreadsheets and verify changed ranges.",
        "Use skills: spreadsheet-refresh.",
        "### Steps",
        "1. Read/profile sheet: Read headers, row count, sample rows and formulas. (tools: sheet.read, sheet.profile, connection.call)",
        "2. Plan update: Choose append/update/overwrite and the narrowest target range.",
        "3. Apply update: Update local or cloud sheet values. (tools: sheet.update_cells, sheet.append, connection.call)",
        "4. Read changed range: Read the affected range back and compare expected values. (tools: sheet.read, connection.call)",
        "### Verification (must pass before task.complete)",
        "- Sheet was read before change",
        "- Changed range was read back",
        "- Row/column count or expected values match",
      ].join("\n"),
    );
  });

  it("writes the fallbacks of an empty template without blank lines", () => {
    expect(formatWorkflowBlock(own("e", "u1"))).toBe(
      [
        "## Workflow: Own e",
        "### Steps",
        "(no predefined steps — plan and execute with allowed tools)",
        "### Verification (must pass before task.complete)",
        "- Read the result back with an appropriate tool.",
      ].join("\n"),
    );
  });
});

describe("user templates", () => {
  it("lists the built-ins then the user's own for no workspace or this one", async () => {
    await backend.put(WORKFLOW_TEMPLATES_COLLECTION, own("t-any", "u1"));
    await backend.put(WORKFLOW_TEMPLATES_COLLECTION, own("t-here", "u1", "ws-a"));
    await backend.put(WORKFLOW_TEMPLATES_COLLECTION, own("t-there", "u1", "ws-b"));
    await backend.put(WORKFLOW_TEMPLATES_COLLECTION, own("t-foreign", "u2"));
    const ids = (await listWorkflowTemplates({ userId: "u1", workspaceId: "ws-a" })).map((t) => t.id);
    expect(ids.slice(0, 17)).toEqual(BUILTIN_WORKFLOW_TEMPLATES.map((t) => t.id));
    expect(ids.slice(17).sort()).toEqual(["t-any", "t-here"]);
    expect((await listWorkflowTemplates({ userId: "u1" })).slice(17).map((t) => t.id).sort()).toEqual(["t-any", "t-here", "t-there"]);
  });

  it("finds a user's own by id, never another user's, and a built-in without reading the store", async () => {
    await backend.put(WORKFLOW_TEMPLATES_COLLECTION, own("t-mine", "u1"));
    await backend.put(WORKFLOW_TEMPLATES_COLLECTION, own("meeting-prep", "u1"));
    expect((await getWorkflowTemplate("t-mine", "u1"))?.name).toBe("Own t-mine");
    expect(await getWorkflowTemplate("t-mine", "u2")).toBeUndefined();
    const get = vi.spyOn(backend, "get");
    expect((await getWorkflowTemplate("meeting-prep", "u1"))?.name).toBe("Meeting prep");
    expect(get).not.toHaveBeenCalled();
  });
});
