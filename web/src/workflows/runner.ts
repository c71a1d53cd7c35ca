/** The agent's workflow.start / workflow.status / workflow.cancel, and how a run's own steps move its instances on. */
import type { AgentStep, ToolResult, WorkflowRunner } from "../agent/core/types";
import { getWorkflowRuntime, isEndedStatus, type WorkflowInstance, type WorkflowRuntime } from "./runtime";
import type { WorkflowTemplate } from "./template-types";
import { findBuiltinTemplate } from "./templates";

export type RunOutcome = "completed" | "failed" | "cancelled";

export interface WorkflowRunRecord {
  tool: string;
  success: boolean;
  step?: string;
}

function fail(error: string): ToolResult {
  return { success: false, output: "", error };
}

/** The template step the reported action belongs to: the first one from the current step on that prefers it. */
function templateStepFor(template: WorkflowTemplate, currentStep: string, tool: string): string | undefined {
  const from = Math.max(0, template.steps.findIndex((s) => s.id === currentStep));
  return template.steps.slice(from).find((s) => s.preferredTools?.includes(tool))?.id;
}

export function createWorkflowRunner(runtime: WorkflowRuntime = getWorkflowRuntime(), ownerSessionId = "session"): WorkflowRunner {
  const started: string[] = [];

  const active = (): WorkflowInstance[] =>
    started.map((id) => runtime.get(id)).filter((w): w is WorkflowInstance => w !== undefined && !isEndedStatus(w.status));

  const report = (instance: WorkflowInstance, step: AgentStep) => {
    const tool = step.tool ?? "";
    const template = findBuiltinTemplate(instance.name);
    const next = template ? templateStepFor(template, instance.currentStep, tool) : tool;
    const done = Array.isArray(instance.stateJson.steps) ? (instance.stateJson.steps as WorkflowRunRecord[]) : [];
    const entry: WorkflowRunRecord = { tool, success: !step.error, ...(next ? { step: next } : {}) };
    runtime.updateState(instance.id, instance.revision, { ...instance.stateJson, steps: [...done, entry] }, next);
  };

  return {
    async start(workflow, input) {
      const name = typeof workflow === "string" ? workflow.trim() : "";
      const instance = runtime.create(name, ownerSessionId, { input: input ?? {} });
      started.push(instance.id);
      return { success: true, output: `Workflow started: ${instance.id} (${name})`, details: { workflowId: instance.id, status: instance.status } };
    },
    async status(id) {
      const instance = runtime.get(id);
      if (!instance) return fail(`unknown_workflow:${id}`);
      return { success: true, output: `Workflow ${id}: ${instance.status} @ ${instance.currentStep}`, details: structuredClone(instance) as unknown as Record<string, unknown> };
    },
    async cancel(id) {
      try {
        const instance = runtime.cancel(id);
        return { success: true, output: `Workflow cancelled: ${id}`, details: { status: instance.status } };
      } catch (error) {
        return fail(String(error));
      }
    },
    onStep(step) {
      if (step.type !== "tool_result" || !step.tool || step.tool.startsWith("workflow.") || step.tool === "task.complete") return;
      for (const instance of active()) report(instance, step);
    },
    endRun(outcome) {
      for (const instance of active()) {
        if (outcome === "completed") runtime.finish(instance.id, instance.revision);
        else if (outcome === "failed") runtime.fail(instance.id, instance.revision, instance.currentStep);
        else runtime.cancel(instance.id);
      }
    },
  };
}
