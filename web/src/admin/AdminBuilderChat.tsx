/** The administrator's floating builder chat: workflow text in, an automation draft and skill drafts out. */
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { BUILDER_SLOT_ID } from "../frame/NavRail";
import { approveSharedSkill, publishSharedSkill } from "../skills/shared";
import { Icon } from "../ui/Icon";
import { ADMIN_REQUIRED, draftCreatedMessage, setupEndedMessage, type AutomationDraftResult, type DraftAutomationInput, type ReadinessReport } from "./drafting";
import type { SkillDraft } from "./skill-generator";
import "./admin.css";

export const ADMIN_REQUIRED_MESSAGE = "Admin permission is required for this action.";
export const BUILDER_GREETING = "Paste the workflow instructions and I will create a full automation draft.";

interface BuilderMessage {
  id: string;
  role: "user" | "assistant";
  text: string;
  report?: ReadinessReport;
  drafts?: SkillDraft[];
}

export interface AdminBuilderChatProps {
  userId: string;
  projectId?: string | null;
  isAdmin: boolean;
  onCreated?: (automationId: string) => void;
  onOpenAutomations?: () => void;
  /** The drafting call (draftAutomationInApp in the application). */
  draft: (input: DraftAutomationInput) => Promise<AutomationDraftResult>;
  /** Resolves once a started run has ended (waitForAutomationRun in the application). */
  followRun?: (runId: string) => Promise<{ status: string; error?: string } | null>;
}

const messageId = (suffix: string) => `m-${Date.now()}${suffix}`;
const errorMessage = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function AdminBuilderChat({ userId, projectId, isAdmin, onCreated, onOpenAutomations, draft, followRun }: AdminBuilderChatProps) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const [building, setBuilding] = useState(false);
  const [messages, setMessages] = useState<BuilderMessage[]>([{ id: "m-greeting", role: "assistant", text: BUILDER_GREETING }]);
  const [slot, setSlot] = useState<HTMLElement | null>(null);
  useEffect(() => setSlot(document.getElementById(BUILDER_SLOT_ID)), []);

  if (!isAdmin) return null;

  const add = (message: BuilderMessage) => setMessages((list) => [...list, message]);

  const create = async () => {
    const trimmed = text.trim();
    if (trimmed === "" || building) return;
    add({ id: messageId("-u"), role: "user", text: trimmed });
    setText("");
    setBuilding(true);
    try {
      const result = await draft({ userId, projectId: projectId ?? null, isAdmin, text: trimmed });
      add({ id: messageId("-a"), role: "assistant", text: draftCreatedMessage(result), report: result.dependencyReport, drafts: result.skillDrafts });
      onCreated?.(result.automation.id);
      if (result.setupRunId && followRun) {
        const name = result.automation.name;
        void followRun(result.setupRunId)
          .catch(() => null)
          .then((run) => add({ id: messageId("-setup"), role: "assistant", text: setupEndedMessage(name, run) }));
      }
    } catch (error) {
      const message = errorMessage(error);
      add({ id: messageId("-e"), role: "assistant", text: message === ADMIN_REQUIRED ? ADMIN_REQUIRED_MESSAGE : message });
    } finally {
      setBuilding(false);
    }
  };

  if (!open) {
    // In the navigation rail when there is one; floating only where no rail is drawn.
    const button = (
      <button type="button" className={slot ? "admin-builder-fab admin-builder-fab--rail" : "admin-builder-fab"} title="Admin Assistant" aria-label="Admin Assistant" onClick={() => setOpen(true)}>
        <Icon name="sparkle" size={slot ? 16 : 20} />
      </button>
    );
    return slot ? createPortal(button, slot) : button;
  }

  return (
    <aside className="admin-builder-panel" aria-label="Admin Assistant">
      <header className="admin-builder-header">
        <Icon name="shield" size={16} />
        <span className="admin-builder-title">Admin Assistant</span>
        <button type="button" className="admin-builder-close" title="Close" aria-label="Close" onClick={() => setOpen(false)}>
          <Icon name="x" size={15} />
        </button>
      </header>
      <div className="admin-builder-messages">
        {messages.map((m) => (
          <div key={m.id} className={`admin-builder-message admin-builder-message--${m.role}`}>
            <div className="admin-builder-bubble">{m.text}</div>
            {m.report && <ReportLines report={m.report} />}
            {m.drafts?.map((d) => (
              <SkillDraftCard key={d.skill.id} draft={d} userId={userId} projectId={projectId ?? null} onMessage={add} />
            ))}
          </div>
        ))}
      </div>
      <footer className="admin-builder-footer">
        <textarea
          className="admin-builder-input"
          placeholder="Paste the full workflow instructions..."
          value={text}
          disabled={building}
          onChange={(e) => setText(e.target.value)}
        />
        <div className="admin-builder-actions">
          <button type="button" className="admin-builder-button" onClick={() => onOpenAutomations?.()}>
            <Icon name="zap" size={14} />
            Automations
          </button>
          <button type="button" className="admin-builder-button admin-builder-button--primary" disabled={building || text.trim() === ""} onClick={() => void create()}>
            <Icon name={building ? "circle" : "send"} size={14} />
            {building ? "Building..." : "Create draft"}
          </button>
        </div>
      </footer>
    </aside>
  );
}

function ReportLines({ report }: { report: ReadinessReport }) {
  return (
    <ul className="admin-builder-report">
      {report.blockers.slice(0, 3).map((b, i) => (
        <li key={`b${i}`} className="admin-builder-blocker">
          {b.message}
        </li>
      ))}
      {report.warnings.slice(0, 3).map((w, i) => (
        <li key={`w${i}`} className="admin-builder-warning">
          {w.message}
        </li>
      ))}
    </ul>
  );
}

function SkillDraftCard({ draft, userId, projectId, onMessage }: { draft: SkillDraft; userId: string; projectId: string | null; onMessage: (m: BuilderMessage) => void }) {
  const [, redraw] = useState(0);
  const skill = draft.skill;
  const edit = (patch: Partial<typeof skill>) => {
    Object.assign(skill, patch);
    redraw((n) => n + 1);
  };
  const note = (text: string) => {
    draft.warnings.push(text);
    redraw((n) => n + 1);
  };
  const workspaceId = projectId ?? skill.workspaceId;
  const origin = { source: "admin_authored", userId, workspaceId, originAutomationId: skill.originAutomationId };

  const saveToWorkspace = async () => {
    try {
      await publishSharedSkill({ ...origin, skill: { ...skill, status: "approved", enabled: true, source: "admin_authored" }, status: "approved" });
      onMessage({ id: messageId("-skill"), role: "assistant", text: `Workspace skill saved: ${skill.name}` });
      note("Saved workspace skill");
    } catch (error) {
      onMessage({ id: messageId("-skill-e"), role: "assistant", text: `Skill save failed: ${errorMessage(error)}` });
    }
  };

  const approveShared = async () => {
    try {
      const pending = await publishSharedSkill({ ...origin, skill: { ...skill, status: "pending_review", enabled: false, source: "admin_authored" }, status: "pending_review" });
      const approved = await approveSharedSkill(pending.id, { makeGlobal: true });
      if (!approved) throw new Error("the back end did not approve the skill");
      onMessage({ id: messageId("-skill"), role: "assistant", text: `Approved shared skill: ${skill.name}` });
      note("Approved shared skill");
    } catch (error) {
      onMessage({ id: messageId("-skill-e"), role: "assistant", text: `Shared approval failed: ${errorMessage(error)}` });
    }
  };

  const issues = [...draft.dryRun.errors, ...draft.warnings].slice(0, 4).join(" ");
  return (
    <div className="admin-skill-card">
      <div className="admin-skill-card-head">
        <Icon name="sparkle" size={13} />
        <span>Skill draft</span>
        <span className="admin-skill-scope">{draft.proposedScope}</span>
        <span className={draft.dryRun.ok ? "admin-skill-ok" : "admin-skill-issue"}>{draft.dryRun.ok ? "dry-run ok" : "dry-run issue"}</span>
      </div>
      <input className="admin-skill-name" aria-label="Skill name" value={skill.name} onChange={(e) => edit({ name: e.target.value })} />
      <textarea className="admin-skill-description" aria-label="Skill description" value={skill.description} onChange={(e) => edit({ description: e.target.value })} />
      <div className="admin-skill-meta">
        Tools: {skill.allowedTools.length > 0 ? skill.allowedTools.join(", ") : "none"} · Risk: {skill.riskLevel}
      </div>
      {issues !== "" && <div className={draft.dryRun.errors.length > 0 ? "admin-skill-issue" : "admin-skill-warn"}>{issues}</div>}
      <div className="admin-builder-actions">
        <button type="button" className="admin-builder-button" onClick={() => void saveToWorkspace()}>
          Save as workspace skill
        </button>
        <button type="button" className="admin-builder-button" onClick={() => void approveShared()}>
          Approve to shared library
        </button>
      </div>
    </div>
  );
}
