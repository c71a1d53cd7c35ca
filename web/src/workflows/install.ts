/** Hands the agent's run context the workflow templates and their prompt block, and the loop its workflow runner. */
import { setOperatorServices } from "../agent/loop/services";
import { setRunServices, type WorkflowTemplate as PromptTemplate } from "../agent/run/services";
import { createWorkflowRunner } from "./runner";
import type { WorkflowTemplate } from "./template-types";
import { formatWorkflowBlock, getWorkflowTemplate } from "./templates";

export function installWorkflows(): void {
  setRunServices({
    workflows: {
      getWorkflowTemplate: async (id, userId) => (await getWorkflowTemplate(id, userId)) as unknown as PromptTemplate | undefined,
      formatWorkflowBlock: (template) => formatWorkflowBlock(template as unknown as WorkflowTemplate),
    },
  });
}

/** The runner behind `workflow.start`, `workflow.status` and `workflow.cancel`, one per run. */
export function installWorkflowRuntime(): void {
  setOperatorServices({ workflowRuntime: { createWorkflowRunner: () => createWorkflowRunner() } });
}
