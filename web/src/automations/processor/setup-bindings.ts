/** Finding the resources a setup run produced in its evidence, and finishing the setup plan. */
import type { TaskEvidence } from "../../agent/core/task-runs";
import { normalizeSetupPlan } from "../records";
import { updateAutomationWith } from "../store";
import type { SetupBinding, SetupBindingSpec } from "../types";

const TAIL = `[^\\s"')>]*`;
const googleAddress = (path: string) => new RegExp(`https://docs\\.google\\.com/${path}/d/[A-Za-z0-9_-]+${TAIL}`, "g");
const idWord = (word: string) => new RegExp(`${word}["':\\s]+([A-Za-z0-9_-]+)`, "g");

function patternsFor(kind: SetupBindingSpec["kind"] | string): RegExp[] {
  switch (kind) {
    case "google_sheet":
      return [googleAddress("spreadsheets"), idWord("spreadsheetId")];
    case "google_doc":
      return [googleAddress("document"), idWord("documentId")];
    case "drive_folder":
      return [new RegExp(`https://drive\\.google\\.com/drive/folders/[A-Za-z0-9_-]+${TAIL}`, "g"), idWord("folderId")];
    case "local_folder":
    case "local_file":
      return [/[A-Za-z]:[\\/][^\n"']*/g, /\/[^\n"']*/g];
    default:
      return [/https?:\/\/[^\s"')>]+/g];
  }
}

function clean(value: string): string {
  return value.trim().replace(/[),.;]+$/, "");
}

type Evidence = Pick<TaskEvidence, "tool" | "artifactUri" | "content">;

export function evidenceText(evidence: readonly Evidence[]): string {
  return evidence.map((item) => [item.tool ?? "", item.artifactUri ?? "", item.content ?? ""].join("\n")).join("\n");
}

/** One binding per spec whose value the text holds; a value taken by an earlier spec is not reused. */
export function extractSetupBindings(specs: readonly SetupBindingSpec[], text: string, now: Date = new Date()): SetupBinding[] {
  const taken = new Set<string>();
  const bindings: SetupBinding[] = [];
  for (const spec of specs) {
    let found: string | undefined;
    for (const pattern of patternsFor(spec.kind)) {
      for (const match of text.matchAll(pattern)) {
        const value = clean(match[1] ?? match[0]);
        if (value && !taken.has(value)) {
          found = value;
          break;
        }
      }
      if (found) break;
    }
    if (!found) continue;
    taken.add(found);
    const target = /^https?:\/\//i.test(found) ? { url: found } : /[\\/]/.test(found) ? { path: found } : { refId: found };
    bindings.push({ ...spec, ...target, verifiedAt: now.toISOString() });
  }
  return bindings;
}

/** Marks the setup plan ready with the bindings found, or failed naming the required ones missing. */
export async function finishSetupFromEvidence(automationId: string, evidence: readonly Evidence[], taskRunId: string | undefined): Promise<SetupBinding[]> {
  let failure: string | undefined;
  let bindings: SetupBinding[] = [];
  const stored = await updateAutomationWith(automationId, (current) => {
    const plan = normalizeSetupPlan(current.setupPlan);
    bindings = extractSetupBindings(plan.bindingSpecs, evidenceText(evidence));
    const bound = new Set(bindings.map((b) => b.key));
    const missing = plan.bindingSpecs.filter((spec) => spec.required !== false && !bound.has(spec.key));
    if (missing.length) {
      failure = `Setup did not produce required binding(s): ${missing.map((spec) => spec.label || spec.key).join(", ")}`;
      return { setupPlan: { ...current.setupPlan, status: "failed", taskRunId: taskRunId ?? current.setupPlan?.taskRunId, error: failure } };
    }
    const { error: _error, ...rest } = current.setupPlan ?? {};
    void _error;
    return { setupPlan: { ...rest, status: "ready", bindings, taskRunId: taskRunId ?? rest.taskRunId, completedAt: new Date().toISOString() } };
  });
  if (!stored) throw new Error(`Automation not found: ${automationId}`);
  if (failure) throw new Error(failure);
  return bindings;
}
