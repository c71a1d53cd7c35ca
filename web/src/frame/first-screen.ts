/** The mark of a saved session that public/first-screen.js reads before the page's code has loaded: with it
 * the window starts on the loading screen, without it on the sign-in page, so neither shows for a moment
 * before the other. The session itself stays in the protected store. */
export const SESSION_SAVED_KEY = "varnok_session_saved";

export type FirstStage = "loading" | "login";

export function markSessionSaved(saved: boolean): void {
  try {
    if (saved) localStorage.setItem(SESSION_SAVED_KEY, "1");
    else localStorage.removeItem(SESSION_SAVED_KEY);
  } catch {
    // an unreadable mark starts on the loading screen
  }
}

/** The stage the first screen shows; an unreadable mark gives the loading screen, as first-screen.js does. */
export function firstStage(): FirstStage {
  try {
    return localStorage.getItem(SESSION_SAVED_KEY) === "1" ? "loading" : "login";
  } catch {
    return "loading";
  }
}

type FieldName = "email" | "password";

/** What was typed on index.html's sign-in page before React took it over, and where the caret was. */
export interface FirstScreenEntry {
  email: string;
  password: string;
  focus: { field: FieldName; start: number | null; end: number | null } | null;
}

let heldFields: Record<FieldName, HTMLInputElement | null> | null = null;

/** Keeps index.html's sign-in fields before React puts its own in their place, so nothing typed is lost. */
export function holdFirstScreenFields(root: Element | null): void {
  const stage = root?.firstElementChild;
  if (!stage?.classList.contains("auth-stage")) return;
  heldFields = {
    email: stage.querySelector<HTMLInputElement>('input[type="email"]'),
    password: stage.querySelector<HTMLInputElement>('input[type="password"]'),
  };
}

/** The held fields' text and focus; empty once released (a later sign-in page starts empty). */
export function readFirstScreenEntry(): FirstScreenEntry {
  const entry: FirstScreenEntry = { email: heldFields?.email?.value ?? "", password: heldFields?.password?.value ?? "", focus: null };
  for (const field of ["email", "password"] as const) {
    const input = heldFields?.[field];
    if (input && input === document.activeElement) entry.focus = { field, start: input.selectionStart, end: input.selectionEnd };
  }
  return entry;
}

export function releaseFirstScreenFields(): void {
  heldFields = null;
}
