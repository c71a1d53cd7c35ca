/** The fifth step: the steps that guide the agent on every run, planned by the model or written by hand. */
import { ghostButtonStyle, primaryButtonStyle } from "../../../frame/PageKit";
import type { AutomationStep } from "../../types";
import { newStep } from "../editor-model";
import { StepListEditor } from "./StepListEditor";

export interface StepsStepProps {
  userId: string;
  workspaceId?: string | null;
  goal: string;
  steps: AutomationStep[];
  setSteps: (next: AutomationStep[]) => void;
  planning: boolean;
  plan: () => void;
}

export function StepsStep({ userId, workspaceId, goal, steps, setSteps, planning, plan }: StepsStepProps) {
  return (
    <div className="editor-section">
      <div className="editor-row">
        <button type="button" style={primaryButtonStyle} disabled={planning || !goal.trim()} onClick={() => plan()}>
          {planning ? "Planning…" : "✨ Let AI break this into steps"}
        </button>
        <button type="button" style={ghostButtonStyle} onClick={() => setSteps([...steps, newStep("step", steps.length)])}>
          Add step manually
        </button>
      </div>
      {steps.length === 0 ? (
        <p className="editor-muted">No steps yet. Generate them with AI or add manually. Steps guide the agent at run time; they are not executed here.</p>
      ) : (
        <StepListEditor list={steps} setList={setSteps} setup={false} userId={userId} workspaceId={workspaceId} />
      )}
    </div>
  );
}
