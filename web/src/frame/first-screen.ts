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
