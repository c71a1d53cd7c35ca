/**
 * Who runs a queue item or a task: this installation (a machine id kept in the application's data folder, so
 * it outlives the web view's storage and a restart) and this start of the program (a process id of its own).
 */
import { store } from "../shell/ipc";

export interface RunnerIdentity {
  machineId: string;
  processId: string;
}

export const MACHINE_FILE = "machine.json";
const MACHINE_KEY = "machineId";

function randomId(prefix: string): string {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return `${prefix}-${[...bytes].map((b) => b.toString(16).padStart(2, "0")).join("")}`;
}

const processId = randomId("process");
let identity: Promise<RunnerIdentity> | null = null;
let known: RunnerIdentity | null = null;

async function loadMachineId(): Promise<string> {
  try {
    const file = await store.load(MACHINE_FILE);
    const stored = await file.get<string>(MACHINE_KEY);
    if (typeof stored === "string" && stored !== "") return stored;
    const fresh = randomId("machine");
    await file.set(MACHINE_KEY, fresh);
    await file.save();
    return fresh;
  } catch {
    // Without the shell (tests, a page outside the app) this start is a machine of its own.
    return randomId("machine");
  }
}

export function runnerIdentity(): Promise<RunnerIdentity> {
  if (!identity) {
    const loading = loadMachineId().then((machineId) => ({ machineId, processId }));
    identity = loading;
    void loading.then((me) => {
      if (identity === loading) known = me;
    });
  }
  return identity;
}

/** The identity once `runnerIdentity` has loaded it, for callers that must not wait for the shell. */
export function knownRunnerIdentity(): RunnerIdentity | null {
  return known;
}

/** Tests: act as another machine or another start of the program. */
export function setRunnerIdentity(next: RunnerIdentity | null): void {
  identity = next ? Promise.resolve(next) : null;
  known = next;
}
