/** A skill's detail dialog: read-only for built-ins, an editor for every other skill. */
import { useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { dangerButtonStyle, ghostButtonStyle, inputStyle, primaryButtonStyle, sectionLabelStyle } from "../../frame/PageKit";
import { Icon } from "../../ui/Icon";
import { describeError } from "../../ui/plain-text";
import {
  createLibrarySkill,
  deleteLibrarySkill,
  libraryChecklistToBuilder,
  setLibrarySkillEnabled,
  stepLine,
  updateLibrarySkill,
  type LibraryOwner,
  type SkillLibraryItem,
} from "../library";
import { Badge } from "./Badge";
import { RISK_LABELS } from "./SkillWizard";
import { lines, riskColor } from "./filters";
import { handOverDryRun, handOverMention, handOverToAutomation, handOverToChat } from "./handover";
import { useDialog } from "../../ui/use-dialog";
import { shownLabel } from "../../ui/labels";

type ListKey = "categories" | "triggerPhrases" | "whenToUse" | "whenNotToUse" | "requiredConnections" | "requiredMcpServers" | "allowedTools";
const LIST_FIELDS: readonly [ListKey, string][] = [
  ["categories", "Categories"],
  ["triggerPhrases", "Trigger phrases"],
  ["whenToUse", "When to use"],
  ["whenNotToUse", "When not to use"],
  ["requiredConnections", "Required connections"],
  ["requiredMcpServers", "Required MCP servers"],
  ["allowedTools", "Allowed tools"],
];

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="skill-field">
      <span style={sectionLabelStyle}>{label}</span>
      {children}
    </div>
  );
}

function ReadList({ items }: { items: string[] }) {
  return items.length === 0 ? <span>None</span> : <ul>{items.map((t, i) => <li key={i}>{t}</li>)}</ul>;
}

const message = (error: unknown) => describeError(error).sentence;

// A shared skill is listed here but stored in the cloud: nothing local changes when it is saved or switched.
async function changed<T>(id: string, result: Promise<T | null>): Promise<T> {
  const value = await result;
  if (value === null) throw new Error(`skill_not_found:${id}`);
  return value;
}

export function SkillDetailDialog({
  item,
  owner,
  navigate,
  onClose,
}: {
  item: SkillLibraryItem;
  owner: LibraryOwner;
  navigate?: (route: "chat" | "automations") => void;
  onClose: (changed: boolean) => void;
}) {
  const dialogRef = useDialog({ onClose: () => onClose(false) });
  const editable = item.source !== "built_in";
  const [name, setName] = useState(item.name);
  const [description, setDescription] = useState(item.description);
  const [body, setBody] = useState(item.instructionBody);
  const [listText, setListText] = useState<Record<ListKey, string>>(
    () => Object.fromEntries(LIST_FIELDS.map(([k]) => [k, item[k].join("\n")])) as Record<ListKey, string>,
  );
  const [busy, setBusy] = useState<"" | "save" | "duplicate" | "toggle" | "delete">("");
  const [error, setError] = useState<string | null>(null);

  const run = async (what: typeof busy, action: () => Promise<unknown>) => {
    setBusy(what);
    setError(null);
    try {
      await action();
      onClose(true);
    } catch (failure) {
      setError(message(failure));
      setBusy("");
    }
  };

  const save = () =>
    run("save", () =>
      changed(item.id, updateLibrarySkill(item.id, {
        name,
        description,
        categories: lines(listText.categories),
        triggerPhrases: lines(listText.triggerPhrases),
        whenToUse: lines(listText.whenToUse),
        whenNotToUse: lines(listText.whenNotToUse),
        requiredConnections: lines(listText.requiredConnections),
        requiredMcpServers: lines(listText.requiredMcpServers),
        allowedTools: lines(listText.allowedTools),
        riskLevel: item.riskLevel,
        kind: item.kind,
        ...(item.target ? { target: item.target } : {}),
        ...(item.learning ? { learning: item.learning } : {}),
        instructionBody: body,
        steps: item.steps.map((s) => ({ id: s.id, title: s.title, instruction: s.instruction, preferredTools: s.preferredTools, required: s.required })),
        verificationChecklist: libraryChecklistToBuilder(item.verificationChecklist),
        examplePrompts: item.examples.map((e) => e.userPrompt),
      })),
    );

  const duplicate = () =>
    run("duplicate", () =>
      createLibrarySkill({
        userId: owner.userId,
        workspaceId: owner.workspaceId,
        name: `${item.name} copy`,
        description: item.description,
        source: owner.workspaceId ? "workspace" : "user",
        kind: item.kind,
        ...(item.target ? { target: item.target } : {}),
        instructionBody: item.instructionBody,
        categories: item.categories,
        triggerPhrases: item.triggerPhrases,
        whenToUse: item.whenToUse,
        whenNotToUse: item.whenNotToUse,
        requiredConnections: item.requiredConnections,
        requiredMcpServers: item.requiredMcpServers,
        allowedTools: item.allowedTools,
        riskLevel: item.riskLevel,
        steps: item.steps.map((s) => ({ id: s.id, title: s.title, instruction: s.instruction, preferredTools: s.preferredTools, required: s.required })),
        verificationChecklist: item.verificationChecklist.map((c) => ({ id: c.id, title: c.title, description: c.description ?? c.title, kind: "read_back", required: c.required })),
        examplePrompts: item.examples.map((e) => e.userPrompt),
      }),
    );

  const openIn = (route: "chat" | "automations") => {
    onClose(false);
    navigate?.(route);
  };

  return createPortal(
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose(false)}>
      <div className="skill-modal" ref={dialogRef} role="dialog" aria-modal="true" aria-label={item.name}>
        <div className="skill-modal-head">
          <div style={{ flex: 1, minWidth: 0 }}>
            {editable ? <input aria-label="Skill name" style={inputStyle} value={name} onChange={(e) => setName(e.target.value)} /> : <h2>{item.name}</h2>}
            <div className="skill-badges" style={{ marginTop: 8 }}>
              <Badge text={item.source === "built_in" ? "Built-in" : item.source} />
              <Badge text={`v${item.version}`} />
              <Badge text={item.kind === "app_profile" ? "App profile" : "Workflow"} />
              {item.learning?.autoLearned && <Badge text="Auto-learned" />}
              <Badge text={RISK_LABELS[item.riskLevel] ?? item.riskLevel} color={riskColor(item.riskLevel)} />
              <Badge text={item.enabled ? "Enabled" : "Disabled"} color={item.enabled ? "var(--success)" : "var(--danger)"} />
            </div>
          </div>
          <button type="button" className="skill-close" aria-label="Close" onClick={() => onClose(false)}>
            <Icon name="x" size={18} />
          </button>
        </div>
        <div className="skill-columns">
          <div>
            <Field label="Description">
              {editable ? <textarea aria-label="Description" style={inputStyle} value={description} onChange={(e) => setDescription(e.target.value)} /> : <p style={{ margin: 0 }}>{item.description}</p>}
            </Field>
            <Field label="Full instruction body">
              <textarea aria-label="Full instruction body" className="mono" style={inputStyle} value={body} readOnly={!editable} onChange={(e) => setBody(e.target.value)} />
            </Field>
            <Field label="Steps/checklist">
              <ReadList items={item.steps.map(stepLine)} />
            </Field>
            <Field label="Verification checklist">
              <ReadList items={item.verificationChecklist.map((c) => `${c.title} (${shownLabel(c.kind)})`)} />
            </Field>
            <Field label="Examples">
              <ReadList items={item.examples.map((e) => `${e.userPrompt} -> ${e.expectedBehavior}`)} />
            </Field>
          </div>
          <div>
            {LIST_FIELDS.map(([key, label]) => (
              <Field key={key} label={label}>
                {editable ? (
                  <textarea aria-label={label} style={inputStyle} value={listText[key]} onChange={(e) => setListText((t) => ({ ...t, [key]: e.target.value }))} />
                ) : item[key].length === 0 ? (
                  <span>None</span>
                ) : (
                  <div className="skill-badges">
                    {item[key].map((v) => (
                      <Badge key={v} text={v} />
                    ))}
                  </div>
                )}
              </Field>
            ))}
            {item.kind === "app_profile" && (
              <Field label="App/site target">
                <ReadList
                  items={[
                    ...(item.target?.appName ? [`App: ${item.target.appName}`] : []),
                    ...(item.target?.domain ? [`Domain: ${item.target.domain}`] : []),
                    ...(item.target?.urlPatterns ?? []).map((u) => `URL: ${u}`),
                    ...(item.target?.windowTitlePatterns ?? []).map((w) => `Window: ${w}`),
                  ]}
                />
              </Field>
            )}
            {item.learning && (
              <Field label="Learning">
                <ReadList
                  items={[
                    `Source tasks: ${item.learning.originTaskRunIds.length}`,
                    `Confidence: ${Math.round(item.learning.confidence * 100)}%`,
                    `Usage: ${item.learning.usageCount} (${item.learning.successCount} success / ${item.learning.failureCount} failed)`,
                    ...(item.learning.promotedAt ? [`Promoted: ${item.learning.promotedAt}`] : []),
                  ]}
                />
              </Field>
            )}
            <Field label="Related automations">
              <span>No related automations recorded yet.</span>
            </Field>
            <Field label="Last used">
              <span>Not used yet</span>
            </Field>
          </div>
        </div>
        {error && <div className="skill-error">{error}</div>}
        <div className="skill-footer">
          <button type="button" style={ghostButtonStyle} disabled={busy !== ""} onClick={() => void run("toggle", () => changed(item.id, setLibrarySkillEnabled(item, !item.enabled, owner)))}>
            {item.enabled ? "Disable" : "Enable"}
          </button>
          <button type="button" style={ghostButtonStyle} disabled={busy !== ""} onClick={() => void duplicate()}>
            Duplicate as custom skill
          </button>
          <button
            type="button"
            style={ghostButtonStyle}
            onClick={() => {
              handOverDryRun(item);
              openIn("chat");
            }}
          >
            Test skill
          </button>
          <button
            type="button"
            style={ghostButtonStyle}
            onClick={() => {
              handOverToChat(item);
              openIn("chat");
            }}
          >
            Use in chat
          </button>
          <button
            type="button"
            style={ghostButtonStyle}
            onClick={() => {
              const text = handOverMention(item);
              void navigator.clipboard?.writeText(text).catch(() => undefined);
            }}
          >
            Mention as @skill
          </button>
          <button
            type="button"
            style={ghostButtonStyle}
            onClick={() => {
              handOverToAutomation(item);
              openIn("automations");
            }}
          >
            Use in automation
          </button>
          {editable && (
            <>
              <button type="button" style={dangerButtonStyle} disabled={busy !== ""} onClick={() => void run("delete", () => deleteLibrarySkill(item.id))}>
                Delete
              </button>
              <button type="button" style={primaryButtonStyle} disabled={busy !== ""} onClick={() => void save()}>
                {busy === "save" ? "Saving..." : "Save changes"}
              </button>
            </>
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
