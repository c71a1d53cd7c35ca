/** The seven-step wizard for writing a new skill. */
import { useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { isRiskClass, RISK_CLASSES } from "../../agent/core/registry";
import { ghostButtonStyle, inputStyle, primaryButtonStyle, sectionLabelStyle } from "../../frame/PageKit";
import { Icon } from "../../ui/Icon";
import { countText, describeError } from "../../ui/plain-text";
import { createLibrarySkill, type LibraryOwner } from "../library";
import { lines } from "./filters";
import { handOverTestPrompt } from "./handover";
import { useDialog } from "../../ui/use-dialog";

const STEPS = ["Basics", "When to use", "Instructions", "Tools", "Verification", "Examples", "Save and test"] as const;
const OUTLINE = ["## Goal", "## Inputs", "## Process", "## Output", "## Style / Rules", "## Verification", "## Failure handling"].map((h) => `${h}\n`).join("\n");
/** The risk classes in plain words, for the wizard's choice. */
export const RISK_LABELS: Readonly<Record<string, string>> = {
  read_only: "Only reads (changes nothing)",
  external_read: "Reads from online services",
  local_write: "Writes files on this computer",
  external_write: "Changes data in online services",
  external_send: "Sends messages or e-mails",
  destructive: "Deletes or overwrites data",
  credential_access: "Uses passwords or keys",
  process_exec: "Runs programs or commands",
};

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

export function SkillWizard({ owner, onClose, navigate }: { owner: LibraryOwner; onClose: (saved: boolean) => void; navigate?: (route: "chat") => void }) {
  const dialogRef = useDialog({ onClose: () => onClose(false) });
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
      setError("Choose a risk level from the list.");
      return;
    }
    setSaving(true);
    const testPrompt = d.testPrompt.trim();
    const examples = lines(d.examples);
    try {
      const saved = await createLibrarySkill({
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
        // The test prompt is kept with the skill as one of its examples.
        examplePrompts: testPrompt && !examples.includes(testPrompt) ? [...examples, testPrompt] : examples,
      });
      onClose(true);
      if (testPrompt) {
        handOverTestPrompt(saved, testPrompt);
        navigate?.("chat");
      }
    } catch (failure) {
      setError(describeError(failure).sentence);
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
      <Field label="Risk level">
        {(id) => (
          <select id={id} style={inputStyle} value={d.risk} onChange={(e) => set({ risk: e.target.value })}>
            {RISK_CLASSES.map((risk) => (
              <option key={risk} value={risk}>
                {RISK_LABELS[risk] ?? risk}
              </option>
            ))}
          </select>
        )}
      </Field>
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
        Dry-run selection preview: this skill will match {countText(lines(d.triggers).length, "trigger phrase")} and will not execute external actions from this wizard.
        {d.testPrompt.trim() ? " Save and test runs the test prompt in a new chat with this skill." : ""}
      </p>
    </>,
  ];

  return createPortal(
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose(false)}>
      <div className="skill-modal wizard" ref={dialogRef} role="dialog" aria-modal="true" aria-label="New skill">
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
              {saving ? "Saving..." : d.testPrompt.trim() ? "Save and test" : "Save skill"}
            </button>
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
