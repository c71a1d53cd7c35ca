/** Hands the agent's run context the workflow templates and their prompt block. */
import { setRunServices, type WorkflowTemplate as PromptTemplate } from "../agent/run/services";
import { formatWorkflowBlock, getWorkflowTemplate, type WorkflowTemplate } from "./templates";

export function installWorkflows(): void {
  setRunServices({
    workflows: {
      getWorkflowTemplate: async (id, userId) => (await getWorkflowTemplate(id, userId)) as unknown as PromptTemplate | undefined,
      formatWorkflowBlock: (template) => formatWorkflowBlock(template as unknown as WorkflowTemplate),
    },
  });
}
