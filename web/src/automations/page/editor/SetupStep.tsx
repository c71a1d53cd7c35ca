/** The fourth step: the one-time setup that runs before the recurring work. */
import { StatusPill, ghostButtonStyle } from "../../../frame/PageKit";
import type { AutomationStep, NormalizedSetupPlan } from "../../types";
import { newStep, setupStepNote } from "../editor-model";
import { StepListEditor } from "./StepListEditor";

export interface SetupStepProps {
  userId: string;
  workspaceId?: string | null;
  setupPlan: NormalizedSetupPlan;
  setupSteps: (next: AutomationStep[]) => void;
  /** The recurring steps: none yet means planning may still add setup. */
  runSteps: readonly AutomationStep[];
}

export function SetupStep({ userId, workspaceId, setupPlan, setupSteps, runSteps }: SetupStepProps) {
  return (
    <div className="editor-section">
      <p>One-time setup runs before recurring automation work. Use it for folders, Google Sheets, Google Docs, templates, and other infrastructure that should not be recreated every run.</p>
      <div className="editor-row">
        <button type="button" style={ghostButtonStyle} onClick={() => setupSteps([...setupPlan.steps, newStep("setup", setupPlan.steps.length)])}>
          Add setup step
        </button>
        {setupPlan.status !== "not_required" && (
          <StatusPill text={`setup: ${setupPlan.status}`} color={setupPlan.status === "ready" ? "var(--success)" : setupPlan.status === "failed" ? "var(--danger)" : "var(--warning)"} />
        )}
      </div>
      {setupPlan.steps.length === 0 ? <p className="editor-muted setup-note">{setupStepNote(setupPlan, runSteps)}</p> : <StepListEditor list={setupPlan.steps} setList={setupSteps} setup userId={userId} workspaceId={workspaceId} />}
    </div>
  );
}
