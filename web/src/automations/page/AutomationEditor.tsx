/** The eight-step dialog that creates or edits an automation, checks its readiness and starts test and setup runs. */
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { MODEL_TIERS } from "../../agent/models";
import { ReferenceChip } from "../../chat/composer/chips";
import { RichMentionInput, type RichMentionInputHandle, type RichMentionInputProps } from "../../chat/composer/RichMentionInput";
import { pickFileReferences, pickFolderReferences, promptUrlReference, toMentionReference } from "../../chat/references";
import { DEFAULT_CONNECTION_CONTEXT } from "../../connections/accounts";
import { normalizeProviderId } from "../../connections/credentials";
import { listConnectorHubEntries } from "../../connections/hub";
import { isUsableRuntimeState } from "../../connections/registry";
import { StatusPill, ghostButtonStyle, inputStyle, primaryButtonStyle } from "../../frame/PageKit";
import { Icon } from "../../ui/Icon";
import { createAutomationLinkedChat, getLinkedChatTitle } from "../linked-chats";
import { planAutomationSteps, splitSetupSteps } from "../planner";
import { checkAutomationReadiness, type ReadinessResult } from "../readiness";
import { automationPolicyFromAutonomy, defaultVerificationChecklist, hasSetupWork, isSetupReady, normalizeSetupPlan } from "../records";
import { runAutomationNow, runAutomationSetup } from "../start";
import { createAutomation, getAutomation, updateAutomation } from "../store";
import type { AutomationSafetyPolicy, AutomationStep, AutomationTrigger, ChatMode, NormalizedSetupPlan, ReferenceItem, SetupPlan, VerificationCheck } from "../types";
import { AttachChatDialog } from "./AttachChatDialog";
import { AutomationRunView } from "./AutomationRunView";
import {
  SHOWN_MAX_RUNTIME_MINUTES,
  SHOWN_MAX_TOOL_CALLS,
  VERIFY_OPTIONS,
  buildTrigger,
  draftAutomation,
  moveStep,
  newStep,
  renumbered,
  savedFields,
  toggleCheck,
  triggerForm,
  withReferences,
  type EditorContent,
  type TriggerChoice,
  type TriggerForm,
} from "./editor-model";

export interface EditorInitial {
  name?: string;
  description?: string;
  prompt?: string;
  references?: ReferenceItem[];
  chatMode?: ChatMode;
  linkedChatSessionId?: string;
  trigger?: AutomationTrigger;
  steps?: AutomationStep[];
  setupPlan?: SetupPlan;
  verification?: VerificationCheck[];
  safety?: AutomationSafetyPolicy;
}

export interface AutomationEditorProps {
  userId: string;
  workspaceId?: string | null;
  initial?: EditorInitial;
  automationId?: string;
  onClose: () => void;
  onSaved: () => void;
  onOpenChat?: (chatId: string) => void;
}

export const EDITOR_STEPS = ["Goal", "Trigger", "Context", "Setup", "Steps", "Verify", "Safety", "Test"] as const;
const LAST = EDITOR_STEPS.length - 1;

const TRIGGER_CARDS: ReadonlyArray<{ choice: TriggerChoice; title: string; text: string }> = [
  { choice: "manual", title: "Manual", text: "Run only when you click Run now." },
  { choice: "interval", title: "Every X", text: "Repeat on a fixed interval." },
  { choice: "daily", title: "Daily", text: "Once a day at a set time." },
  { choice: "weekly", title: "Weekly", text: "On a chosen weekday." },
  { choice: "monthly", title: "Monthly", text: "On a day of the month." },
  { choice: "cron", title: "Cron (advanced)", text: "A custom cron expression." },
  { choice: "folder", title: "Folder watch", text: "When matching files appear." },
  { choice: "webhook", title: "Webhook", text: "Coming later." },
];
const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function initialChatMode(initial: EditorInitial | undefined): ChatMode {
  if (initial?.chatMode) return initial.chatMode;
  return initial?.linkedChatSessionId ? "append_to_existing" : "create_new";
}

function isConnected(userId: string): (providerId: string) => boolean {
  const usable = new Set(
    listConnectorHubEntries({ ...DEFAULT_CONNECTION_CONTEXT, userId })
      .filter((e) => isUsableRuntimeState(e.runtime))
      .map((e) => normalizeProviderId(e.id)),
  );
  return (providerId) => usable.has(normalizeProviderId(providerId));
}

async function pickedReferences(kind: "file" | "folder" | "url"): Promise<ReferenceItem[]> {
  if (kind === "url") {
    const ref = promptUrlReference();
    return ref ? [toMentionReference(ref)] : [];
  }
  const refs = kind === "file" ? await pickFileReferences() : await pickFolderReferences();
  return refs.map(toMentionReference);
}

interface OpenRun {
  runId: string;
  name: string;
}

export function AutomationEditor({ userId, workspaceId, initial, automationId, onClose, onSaved, onOpenChat }: AutomationEditorProps) {
  const editing = Boolean(automationId);
  const [step, setStep] = useState(0);
  const [furthest, setFurthest] = useState(editing ? LAST : 0);
  const [name, setName] = useState(initial?.name ?? "");
  const [description, setDescription] = useState(initial?.description ?? "");
  const [goal, setGoal] = useState(initial?.prompt ?? "");
  const [references, setReferences] = useState<ReferenceItem[]>(initial?.references ?? []);
  const [chatMode, setChatMode] = useState<ChatMode>(initialChatMode(initial));
  const [linkedChatId, setLinkedChatId] = useState<string | undefined>(initial?.linkedChatSessionId);
  const [chatTitle, setChatTitle] = useState<string | null | undefined>(undefined);
  const [form, setForm] = useState<TriggerForm>(() => triggerForm(initial?.trigger));
  const [steps, setSteps] = useState<AutomationStep[]>(initial?.steps ?? []);
  const [setupPlan, setSetupPlan] = useState<NormalizedSetupPlan>(() => normalizeSetupPlan(initial?.setupPlan));
  const [checklist, setChecklist] = useState<VerificationCheck[]>(initial?.verification ?? defaultVerificationChecklist());
  const [safety, setSafety] = useState<AutomationSafetyPolicy>(initial?.safety ?? automationPolicyFromAutonomy("semi"));
  const [savedId, setSavedId] = useState<string | undefined>(automationId);
  const [readiness, setReadiness] = useState<ReadinessResult | null>(null);
  const [folderCheck, setFolderCheck] = useState("");
  const [busy, setBusy] = useState<"" | "save" | "plan" | "test" | "enable" | "chat">("");
  const [message, setMessage] = useState("");
  const [chatDialog, setChatDialog] = useState(false);
  const [runView, setRunView] = useState<OpenRun | null>(null);
  const readinessRun = useRef(0);

  useEffect(() => {
    let alive = true;
    setChatTitle(undefined);
    if (linkedChatId) void getLinkedChatTitle(linkedChatId).then((title) => alive && setChatTitle(title));
    return () => {
      alive = false;
    };
  }, [linkedChatId]);

  const trigger = useMemo(() => buildTrigger(form), [form]);
  const content = (): EditorContent => ({
    userId,
    ...(workspaceId ? { workspaceId } : {}),
    ...(savedId ? { savedId } : {}),
    name,
    description,
    goal,
    references,
    chatMode,
    ...(linkedChatId ? { linkedChatId } : {}),
    trigger,
    steps,
    setupPlan,
    checklist,
    safety,
  });

  const checkReadiness = useCallback(async (): Promise<ReadinessResult> => {
    const mine = ++readinessRun.current;
    const result = await checkAutomationReadiness(draftAutomation(content()), { userId, ...(workspaceId ? { workspaceId } : {}) });
    if (mine === readinessRun.current) setReadiness(result);
    return result;
    // content() reads the state this callback closes over.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [userId, workspaceId, savedId, name, description, goal, references, chatMode, linkedChatId, trigger, steps, setupPlan, checklist, safety]);

  useEffect(() => {
    if (step === 2) void checkReadiness().catch(() => undefined);
    // The check reruns when the context it reads changes, while the Context step is shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [step, references, steps, form.choice, form.folderPath, form.pattern, form.event, form.includeSubfolders]);

  const save = async (enabled: boolean): Promise<string> => {
    const fields = savedFields(content(), enabled);
    if (savedId) {
      const current = await getAutomation(savedId);
      const metadata = current?.metadata?.isBuiltIn ? { ...current.metadata, userCustomized: true } : current?.metadata;
      await updateAutomation(savedId, { ...fields, status: enabled ? "active" : "disabled", ...(metadata ? { metadata } : {}) });
      return savedId;
    }
    const created = await createAutomation({ userId, ...(workspaceId ? { workspaceId } : {}), ...fields });
    setSavedId(created.id);
    if (!linkedChatId && created.linkedChatSessionId) setLinkedChatId(created.linkedChatSessionId);
    return created.id;
  };

  const runBusy = async (kind: typeof busy, work: () => Promise<void>) => {
    setBusy(kind);
    try {
      await work();
    } finally {
      setBusy("");
    }
  };

  const goTo = (index: number) => {
    setStep(index);
    setFurthest((f) => Math.max(f, index));
  };

  const canPick = (index: number) => editing || index <= furthest;
  const firstStepDone = name.trim() !== "" && goal.trim() !== "";

  const plan = () =>
    runBusy("plan", async () => {
      const result = await planAutomationSteps({ prompt: goal, referencedContext: references }, MODEL_TIERS.find((t) => t.id === "core")!.openrouter_id, userId, isConnected(userId));
      const split = splitSetupSteps(result.steps);
      if (split.setup.length > 0) {
        setSetupPlan((p) => ({ ...p, steps: renumbered(split.setup), status: p.status === "not_required" ? "pending" : p.status, verificationChecklist: p.verificationChecklist.length > 0 ? p.verificationChecklist : checklist }));
      }
      setSteps(renumbered(split.run));
    });

  const test = () =>
    runBusy("test", async () => {
      setMessage("");
      try {
        const id = await save(false);
        if (hasSetupWork(setupPlan) && !isSetupReady(setupPlan)) {
          const setup = await runAutomationSetup(id, { reason: "test_setup" });
          if (setup.automationRunId) {
            setRunView({ runId: setup.automationRunId, name: `${name || "Automation"} setup` });
            setMessage("Setup run started. After it completes, run the recurring test.");
            return;
          }
        }
        const started = await runAutomationNow(id, { reason: "test_run" });
        setRunView({ runId: started.automationRunId, name: name || "Automation" });
        setMessage(`Test run started — created automation run ${started.automationRunId.slice(0, 16)}… and a TaskRun with evidence. Open the Tasks page to watch it.`);
      } catch (error) {
        setMessage(`Test run failed: ${errorText(error)}`);
      }
    });

  const enable = () =>
    runBusy("enable", async () => {
      setMessage("");
      if (chatMode === "append_to_existing" && !linkedChatId) {
        setStep(0);
        setMessage("Choose a chat to attach, or switch the chat connection to Create new / None.");
        return;
      }
      const result = await checkReadiness();
      if (result.blockers.length > 0) {
        goTo(2);
        setMessage("Fix the dependency blockers before enabling this automation.");
        return;
      }
      if (hasSetupWork(setupPlan) && !isSetupReady(setupPlan)) {
        const id = await save(false);
        const setup = await runAutomationSetup(id, { reason: "enable_setup" });
        if (setup.automationRunId) setRunView({ runId: setup.automationRunId, name: `${name || "Automation"} setup` });
        setStep(LAST);
        setMessage("Setup must finish successfully before enabling this automation.");
        return;
      }
      await save(true);
      onSaved();
      onClose();
    });

  const saveDraft = () =>
    runBusy("save", async () => {
      await save(false);
      onSaved();
      onClose();
    });

  const createChatNow = () =>
    runBusy("chat", async () => {
      const chat = await createAutomationLinkedChat({ automationName: name, projectId: workspaceId ?? null });
      if (chat) {
        setLinkedChatId(chat.sessionId);
        setChatTitle(chat.title);
      }
    });

  const setFormField = <K extends keyof TriggerForm>(key: K, value: TriggerForm[K]) => setForm((f) => ({ ...f, [key]: value }));

  const testFolder = async () => {
    setFolderCheck("Checking folder...");
    try {
      const result = await checkReadiness();
      const issue = [...result.blockers, ...result.warnings].find((i) => i.kind === "trigger" || (form.folderPath && i.message.includes(form.folderPath.trim())));
      setFolderCheck(issue ? issue.message : "Folder is accessible.");
    } catch (error) {
      setFolderCheck(errorText(error));
    }
  };

  const refButtons = (onPick: (kind: "file" | "folder" | "url") => void, small = false) => (
    <div className={`editor-ref-buttons${small ? " editor-ref-buttons--small" : ""}`}>
      {(["file", "folder", "url"] as const).map((kind) => (
        <button key={kind} type="button" style={ghostButtonStyle} onClick={() => onPick(kind)}>
          {kind === "file" ? "File" : kind === "folder" ? "Folder" : "URL"}
        </button>
      ))}
    </div>
  );

  const chips = (list: readonly ReferenceItem[], onRemove?: (ref: ReferenceItem) => void) =>
    list.length > 0 && (
      <div className="editor-chips">
        {list.map((ref) => (
          <ReferenceChip key={`${ref.kind}:${ref.refId}`} reference={ref} {...(onRemove ? { onRemove: () => onRemove(ref) } : {})} />
        ))}
      </div>
    );

  const addGlobal = (kind: "file" | "folder" | "url") => void pickedReferences(kind).then((added) => setReferences((list) => withReferences(list, added)));

  const stepEditor = (list: AutomationStep[], setList: (next: AutomationStep[]) => void, setup: boolean) =>
    list.map((s, i) => (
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
        {!setup && refButtons((kind) => void pickedReferences(kind).then((added) => setList(list.map((x) => (x.id === s.id ? { ...x, referencedContext: withReferences(x.referencedContext, added) } : x)))), true)}
        <div className="editor-step__foot">
          <label className="editor-check">
            <input type="checkbox" checked={s.required} onChange={(e) => setList(list.map((x) => (x.id === s.id ? { ...x, required: e.target.checked } : x)))} />
            required
          </label>
          {s.verificationHint && <StatusPill text={`verify: ${s.verificationHint}`} color="var(--accent)" />}
        </div>
        {!setup && chips(s.referencedContext, (ref) => setList(list.map((x) => (x.id === s.id ? { ...x, referencedContext: x.referencedContext.filter((r) => r !== ref) } : x))))}
      </div>
    ));

  const setupSteps = (next: AutomationStep[]) =>
    setSetupPlan((p) => ({ ...p, steps: next, status: next.length === 0 && p.bindingSpecs.length === 0 ? "not_required" : p.status === "not_required" ? "pending" : p.status }));

  const linkedLine = linkedChatId && chatMode !== "none";

  return (
    <div className="modal-backdrop">
      <div className="editor" role="dialog" aria-label={editing ? "Edit automation" : "New automation"}>
        <header className="editor__head">
          <div>
            <h2>{editing ? "Edit automation" : "New automation"}</h2>
            <p>{name || "Configure a reusable workflow"}</p>
          </div>
          <button type="button" className="editor-icon-button" aria-label="Close" onClick={onClose}>
            <Icon name="x" size={16} />
          </button>
        </header>
        <nav className="editor__steps" aria-label="Steps">
          {EDITOR_STEPS.map((label, i) => (
            <button key={label} type="button" className={`editor__step${i === step ? " on" : ""}`} disabled={!canPick(i)} onClick={() => setStep(i)} aria-current={i === step ? "step" : undefined}>
              <span className={`editor__circle${i === 0 && !firstStepDone ? " editor__circle--warn" : ""}`}>{i === 0 && !firstStepDone ? "!" : i < step ? "✓" : i + 1}</span>
              <span className="editor__step-label">{label}</span>
            </button>
          ))}
        </nav>
        <div className="editor__body">
          {step === 0 && (
            <div className="editor-section">
              <label className="editor-field">
                <span>Automation name</span>
                <input style={inputStyle} value={name} placeholder="Daily executive brief" onChange={(e) => setName(e.target.value)} />
              </label>
              <label className="editor-field">
                <span>Description</span>
                <input style={inputStyle} value={description} placeholder="What this automation is for..." onChange={(e) => setDescription(e.target.value)} />
              </label>
              <div className="editor-field">
                <span>What should Varnok do?</span>
                {refButtons(addGlobal)}
                {chips(references, (ref) => setReferences((list) => list.filter((r) => r !== ref)))}
                <SeededMentionInput
                  value={goal}
                  references={[]}
                  userId={userId}
                  workspaceId={workspaceId ?? null}
                  minHeight={120}
                  placeholder="Every morning, summarise my unread @Gmail and today's @Google Calendar events into a short brief."
                  onChange={(text, refs) => {
                    setGoal(text);
                    if (refs.length > 0) setReferences((list) => withReferences(list, refs));
                  }}
                />
              </div>
              <div className="editor-field">
                <span>Chat connection</span>
                <div className="editor-choices">
                  {(
                    [
                      ["create_new", "Create a dedicated chat", `A "${name.trim() || "new automation"}" chat is created, and every run writes here.`],
                      ["append_to_existing", "Attach to an existing chat", "Pick a chat where this automation's runs will appear."],
                      ["none", "Don't write to chat", "Runs only show in the Automations / run monitor."],
                    ] as const
                  ).map(([mode, title, text]) => (
                    <button
                      key={mode}
                      type="button"
                      className={`editor-choice${chatMode === mode ? " on" : ""}`}
                      aria-pressed={chatMode === mode}
                      onClick={() => {
                        setChatMode(mode);
                        if (mode === "none") setLinkedChatId(undefined);
                        if (mode === "append_to_existing" && !linkedChatId) setChatDialog(true);
                      }}
                    >
                      <strong>{title}</strong>
                      <span>{text}</span>
                    </button>
                  ))}
                </div>
                {linkedLine ? (
                  <div className="editor-chat-line">
                    <span>Linked chat: {chatTitle ?? "…"}</span>
                    {onOpenChat && (
                      <button
                        type="button"
                        style={ghostButtonStyle}
                        onClick={() => {
                          onOpenChat(linkedChatId!);
                          onClose();
                        }}
                      >
                        Open chat
                      </button>
                    )}
                    <button type="button" style={ghostButtonStyle} onClick={() => setChatDialog(true)}>
                      Change
                    </button>
                    <button
                      type="button"
                      style={ghostButtonStyle}
                      onClick={() => {
                        setChatMode("none");
                        setLinkedChatId(undefined);
                      }}
                    >
                      Detach
                    </button>
                  </div>
                ) : chatMode === "append_to_existing" ? (
                  <button type="button" style={ghostButtonStyle} onClick={() => setChatDialog(true)}>
                    Attach existing chat
                  </button>
                ) : chatMode === "create_new" ? (
                  <div className="editor-chat-line">
                    <span>A dedicated chat will be created when you save.</span>
                    <button type="button" style={ghostButtonStyle} disabled={busy === "chat"} onClick={() => void createChatNow()}>
                      {busy === "chat" ? "Creating…" : "Create now"}
                    </button>
                  </div>
                ) : (
                  <p className="editor-warning">Runs will not appear in chat.</p>
                )}
              </div>
            </div>
          )}
          {step === 1 && (
            <div className="editor-section">
              <div className="editor-cards">
                {TRIGGER_CARDS.map((card) => (
                  <button
                    key={card.choice}
                    type="button"
                    className={`editor-choice${form.choice === card.choice ? " on" : ""}`}
                    aria-pressed={form.choice === card.choice}
                    disabled={card.choice === "webhook"}
                    onClick={() => setFormField("choice", card.choice)}
                  >
                    <strong>{card.title}</strong>
                    <span>{card.text}</span>
                  </button>
                ))}
              </div>
              {form.choice === "interval" && (
                <div className="editor-row">
                  <span>Every</span>
                  <input style={inputStyle} type="number" min={1} aria-label="Interval" value={form.intervalAmount} onChange={(e) => setFormField("intervalAmount", Math.max(1, Number(e.target.value) || 1))} />
                  <select aria-label="Unit" value={form.intervalUnit} onChange={(e) => setFormField("intervalUnit", e.target.value as TriggerForm["intervalUnit"])}>
                    <option value="minutes">minutes</option>
                    <option value="hours">hours</option>
                    <option value="days">days</option>
                  </select>
                </div>
              )}
              {(form.choice === "daily" || form.choice === "weekly" || form.choice === "monthly") && (
                <div className="editor-row">
                  {form.choice === "weekly" && (
                    <select aria-label="Weekday" value={form.weekday} onChange={(e) => setFormField("weekday", Number(e.target.value))}>
                      {WEEKDAYS.map((day, i) => (
                        <option key={day} value={i}>
                          {day}
                        </option>
                      ))}
                    </select>
                  )}
                  {form.choice === "monthly" && (
                    <select aria-label="Day" value={form.dayOfMonth} onChange={(e) => setFormField("dayOfMonth", Number(e.target.value))}>
                      {Array.from({ length: 28 }, (_, i) => (
                        <option key={i + 1} value={i + 1}>
                          Day {i + 1}
                        </option>
                      ))}
                    </select>
                  )}
                  <span>at</span>
                  <input style={inputStyle} type="time" aria-label="Time" value={form.time} onChange={(e) => setFormField("time", e.target.value)} />
                </div>
              )}
              {form.choice === "cron" && (
                <>
                  <input style={inputStyle} aria-label="Cron" value={form.cron} placeholder="0 9 * * *" onChange={(e) => setFormField("cron", e.target.value)} />
                  <p className="editor-warning">Advanced mode — minute hour day month weekday.</p>
                </>
              )}
              {form.choice === "folder" && (
                <div className="editor-section">
                  <p>Varnok will watch this folder and run the automation when a matching file appears.</p>
                  <div className="editor-row">
                    <input style={inputStyle} aria-label="Folder" value={form.folderPath} placeholder="D:\Invoices" onChange={(e) => setFormField("folderPath", e.target.value)} />
                    <button
                      type="button"
                      style={ghostButtonStyle}
                      onClick={() =>
                        void pickFolderReferences().then((refs) => {
                          const first = refs[0];
                          if (!first?.path) return;
                          setFormField("folderPath", first.path);
                          setReferences((list) => withReferences(list, [toMentionReference(first)]));
                        })
                      }
                    >
                      Choose
                    </button>
                  </div>
                  <div className="editor-row">
                    <input style={inputStyle} aria-label="Pattern" value={form.pattern} placeholder="*.pdf" onChange={(e) => setFormField("pattern", e.target.value)} />
                    <select aria-label="Event" value={form.event} onChange={(e) => setFormField("event", e.target.value as TriggerForm["event"])}>
                      <option value="file_created">File created</option>
                      <option value="file_modified">File modified</option>
                      <option value="file_created_or_modified">Created or modified</option>
                    </select>
                    <label className="editor-check">
                      <input type="checkbox" checked={form.includeSubfolders} onChange={(e) => setFormField("includeSubfolders", e.target.checked)} />
                      Subfolders
                    </label>
                  </div>
                  <div className="editor-row">
                    <label className="editor-field">
                      <span>Debounce (ms)</span>
                      <input style={inputStyle} type="number" min={0} step={100} value={form.debounceMs} onChange={(e) => setFormField("debounceMs", e.target.value)} />
                    </label>
                    <label className="editor-field">
                      <span>Stable for (ms)</span>
                      <input style={inputStyle} type="number" min={0} step={100} value={form.stableForMs} onChange={(e) => setFormField("stableForMs", e.target.value)} />
                    </label>
                  </div>
                  <div className="editor-row">
                    <button type="button" style={ghostButtonStyle} onClick={() => void testFolder()}>
                      Test folder access
                    </button>
                    {folderCheck && <span className={folderCheck === "Folder is accessible." ? "editor-success" : "editor-warning"}>{folderCheck}</span>}
                  </div>
                </div>
              )}
              {form.choice === "manual" && <p>This automation runs only when you click Run now.</p>}
              {form.choice === "webhook" && <p>Webhook triggers are coming later.</p>}
            </div>
          )}
          {step === 2 && (
            <div className="editor-section">
              <p>Everything this automation can use. Add more by typing @ in the goal or attach local inputs here.</p>
              {refButtons(addGlobal)}
              {references.length === 0 ? <p className="editor-muted">No references yet.</p> : chips(references, (ref) => setReferences((list) => list.filter((r) => r !== ref)))}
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
          )}
          {step === 3 && (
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
              {setupPlan.steps.length === 0 ? <p className="editor-muted">No one-time setup required.</p> : stepEditor(setupPlan.steps, setupSteps, true)}
            </div>
          )}
          {step === 4 && (
            <div className="editor-section">
              <div className="editor-row">
                <button type="button" style={primaryButtonStyle} disabled={busy === "plan" || !goal.trim()} onClick={() => void plan()}>
                  {busy === "plan" ? "Planning…" : "✨ Let AI break this into steps"}
                </button>
                <button type="button" style={ghostButtonStyle} onClick={() => setSteps([...steps, newStep("step", steps.length)])}>
                  Add step manually
                </button>
              </div>
              {steps.length === 0 ? (
                <p className="editor-muted">No steps yet. Generate them with AI or add manually. Steps guide the agent at run time; they are not executed here.</p>
              ) : (
                stepEditor(steps, setSteps, false)
              )}
            </div>
          )}
          {step === 5 && (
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
          )}
          {step === 6 && (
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
          )}
          {step === 7 && (
            <div className="editor-section">
              <p>Run once now to verify it works, then enable it.</p>
              <div className="editor-card">
                {linkedLine ? (
                  <div className="editor-chat-line">
                    <span>Test run output will appear in: {chatTitle ?? "linked chat"}</span>
                    {onOpenChat && (
                      <button type="button" style={ghostButtonStyle} onClick={() => onOpenChat(linkedChatId!)}>
                        Open chat
                      </button>
                    )}
                    <button type="button" style={ghostButtonStyle} onClick={() => setChatDialog(true)}>
                      Change
                    </button>
                  </div>
                ) : chatMode === "create_new" ? (
                  <span>A dedicated chat will be created on the first run.</span>
                ) : (
                  <div className="editor-chat-line">
                    <span>This test run will only appear in the run monitor.</span>
                    <button
                      type="button"
                      style={ghostButtonStyle}
                      onClick={() => {
                        setChatMode("append_to_existing");
                        setChatDialog(true);
                      }}
                    >
                      Attach a chat
                    </button>
                  </div>
                )}
              </div>
              <button type="button" style={primaryButtonStyle} disabled={busy !== ""} onClick={() => void test()}>
                {busy === "test" ? "Starting…" : "Run once now"}
              </button>
            </div>
          )}
          {message && <p className="editor-message" role="status">{message}</p>}
        </div>
        <footer className="editor__foot">
          <button type="button" style={ghostButtonStyle} disabled={step === 0} onClick={() => setStep((s) => Math.max(0, s - 1))}>
            Back
          </button>
          <button type="button" style={ghostButtonStyle} disabled={busy !== "" || !name.trim()} onClick={() => void saveDraft()}>
            Save as draft
          </button>
          {step < LAST ? (
            <button type="button" style={primaryButtonStyle} disabled={step === 0 && !firstStepDone} onClick={() => goTo(step + 1)}>
              Next
            </button>
          ) : (
            <button type="button" style={primaryButtonStyle} disabled={busy !== ""} onClick={() => void enable()}>
              Enable automation
            </button>
          )}
        </footer>
      </div>
      {chatDialog && (
        <AttachChatDialog
          projectId={workspaceId}
          onCancel={() => setChatDialog(false)}
          onChoose={(chat) => {
            setChatDialog(false);
            setChatMode("append_to_existing");
            setLinkedChatId(chat.id);
            setChatTitle(chat.title);
          }}
        />
      )}
      {runView && <AutomationRunView automationRunId={runView.runId} automationName={runView.name} onClose={() => setRunView(null)} onOpenChat={onOpenChat} />}
    </div>
  );
}

/** A mention input that starts with the text it is given (a template's goal, a planned step's instruction). */
function SeededMentionInput(props: Omit<RichMentionInputProps, "ref">) {
  const input = useRef<RichMentionInputHandle>(null);
  const seed = useRef(props.value);
  useEffect(() => {
    if (seed.current) input.current?.setText(seed.current);
  }, []);
  return <RichMentionInput {...props} ref={input} />;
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
