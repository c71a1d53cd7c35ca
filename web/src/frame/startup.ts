/** The start-up sequence after sign-in: database, background chain, onboarding check and project state. */
import { useEffect } from "react";
import { markInterruptedRuns } from "../agent/core/task-runs";
import { assignUnprojectedChats } from "../data/chats";
import { installSqlCoworkerBackend } from "../data/collections";
import { initDatabase } from "../data/database";
import { getSettings } from "../data/settings";
import { store } from "../shell/ipc";
import { setCurrentLanguage } from "../ui/language";
import { listProjects, resolveActiveProject, type Project } from "./projects";
import { AUTH_FILE, type SignedInUser } from "./session";

export const DATABASE_START_FAILED = "Nem sikerült elindítani a helyi adatbázist. Indítsd újra az alkalmazást, majd próbálkozz újra.";
export const BACKGROUND_STEP_MS = 15_000;
export const PROJECT_READ_MS = 7_000;

/** Settles as the operation does, or fails with "<label> timed out"; the operation itself runs on. */
export function withTimeout<T>(operation: Promise<T>, ms: number, label: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${label} timed out`)), ms);
    operation.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/** A background step may answer a function that stops what it started (called at sign-out). */
export type BackgroundStep = (userId: string) => Promise<unknown> | unknown;

export const BACKGROUND_STEP_NAMES = [
  "adoptLegacyLocalConnectedAccounts",
  "installSqlCoworkerBackend",
  "migrateLegacyMemoryEntries",
  "configureAutomationQueueProcessor",
  "restoreAutomationScheduler",
  "startXScheduledPostWorker",
  "restoreDailySummaryScheduler",
] as const;
export type BackgroundStepName = (typeof BACKGROUND_STEP_NAMES)[number];

/**
 * The record store, then (without holding up the steps after it, as it may read the cloud) the runs an
 * earlier start of the app left unfinished are marked interrupted, so the Tasks page says so at once.
 */
async function installRecordStore(userId: string): Promise<void> {
  await installSqlCoworkerBackend();
  void markInterruptedRuns(userId).catch((error: unknown) => console.warn("[login] marking interrupted task runs failed:", error));
}

const backgroundSteps = new Map<BackgroundStepName, BackgroundStep>([["installSqlCoworkerBackend", installRecordStore]]);

/** Subsystems add their start-up step here as they are built. */
export function registerBackgroundStep(name: BackgroundStepName, step: BackgroundStep): void {
  backgroundSteps.set(name, step);
}

let stoppers: (() => unknown)[] = [];
// Bumped at sign-out, so a chain or a deferred start of an earlier sign-in starts nothing more.
let generation = 0;
let scheduledFor = -1;

export async function runBackgroundStep(name: string, step: () => Promise<unknown> | unknown): Promise<void> {
  try {
    const result = await withTimeout(Promise.resolve().then(step), BACKGROUND_STEP_MS, `background:${name}`);
    if (typeof result === "function") stoppers.push(result as () => unknown);
  } catch (error) {
    console.error(`[login] background init "${name}" failed:`, error);
  }
}

/** Starts the seven steps one after another and returns at once. */
export function runLoginBackgroundSteps(userId: string): Promise<void> {
  const started = generation;
  const chain = (async () => {
    for (const name of BACKGROUND_STEP_NAMES) {
      if (generation !== started) return;
      const step = backgroundSteps.get(name);
      if (!step) {
        console.info(`[login] background init "${name}" skipped: not available in this build`);
        continue;
      }
      await runBackgroundStep(name, () => step(userId));
    }
  })();
  return chain;
}

/** Stops the timers and workers the background steps started, so none works on for a signed-out user. */
export function stopBackgroundWork(): void {
  generation += 1;
  const current = stoppers;
  stoppers = [];
  for (const stop of current) {
    try {
      stop();
    } catch (error) {
      console.warn("[logout] stopping background work failed:", error);
    }
  }
}

export async function isOnboardingComplete(): Promise<boolean> {
  try {
    if (localStorage.getItem("onboarding_complete") === "true") return true;
  } catch {
    // falls through to the settings file
  }
  try {
    const s = await store.load(AUTH_FILE);
    return (await s.get("onboarding_complete")) === true;
  } catch {
    return false;
  }
}

export interface ProjectState {
  activeProject: Project | null;
  activeProjectId: string | null;
  projects: Project[];
}

export async function loadProjectState(userId: string): Promise<ProjectState> {
  try {
    const active = await withTimeout(resolveActiveProject(userId), PROJECT_READ_MS, "Project bootstrap");
    try {
      await assignUnprojectedChats(active.id);
    } catch (error) {
      console.warn("Could not adopt legacy chats into the active project:", error);
    }
    const projects = await withTimeout(listProjects(userId), PROJECT_READ_MS, "Project list");
    return { activeProject: active, activeProjectId: active.id, projects };
  } catch (error) {
    console.warn("Project state unavailable; continuing without project context.", error);
    return { activeProject: null, activeProjectId: null, projects: [] };
  }
}

export interface SignInOutcome {
  projectState: ProjectState;
  onboardingComplete: boolean;
}

/**
 * The language kept in the settings row, so that the signed-in window speaks it from its first paint; local
 * storage alone may have lost it or hold another user's choice. An unreadable row keeps what local storage says.
 */
export async function followStoredLanguage(): Promise<void> {
  try {
    const language = (await getSettings())?.language;
    if (language) setCurrentLanguage(language === "en" ? "en" : "hu");
  } catch (error) {
    console.warn("[login] the stored language could not be read:", error);
  }
}

/** Fails only when the user's database cannot be opened. */
export async function completeSignIn(user: SignedInUser): Promise<SignInOutcome> {
  try {
    await initDatabase(user.id);
  } catch (error) {
    console.error("[login] critical init (local database) failed:", error);
    throw new Error(DATABASE_START_FAILED);
  }
  await followStoredLanguage();
  const { installFeatures } = await import("./features");
  installFeatures();
  let onboardingComplete = true;
  try {
    onboardingComplete = await isOnboardingComplete();
  } catch {
    onboardingComplete = true;
  }
  const projectState = await loadProjectState(user.id);
  return { projectState, onboardingComplete };
}

/**
 * Starts the background chain once the signed-in frame has painted (the next frame, then the task after it),
 * so none of its steps competes with the first drawing. A sign-out before then cancels the start.
 */
export function startBackgroundWorkAfterPaint(userId: string): void {
  const started = generation;
  if (scheduledFor === started) return;
  scheduledFor = started;
  let done = false;
  const start = () => {
    if (done) return;
    done = true;
    if (generation === started) void runLoginBackgroundSteps(userId);
  };
  const later = () => setTimeout(start, 0);
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(later);
  // A hidden window draws no frames; the chain still starts.
  setTimeout(start, 1_000);
}

/** Starts the background chain once per sign-in, after the component's first paint. */
export function useBackgroundWork(userId: string | null): void {
  useEffect(() => {
    if (userId) startBackgroundWorkAfterPaint(userId);
  }, [userId]);
}

export { initialModelTier } from "../agent/models";
