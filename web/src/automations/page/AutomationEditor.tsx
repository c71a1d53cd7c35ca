/** The eight-step dialog that creates or edits an automation, checks its readiness and starts test and setup runs. */
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { MODEL_TIERS } from "../../agent/models";
import { DEFAULT_CONNECTION_CONTEXT } from "../../connections/accounts";
import { normalizeProviderId } from "../../connections/credentials";
import { listConnectorHubEntries } from "../../connections/hub";
import { isUsableRuntimeState } from "../../connections/registry";
import { ghostButtonStyle, primaryButtonStyle } from "../../frame/PageKit";
import { Icon } from "../../ui/Icon";
import { createAutomationLinkedChat, getLinkedChatTitle } from "../linked-chats";
import { planAutomationSteps, splitSetupSteps } from "../planner";
import { checkAutomationReadiness, type ReadinessResult } from "../readiness";
import { automationPolicyFromAutonomy, defaultVerificationChecklist, hasSetupWork, isSetupReady, normalizeSetupPlan } from "../records";
import { runAutomationNow, runAutomationSetup } from "../start";
import { createAutomation, getAutomation, getAutomationRun, updateAutomation } from "../store";
import type { AutomationSafetyPolicy, AutomationStep, AutomationTrigger, ChatMode, NormalizedSetupPlan, ReferenceItem, SetupPlan, VerificationCheck } from "../types";
import { AttachChatDialog } from "./AttachChatDialog";
import { AutomationRunView } from "./AutomationRunView";
import { ContextStep } from "./editor/ContextStep";
import { GoalStep } from "./editor/GoalStep";
import { pickedReferences, type ReferenceKind } from "./editor/references";
import { SafetyStep } from "./editor/SafetyStep";
import { SetupStep } from "./editor/SetupStep";
import { StepsStep } from "./editor/StepsStep";
import { TestStep } from "./editor/TestStep";
import { TriggerStep } from "./editor/TriggerStep";
import { VerifyStep } from "./editor/VerifyStep";
import { buildTrigger, draftAutomation, keptSetupPlan, renumbered, runOutcomeLine, savedFields, triggerForm, withReferences, type EditorContent, type TriggerForm, type WatchedRun } from "./editor-model";
import { useDialog } from "../../ui/use-dialog";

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

/** How often the editor looks at a test or setup run it started, until the run ends. */
export const WATCH_RUN_MS = 1000;

export const EDITOR_STEPS = ["Goal", "Trigger", "Context", "Setup", "Steps", "Verify", "Safety", "Test"] as const;
const LAST = EDITOR_STEPS.length - 1;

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

interface OpenRun {
  runId: string;
  name: string;
}

export function AutomationEditor({ userId, workspaceId, initial, automationId, onClose, onSaved, onOpenChat }: AutomationEditorProps) {
  const dialogRef = useDialog({ onClose: onClose });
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
  // The test or setup run started from here, followed until it ends, and whether the last one failed.
  const [watched, setWatched] = useState<WatchedRun | null>(null);
  const [lastTestFailed, setLastTestFailed] = useState(false);
  useEffect(() => {
    if (!watched) return;
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const look = async () => {
      const run = await getAutomationRun(watched.runId).catch(() => null);
      if (!alive) return;
      const outcome = runOutcomeLine(watched.kind, run);
      if (!outcome) {
        timer = setTimeout(() => void look(), WATCH_RUN_MS);
        return;
      }
      setMessage(outcome.line);
      setLastTestFailed(outcome.failed);
      setWatched(null);
      // The setup run wrote its outcome into the stored plan; the editor shows and saves that one.
      if (watched.kind === "setup" && run) {
        const stored = await getAutomation(run.automationId).catch(() => null);
        if (alive && stored?.setupPlan) setSetupPlan(normalizeSetupPlan(stored.setupPlan));
      }
    };
    void look();
    return () => {
      alive = false;
      if (timer) clearTimeout(timer);
    };
  }, [watched]);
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
      // A setup run since the editor opened has written its outcome there; unchanged setup steps keep it.
      const setup = keptSetupPlan(current?.setupPlan, fields.setupPlan);
      if (setup !== fields.setupPlan) setSetupPlan(normalizeSetupPlan(setup));
      await updateAutomation(savedId, { ...fields, setupPlan: setup, status: enabled ? "active" : "disabled", ...(metadata ? { metadata } : {}) });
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
            setLastTestFailed(false);
            setWatched({ runId: setup.automationRunId, kind: "setup" });
            return;
          }
        }
        const started = await runAutomationNow(id, { reason: "test_run" });
        setRunView({ runId: started.automationRunId, name: name || "Automation" });
        setMessage(`Test run started — created automation run ${started.automationRunId.slice(0, 16)}… and a TaskRun with evidence. Open the Tasks page to watch it.`);
        setLastTestFailed(false);
        setWatched({ runId: started.automationRunId, kind: "test" });
      } catch (error) {
        setMessage(`Test run failed: ${errorText(error)}`);
        setLastTestFailed(true);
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

  const addGlobal = (kind: ReferenceKind) => void pickedReferences(kind).then((added) => setReferences((list) => withReferences(list, added)));

  const setupSteps = (next: AutomationStep[]) =>
    setSetupPlan((p) => ({ ...p, steps: next, status: next.length === 0 && p.bindingSpecs.length === 0 ? "not_required" : p.status === "not_required" ? "pending" : p.status }));

  const openChatDialog = () => setChatDialog(true);

  return (
    <div className="modal-backdrop">
      <div className="editor" ref={dialogRef} role="dialog" aria-label={editing ? "Edit automation" : "New automation"}>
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
            <GoalStep
              userId={userId}
              workspaceId={workspaceId}
              name={name}
              setName={setName}
              description={description}
              setDescription={setDescription}
              goal={goal}
              setGoal={setGoal}
              references={references}
              setReferences={setReferences}
              addGlobal={addGlobal}
              chat={{ chatMode, setChatMode, linkedChatId, setLinkedChatId, chatTitle, creatingChat: busy === "chat", createChatNow: () => void createChatNow(), openChatDialog, onOpenChat, onClose }}
            />
          )}
          {step === 1 && <TriggerStep form={form} setFormField={setFormField} setReferences={setReferences} folderCheck={folderCheck} testFolder={() => void testFolder()} />}
          {step === 2 && <ContextStep references={references} setReferences={setReferences} addGlobal={addGlobal} readiness={readiness} />}
          {step === 3 && <SetupStep userId={userId} workspaceId={workspaceId} setupPlan={setupPlan} setupSteps={setupSteps} runSteps={steps} />}
          {step === 4 && <StepsStep userId={userId} workspaceId={workspaceId} goal={goal} steps={steps} setSteps={setSteps} planning={busy === "plan"} plan={() => void plan()} />}
          {step === 5 && <VerifyStep checklist={checklist} setChecklist={setChecklist} />}
          {step === 6 && <SafetyStep safety={safety} setSafety={setSafety} />}
          {step === 7 && (
            <TestStep
              chatMode={chatMode}
              setChatMode={setChatMode}
              linkedChatId={linkedChatId}
              chatTitle={chatTitle}
              openChatDialog={openChatDialog}
              onOpenChat={onOpenChat}
              busy={busy !== ""}
              testing={busy === "test"}
              test={() => void test()}
            />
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
            <button
              type="button"
              style={primaryButtonStyle}
              disabled={busy !== "" || lastTestFailed}
              title={lastTestFailed ? "The last test run failed: run the test again before enabling." : undefined}
              onClick={() => void enable()}
            >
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
