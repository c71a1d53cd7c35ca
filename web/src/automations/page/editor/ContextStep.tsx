/** The third step: every reference the automation can use, and whether each is ready. */
import type { ReadinessResult } from "../../readiness";
import type { ReferenceItem } from "../../types";
import { RefButtons, ReferenceChips, type ReferenceKind } from "./references";

export interface ContextStepProps {
  references: ReferenceItem[];
  setReferences: (update: (list: ReferenceItem[]) => ReferenceItem[]) => void;
  addGlobal: (kind: ReferenceKind) => void;
  readiness: ReadinessResult | null;
}

export function ContextStep({ references, setReferences, addGlobal, readiness }: ContextStepProps) {
  return (
    <div className="editor-section">
      <p>Everything this automation can use. Add more by typing @ in the goal or attach local inputs here.</p>
      <RefButtons onPick={addGlobal} />
      {references.length === 0 ? <p className="editor-muted">No references yet.</p> : <ReferenceChips list={references} onRemove={(ref) => setReferences((list) => list.filter((r) => r !== ref))} />}
      {readiness &&
        (readiness.blockers.length === 0 && readiness.warnings.length === 0 ? (
          <p className="editor-success">All referenced resources are ready.</p>
        ) : (
          <>
            {readiness.blockers.map((b, i) => (
              <div key={`b${i}`} className="editor-blocker" role="alert">
                {b.message}
                {b.kind === "connection" && <div>Open Connections to connect {b.label} before enabling this automation.</div>}
              </div>
            ))}
            {readiness.warnings.map((w, i) => (
              <div key={`w${i}`} className="editor-warning-card">
                {w.message}
              </div>
            ))}
          </>
        ))}
    </div>
  );
}
