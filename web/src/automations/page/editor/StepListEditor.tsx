/** The editable list of an automation's run steps or its one-time setup steps. */
import { StatusPill, ghostButtonStyle, inputStyle } from "../../../frame/PageKit";
import { Icon } from "../../../ui/Icon";
import type { AutomationStep } from "../../types";
import { moveStep, renumbered, withReferences } from "../editor-model";
import { pickedReferences, RefButtons, ReferenceChips } from "./references";
import { SeededMentionInput } from "./SeededMentionInput";

export interface StepListEditorProps {
  list: AutomationStep[];
  setList: (next: AutomationStep[]) => void;
  /** Setup steps keep their order and carry no references of their own. */
  setup: boolean;
  userId: string;
  workspaceId?: string | null;
}

export function StepListEditor({ list, setList, setup, userId, workspaceId }: StepListEditorProps) {
  return list.map((s, i) => (
    <div key={s.id} className="editor-step">
      <div className="editor-step__head">
        <span className="editor-step__number">{i + 1}</span>
        <input style={inputStyle} aria-label="Step title" value={s.title} onChange={(e) => setList(list.map((x) => (x.id === s.id ? { ...x, title: e.target.value } : x)))} />
        {!setup && (
          <>
            <button type="button" style={ghostButtonStyle} disabled={i === 0} onClick={() => setList(moveStep(list, i, -1))}>
              Up
            </button>
            <button type="button" style={ghostButtonStyle} disabled={i === list.length - 1} onClick={() => setList(moveStep(list, i, 1))}>
              Down
            </button>
          </>
        )}
        <button type="button" className="editor-icon-button" aria-label="Delete step" onClick={() => setList(renumbered(list.filter((x) => x.id !== s.id)))}>
          <Icon name="x" size={14} />
        </button>
      </div>
      <SeededMentionInput
        value={s.instruction}
        references={s.referencedContext}
        userId={userId}
        workspaceId={workspaceId ?? null}
        minHeight={60}
        placeholder={setup ? "One-time setup instruction..." : "Instruction... type @ to add step context"}
        onChange={(text, refs) => setList(list.map((x) => (x.id === s.id ? { ...x, instruction: text, referencedContext: withReferences(x.referencedContext, refs) } : x)))}
      />
      {!setup && (
        <RefButtons
          small
          onPick={(kind) => void pickedReferences(kind).then((added) => setList(list.map((x) => (x.id === s.id ? { ...x, referencedContext: withReferences(x.referencedContext, added) } : x))))}
        />
      )}
      <div className="editor-step__foot">
        <label className="editor-check">
          <input type="checkbox" checked={s.required} onChange={(e) => setList(list.map((x) => (x.id === s.id ? { ...x, required: e.target.checked } : x)))} />
          required
        </label>
        {s.verificationHint && <StatusPill text={`verify: ${s.verificationHint}`} color="var(--accent)" />}
      </div>
      {!setup && <ReferenceChips list={s.referencedContext} onRemove={(ref) => setList(list.map((x) => (x.id === s.id ? { ...x, referencedContext: x.referencedContext.filter((r) => r !== ref) } : x)))} />}
    </div>
  ));
}
