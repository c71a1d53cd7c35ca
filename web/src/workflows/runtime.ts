/** Long-running workflow instances kept for the life of the page, each change checked against a revision. */

export type WorkflowStatus = "running" | "waiting" | "finished" | "failed" | "cancelled";

export interface WorkflowInstance {
  id: string;
  name: string;
  ownerSessionId: string;
  status: WorkflowStatus;
  currentStep: string;
  stateJson: Record<string, unknown>;
  waitJson?: Record<string, unknown>;
  createdAt: number;
  updatedAt: number;
  revision: number;
}

export type WorkflowPatch = Partial<Pick<WorkflowInstance, "status" | "currentStep" | "stateJson" | "waitJson">>;

export class RevisionConflictError extends Error {
  readonly id: string;
  readonly expected: number;
  readonly actual: number;

  constructor(id: string, expected: number, actual: number) {
    super(`revision_conflict:${id} expected ${expected} got ${actual}`);
    this.name = "RevisionConflictError";
    this.id = id;
    this.expected = expected;
    this.actual = actual;
  }
}

export function unknownWorkflowError(id: string): Error {
  return new Error(`unknown_workflow:${id}`);
}

const ENDED: ReadonlySet<WorkflowStatus> = new Set(["finished", "failed", "cancelled"]);

export function isEndedStatus(status: string): boolean {
  return ENDED.has(status as WorkflowStatus);
}

export class WorkflowStore {
  private readonly items = new Map<string, WorkflowInstance>();

  constructor(private readonly observer?: (instance: WorkflowInstance) => void) {}

  get(id: string): WorkflowInstance | undefined {
    return this.items.get(id);
  }

  list(): WorkflowInstance[] {
    // Later insertions win ties, so two changes in one millisecond still list the newer first.
    return [...this.items.values()].reverse().sort((a, b) => b.updatedAt - a.updatedAt);
  }

  put(instance: WorkflowInstance): void {
    this.items.delete(instance.id);
    this.items.set(instance.id, instance);
    this.observer?.(instance);
  }

  remove(id: string): void {
    this.items.delete(id);
  }
}

let counter = 0;

function newWorkflowId(now: number): string {
  counter += 1;
  return `wf-${now}-${counter}`;
}

export class WorkflowRuntime {
  readonly store: WorkflowStore;

  constructor(store?: WorkflowStore) {
    this.store = store ?? new WorkflowStore();
  }

  create(name: string, ownerSessionId: string, state: Record<string, unknown> = {}): WorkflowInstance {
    const now = Date.now();
    const instance: WorkflowInstance = {
      id: newWorkflowId(now),
      name,
      ownerSessionId,
      status: "running",
      currentStep: "start",
      stateJson: state,
      createdAt: now,
      updatedAt: now,
      revision: 1,
    };
    this.store.put(instance);
    return instance;
  }

  get(id: string): WorkflowInstance | undefined {
    return this.store.get(id);
  }

  list(): WorkflowInstance[] {
    return this.store.list();
  }

  mutate(id: string, expectedRevision: number, patch: WorkflowPatch, removeWait = false): WorkflowInstance {
    const current = this.store.get(id);
    if (!current) throw unknownWorkflowError(id);
    if (current.revision !== expectedRevision) throw new RevisionConflictError(id, expectedRevision, current.revision);
    const next: WorkflowInstance = { ...current, ...patch, revision: current.revision + 1, updatedAt: Date.now() };
    if (removeWait) delete next.waitJson;
    this.store.put(next);
    return next;
  }

  updateState(id: string, expectedRevision: number, state: Record<string, unknown>, step?: string): WorkflowInstance {
    return this.mutate(id, expectedRevision, { stateJson: state, ...(step !== undefined ? { currentStep: step } : {}) });
  }

  setWaiting(id: string, expectedRevision: number, wait: Record<string, unknown>): WorkflowInstance {
    return this.mutate(id, expectedRevision, { status: "waiting", waitJson: wait });
  }

  resume(id: string, expectedRevision: number): WorkflowInstance {
    return this.mutate(id, expectedRevision, { status: "running" }, true);
  }

  finish(id: string, expectedRevision: number, step = "finished"): WorkflowInstance {
    return this.mutate(id, expectedRevision, { status: "finished", currentStep: step });
  }

  fail(id: string, expectedRevision: number, step: string): WorkflowInstance {
    return this.mutate(id, expectedRevision, { status: "failed", currentStep: step });
  }

  /** No revision check: a cancel wins over any earlier read. An instance that already ended stays as it ended. */
  cancel(id: string): WorkflowInstance {
    const current = this.store.get(id);
    if (!current) throw unknownWorkflowError(id);
    if (isEndedStatus(current.status)) throw new Error(`workflow_already_${current.status}:${id}`);
    const next: WorkflowInstance = { ...current, status: "cancelled", revision: current.revision + 1, updatedAt: Date.now() };
    this.store.put(next);
    return next;
  }
}

let shared: WorkflowRuntime | undefined;

export function getWorkflowRuntime(): WorkflowRuntime {
  shared ??= new WorkflowRuntime();
  return shared;
}
