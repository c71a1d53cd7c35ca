/** Workflow templates: the built-in procedures, a user's own from the collection store, and their prompt block. */
import { getCoworkerBackend } from "../data/collections";
import { BUILTIN_WORKFLOW_TEMPLATES } from "./builtin-templates";
import type { UserWorkflowTemplate, WorkflowTemplate } from "./template-types";

export { BUILTIN_WORKFLOW_TEMPLATES };

export const WORKFLOW_TEMPLATES_COLLECTION = "workflow_templates";

/** A built-in template by id or, as the agent may name it, by its display name. */
export function findBuiltinTemplate(idOrName: string): WorkflowTemplate | undefined {
  const key = idOrName.trim().toLowerCase();
  return BUILTIN_WORKFLOW_TEMPLATES.find((t) => t.id === key || t.name.toLowerCase() === key);
}

export async function listWorkflowTemplates(input: { userId: string; workspaceId?: string | null }): Promise<WorkflowTemplate[]> {
  const records = await getCoworkerBackend().all<UserWorkflowTemplate>(WORKFLOW_TEMPLATES_COLLECTION);
  const own = records.filter((r) => r.userId === input.userId && (!r.workspaceId || !input.workspaceId || r.workspaceId === input.workspaceId));
  return [...BUILTIN_WORKFLOW_TEMPLATES, ...own];
}

export async function getWorkflowTemplate(id: string, userId: string): Promise<WorkflowTemplate | undefined> {
  const builtin = BUILTIN_WORKFLOW_TEMPLATES.find((t) => t.id === id);
  if (builtin) return builtin;
  const record = await getCoworkerBackend().get<UserWorkflowTemplate>(WORKFLOW_TEMPLATES_COLLECTION, id);
  return record && record.userId === userId ? record : undefined;
}

export function formatWorkflowBlock(template: Pick<WorkflowTemplate, "name" | "description" | "requiredSkills" | "steps" | "verification">): string {
  const skills = template.requiredSkills ?? [];
  const steps = template.steps ?? [];
  const checks = template.verification ?? [];
  const lines = [
    `## Workflow: ${template.name}`,
    template.description ?? "",
    skills.length ? `Use skills: ${skills.join(", ")}.` : "",
    "### Steps",
    ...(steps.length
      ? steps.map((s, i) => `${i + 1}. ${s.title}: ${s.instruction}${s.preferredTools?.length ? ` (tools: ${s.preferredTools.join(", ")})` : ""}`)
      : ["(no predefined steps — plan and execute with allowed tools)"]),
    "### Verification (must pass before task.complete)",
    ...(checks.length ? checks.map((c) => `- ${c}`) : ["- Read the result back with an appropriate tool."]),
  ];
  return lines.filter((l) => l !== "").join("\n");
}
