/** The short plan before the first turn, and the guard that keeps Google tasks on the Google connection. */
import type { ActionRequest } from "../core/protocol";
import type { ConnectionRegistry } from "../core/types";
import { UTILITY_MODEL } from "../models";
import { completeOnce, EMPTY_CONTENT_MESSAGE } from "../transport";
import { GMAIL_HOST, GOOGLE_DOCS_HOST, GOOGLE_DRIVE_HOST, GOOGLE_NEW_DOC_HOST, GOOGLE_NEW_SHEET_HOST, type ActiveTaskState } from "./task-state";

export const PLAN_SYSTEM_PROMPT = "Te a Varnok agent tervezője vagy. Magyarul, tömören, felsorolással válaszolj. Soha ne másold szó szerint a feladat szövegét — értelmezd.";
export const PLAN_PASS_WARNING = "Plan pass failed, falling back to deterministic preamble:";

const EFFORT_INSTRUCTIONS: Record<string, string> = {
  high: "Adj részletes tervet: feladatértelmezés, lépések sorrendben, szükséges eszközök/skillek, kockázatok és elhárításuk, alternatív útvonal, kész-kritérium.",
  medium: "Adj tömör tervet: feladatértelmezés, fő lépések, szükséges eszközök/skillek, fő kockázat, kész-kritérium.",
};
const SHORT_PLAN = "Adj rövid tervet: feladatértelmezés egy mondatban, 3-5 lépés, kész-kritérium.";

export function planUserMessage(task: string, state: Pick<ActiveTaskState, "targetSurface" | "expectedOutcome">, effort?: string): string {
  return [
    `Feladat: ${task}`,
    `Célfelület: ${state.targetSurface || "ismeretlen"}`,
    `Elvárt eredmény: ${state.expectedOutcome || "nincs megadva"}`,
    "",
    (effort && EFFORT_INSTRUCTIONS[effort]) || SHORT_PLAN,
  ].join("\n");
}

/** The model's plan, or nothing when the call fails or answers blank. */
export async function runPlanPass(task: string, state: ActiveTaskState, _userId: string | undefined, effort?: string): Promise<string | undefined> {
  try {
    const { content } = await completeOnce(
      [
        { role: "system", content: PLAN_SYSTEM_PROMPT },
        { role: "user", content: planUserMessage(task, state, effort) },
      ],
      UTILITY_MODEL,
    );
    const plan = content.trim();
    return plan || undefined;
  } catch (error) {
    // A blank answer is no plan, not a failure.
    if (error instanceof Error && error.message === EMPTY_CONTENT_MESSAGE) return undefined;
    console.warn(PLAN_PASS_WARNING, error);
    return undefined;
  }
}

const SURFACE_PHRASES: Record<string, string> = {
  connection: "a beállított integráción/API-n keresztül",
  browser: "a böngészőben",
  local_files: "helyi fájlokkal",
  cli: "parancssori eszközökkel",
  app: "az asztali alkalmazásban",
};

export function planPreamble(state: Pick<ActiveTaskState, "targetSurface" | "targetDocument" | "targetApp">): string {
  const surface = (state.targetSurface && SURFACE_PHRASES[state.targetSurface]) || "a legközvetlenebb elérhető eszközzel";
  const suffix = state.targetDocument
    ? ` — cél: ${state.targetDocument.type.replace(/_/g, " ")}`
    : state.targetApp
      ? ` — célalkalmazás: ${state.targetApp}`
      : "";
  return `Nekilátok ${surface}${suffix}. A végén ellenőrzéssel (visszaolvasással) igazolom az eredményt.`;
}

// ---- connection-first guard -------------------------------------------------------------------------------

export const CONNECTION_FIRST_REFUSAL =
  "connection_first_required: Google Workspace tasks must try connection.call with google-workspace before opening Google Workspace in the browser.";

/** One finished action of the run as the guard reads it. */
export interface GuardRecentAction {
  action?: string;
  type?: string;
  argsSummary?: string;
  success: boolean;
  output?: string;
  error?: string;
}

const WORKSPACE_PATHS = [`${GOOGLE_DOCS_HOST}/document`, `${GOOGLE_DOCS_HOST}/spreadsheets`, GOOGLE_DRIVE_HOST, GMAIL_HOST];
const SHORTCUT_HOSTS = [GOOGLE_NEW_DOC_HOST, GOOGLE_NEW_SHEET_HOST];

export function isGoogleWorkspaceUrl(url: string): boolean {
  try {
    const parsed = new URL(url);
    const host = parsed.hostname.toLowerCase();
    if (SHORTCUT_HOSTS.includes(host)) return true;
    const hostAndPath = `${host}${parsed.pathname}`.toLowerCase();
    return WORKSPACE_PATHS.some((p) => hostAndPath.includes(p));
  } catch {
    const text = url.toLowerCase();
    const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    return [...SHORTCUT_HOSTS, ...WORKSPACE_PATHS].some((p) => new RegExp(`(?<![\\w.-])${escape(p)}(?![\\w-])`).test(text));
  }
}

function isGoogleCloudTask(state: ActiveTaskState): boolean {
  if (state.intent === "spreadsheet_cloud" || state.intent === "document_cloud") return true;
  if (state.targetDocument?.type === "google_sheet" || state.targetDocument?.type === "google_doc") return true;
  const goal = (state.currentGoal ?? "").toLowerCase();
  return /google\s*(?:workspace|docs?|sheets?|drive|gmail)/.test(goal) || SHORTCUT_HOSTS.some((h) => goal.includes(h));
}

const GOOGLE_TOOL_MARKS = ["google-workspace", "google.docs.", "google.sheets.", "google.drive.", "google.gmail."];
const UNUSABLE_MARKS = ["missing_auth", "unavailable", "unsupported", "not_configured", "needs_setup", "expired", "invalid_auth", "connection"];

function googleConnectionFailed(recent: readonly GuardRecentAction[]): boolean {
  return recent.some((r) => {
    if ((r.action ?? r.type) !== "connection.call" || r.success) return false;
    const args = (r.argsSummary ?? "").toLowerCase();
    if (!GOOGLE_TOOL_MARKS.some((m) => args.includes(m))) return false;
    const said = `${r.error ?? ""} ${r.output ?? ""}`.toLowerCase();
    return UNUSABLE_MARKS.some((m) => said.includes(m));
  });
}

/** A refusal for opening Google Workspace in the browser while the Google connection has not been tried. */
export function connectionFirstGuard(
  action: ActionRequest,
  state: ActiveTaskState | undefined,
  recent: readonly GuardRecentAction[],
  registry: Pick<ConnectionRegistry, "isConfigured"> | undefined,
): string | undefined {
  if (action.action !== "browser.open" || typeof action.url !== "string" || !isGoogleWorkspaceUrl(action.url)) return undefined;
  if (!state || !isGoogleCloudTask(state)) return undefined;
  if (!registry?.isConfigured?.("google-workspace")) return undefined;
  if (googleConnectionFailed(recent)) return undefined;
  return CONNECTION_FIRST_REFUSAL;
}
