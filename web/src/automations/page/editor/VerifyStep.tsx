/** The sixth step: the checks a run has to pass before it may complete. */
import type { VerificationCheck } from "../../types";
import { VERIFY_OPTIONS, toggleCheck } from "../editor-model";

export interface VerifyStepProps {
  checklist: VerificationCheck[];
  setChecklist: (update: (list: VerificationCheck[]) => VerificationCheck[]) => void;
}

export function VerifyStep({ checklist, setChecklist }: VerifyStepProps) {
  return (
    <div className="editor-section">
      <p>What proves this automation succeeded? Varnok won't complete a run until required checks pass.</p>
      {VERIFY_OPTIONS.map((option) => (
        <label key={option.kind} className="editor-check">
          <input
            type="checkbox"
            checked={checklist.some((c) => c.kind === option.kind && c.title === option.title)}
            onChange={(e) => setChecklist((list) => toggleCheck(list, option, e.target.checked))}
          />
          {option.title}
        </label>
      ))}
    </div>
  );
}
