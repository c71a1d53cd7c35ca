/** The seven-step wizard for writing a new skill. */
import { useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { isRiskClass } from "../../agent/core/registry";
import { ghostButtonStyle, inputStyle, primaryButtonStyle, sectionLabelStyle } from "../../frame/PageKit";
import { Icon } from "../../ui/Icon";
import { createLibrarySkill, type LibraryOwner } from "../library";
import { lines } from "./filters";

const STEPS = ["Basics", "When to use", "Instructions", "Tools", "Verification", "Examples", "Save and test"] as const;
const OUTLINE = ["## Goal", "## Inputs", "## Process", "## Output", "## Style / Rules", "## Verification", "## Failure handling"].map((h) => `${h}\n`).join("\n");
const QUICK_CHECKS = ["Output file exists", "Output was read back", "Sheet values were read back", "Google Doc was read back", "Manual review required", "Contains required sections"];

function Field({ label, children }: { label: string; children: (id: string) => ReactNode }) {
  const id = `wiz-${label.replace(/\W+/g, "-").toLowerCase()}`;
  return (
    <div className="skill-field">
      <label htmlFor={id} style={sectionLabelStyle}>
        {label}
      </label>
      {children(id)}
    </div>
  );
}

interface Draft {
  name: string;
  description: string;
  categories: string;
  triggers: string;
  whenToUse: string;
  whenNotToUse: string;
  body: string;
  tools: string;
  connections: string;
  mcp: string;
  risk: string;
  checklist: string;
  examples: string;
  testPrompt: string;
}

export function SkillWizard({ owner, onClose }: { owner: LibraryOwner; onClose: (saved: boolean) => void }) {
  const [step, setStep] = useState(0);
  const [d, setD] = useState<Draft>({
    name: "",
    description: "",
    categories: "general",
    triggers: "",
    whenToUse: "",
    whenNotToUse: "",
    body: OUTLINE,
    tools: "",
    connections: "",
    mcp: "",
    risk: "read_only",
    checklist: "Output was read back",
    examples: "",
    testPrompt: "",
  });
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const set = (patch: Partial<Draft>) => setD((old) => ({ ...old, ...patch }));
  const area = (key: keyof Draft, extra = "") => (id: string) => <textarea id={id} className={extra} style={inputStyle} value={d[key]} onChange={(e) => set({ [key]: e.target.value })} />;
  const input = (key: keyof Draft) => (id: string) => <input id={id} style={inputStyle} value={d[key]} onChange={(e) => set({ [key]: e.target.value })} />;

  const save = async () => {
    setError(null);
    if (d.name.trim() === "" || d.description.trim() === "") {
      setError("Name and description are required.");
      return;
    }
    const risk = d.risk.trim();
    // A skill whose risk is not one of the classes would never load for the agent.
    if (!isRiskClass(risk)) {
      setError(`Invalid risk level: ${risk}`);
      return;
    }
    setSaving(true);
    try {
      await createLibrarySkill({
        userId: owner.userId,
        workspaceId: owner.workspaceId,
        name: d.name,
        description: d.description,
        source: owner.workspaceId ? "workspace" : "user",
        kind: "workflow",
        categories: lines(d.categories),
        triggerPhrases: lines(d.triggers),
        whenToUse: lines(d.whenToUse),
        whenNotToUse: lines(d.whenNotToUse),
        allowedTools: lines(d.tools),
        requiredConnections: lines(d.connections),
        requiredMcpServers: lines(d.mcp),
        instructionBody: d.body,
        riskLevel: risk,
        verificationChecklist: lines(d.checklist).map((title, i) => ({ id: `v-${i}`, title, description: title, kind: "read_back", required: true })),
        examplePrompts: lines(d.examples),
      });
      onClose(true);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
      setSaving(false);
    }
  };

  const contents: ReactNode[] = [
    <>
      <Field label="Skill name">{input("name")}</Field>
      <Field label="Short description">{input("description")}</Field>
      <Field label="Categories">{area("categories")}</Field>
    </>,
    <>
      <Field label="Trigger phrases">{area("triggers")}</Field>
      <Field label="When to use">{area("whenToUse")}</Field>
      <Field label="When not to use">{area("whenNotToUse")}</Field>
    </>,
    <Field label="Full instruction body">{area("body", "mono tall")}</Field>,
    <>
      <h3>Tools and context</h3>
      <Field label="Allowed tools">{area("tools")}</Field>
      <Field label="Required connections">{area("connections")}</Field>
      <Field label="Required MCP servers">{area("mcp")}</Field>
      <Field label="Risk level">{input("risk")}</Field>
    </>,
    <>
      <Field label="Checklist items">{area("checklist")}</Field>
      <div className="skill-quick">
        {QUICK_CHECKS.map((q) => (
          <button key={q} type="button" style={ghostButtonStyle} onClick={() => set({ checklist: d.checklist.trim() === "" ? q : `${d.checklist.replace(/\n+$/, "")}\n${q}` })}>
            {q}
          </button>
        ))}
      </div>
    </>,
    <Field label="Example user prompts">{area("examples")}</Field>,
    <>
      <Field label="Optional test prompt">{input("testPrompt")}</Field>
      <p>
        Dry-run selection preview: this skill will match {lines(d.triggers).length} trigger phrases and will not execute external actions from this wizard.
      </p>
    </>,
  ];

  return createPortal(
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose(false)}>
      <div className="skill-modal wizard" role="dialog" aria-modal="true" aria-label="New skill">
        <div className="skill-modal-head">
          <div className="skill-steps">
            {STEPS.map((s, i) => (
              <button key={s} type="button" className={i === step ? "skill-chip on" : "skill-chip"} aria-current={i === step ? "step" : undefined} onClick={() => setStep(i)}>
                {i + 1}. {s}
              </button>
            ))}
          </div>
          <button type="button" className="skill-close" aria-label="Close" onClick={() => onClose(false)}>
            <Icon name="x" size={18} />
          </button>
        </div>
        {contents[step]}
        {error && (
          <div className="skill-error" role="alert">
            {error}
          </div>
        )}
        <div className="skill-footer">
          {step > 0 && (
            <button type="button" style={ghostButtonStyle} onClick={() => setStep(step - 1)}>
              Back
            </button>
          )}
          {step < STEPS.length - 1 ? (
            <button type="button" style={primaryButtonStyle} onClick={() => setStep(step + 1)}>
              Next
            </button>
          ) : (
            <button type="button" style={primaryButtonStyle} disabled={saving} onClick={() => void save()}>
              {saving ? "Saving..." : "Save skill"}
            </button>
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
