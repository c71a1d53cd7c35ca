/** The seventh step: how much the agent may do without asking, and the run's limits. */
import { inputStyle } from "../../../frame/PageKit";
import type { AutomationSafetyPolicy } from "../../types";
import { SHOWN_MAX_RUNTIME_MINUTES, SHOWN_MAX_TOOL_CALLS } from "../editor-model";

export interface SafetyStepProps {
  safety: AutomationSafetyPolicy;
  setSafety: (update: (safety: AutomationSafetyPolicy) => AutomationSafetyPolicy) => void;
}

export function SafetyStep({ safety, setSafety }: SafetyStepProps) {
  return (
    <div className="editor-section editor-safety">
      <SafetySelect label="Autonomy mode" value={safety.autonomyMode} options={[["manual", "Ask before every action"], ["safe_reads", "Safe reads automatically"], ["semi", "Semi-autonomous"]]} onChange={(v) => setSafety((s) => ({ ...s, autonomyMode: v as AutomationSafetyPolicy["autonomyMode"] }))} />
      <SafetySelect label="External write" value={safety.externalWrite} options={[["ask", "Ask"], ["allow", "Allow for this automation"], ["block", "Block"]]} onChange={(v) => setSafety((s) => ({ ...s, externalWrite: v as AutomationSafetyPolicy["externalWrite"] }))} />
      <SafetySelect label="External send / publish" value={safety.externalSend} options={[["ask", "Always ask"], ["block", "Block"]]} onChange={(v) => setSafety((s) => ({ ...s, externalSend: v as AutomationSafetyPolicy["externalSend"] }))} />
      <SafetySelect label="Destructive actions" value={safety.destructive} options={[["ask_strong", "Always ask (strong confirm)"], ["block", "Block"]]} onChange={(v) => setSafety((s) => ({ ...s, destructive: v as AutomationSafetyPolicy["destructive"] }))} />
      <SafetySelect label="Process execution" value={safety.processExec} options={[["ask", "Ask"], ["block", "Block"]]} onChange={(v) => setSafety((s) => ({ ...s, processExec: v as AutomationSafetyPolicy["processExec"] }))} />
      <label className="editor-field">
        <span>Max runtime (min)</span>
        <input style={inputStyle} type="number" min={1} value={safety.maxRuntimeMinutes ?? SHOWN_MAX_RUNTIME_MINUTES} onChange={(e) => setSafety((s) => ({ ...s, maxRuntimeMinutes: Math.max(1, Number(e.target.value) || 1) }))} />
      </label>
      <label className="editor-field">
        <span>Max tool calls</span>
        <input style={inputStyle} type="number" min={1} value={safety.maxToolCalls ?? SHOWN_MAX_TOOL_CALLS} onChange={(e) => setSafety((s) => ({ ...s, maxToolCalls: Math.max(1, Math.floor(Number(e.target.value)) || 1) }))} />
      </label>
      {safety.externalSend === "ask" && <p className="editor-muted">External send/publish will always request approval before Varnok sends anything.</p>}
    </div>
  );
}

function SafetySelect({ label, value, options, onChange }: { label: string; value: string; options: ReadonlyArray<readonly [string, string]>; onChange: (value: string) => void }) {
  return (
    <label className="editor-field">
      <span>{label}</span>
      <select value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}
