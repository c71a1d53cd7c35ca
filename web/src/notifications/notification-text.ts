/**
 * The app's own notifications as the panel shows them: a title naming what it is about (the automation, the
 * task) and a body that says why in a sentence, in the window's language. The stored title and body are
 * the creator's words (a raw error line, often); they are rewritten here from the kind and metadata, so
 * records made before a language change read in the new language too.
 */
import type { Lang } from "../ui/language";
import { describeFailure } from "../ui/plain-text";
import { INTERRUPTED_MESSAGE } from "../automations/queue/queue";
import type { CloudNotification } from "./cloud-notifications";
import { isLocalNotification } from "./local-notifications";

export const BODY_LIMIT = 240;

const text = (v: unknown): string | undefined => (typeof v === "string" && v.trim() ? v.trim() : undefined);

const shortened = (s: string, max: number): string => (s.length > max ? `${s.slice(0, max - 1).trimEnd()}…` : s);

/** The task a record is about, as a short quote: its first line, at most 60 characters. */
function taskQuote(task: string | undefined): string | undefined {
  const first = task?.split("\n").find((line) => line.trim())?.trim();
  return first ? shortened(first, 60) : undefined;
}

const INTERRUPTED_HU = "Megszakadt: az alkalmazás leállt, miközben ez a feladat futott.";

function reason(body: string, lang: Lang): string {
  if (!body.trim()) return "";
  if (body.trim() === INTERRUPTED_MESSAGE) return lang === "hu" ? INTERRUPTED_HU : INTERRUPTED_MESSAGE;
  // A run's error wraps the model's ("Model call failed: OpenRouter error 500: {…}"): the model's line says why.
  const inner = body.search(/\b[A-Za-z][\w.-]{0,30} error \d{3}\s*:/);
  if (inner > 0) return describeFailure(body.slice(inner), lang).sentence;
  return describeFailure(body, lang).sentence;
}

export function notificationView(n: CloudNotification, lang: Lang): { title: string; body: string } {
  if (!isLocalNotification(n.id)) return { title: n.title, body: n.body };
  // Records made before the name was kept carry it in their English title only.
  const name = text(n.payload.automationName) ?? /^Automation failed: (.+)$/.exec(n.title)?.[1];
  const setup = n.payload.automationPhase === "setup";
  const task = taskQuote(text(n.payload.task));
  const hu = lang === "hu";
  switch (n.type) {
    case "task_failed":
    case "automation_failed": {
      const title = name
        ? hu
          ? `Sikertelen ${setup ? "beállítás" : "automatizálás"}: ${name}`
          : `${setup ? "Setup" : "Automation"} failed: ${name}`
        : hu
          ? "Feladat sikertelen"
          : "Task failed";
      const what = name
        ? hu
          ? `A(z) „${name}” ${setup ? "beállítása" : "automatizálás"} nem sikerült.`
          : `The ${setup ? "setup of" : "automation"} “${name}” failed.`
        : task
          ? hu
            ? `A(z) „${task}” feladat nem sikerült.`
            : `The task “${task}” failed.`
          : hu
            ? "Egy feladat nem sikerült."
            : "A task failed.";
      const why = reason(n.body, lang);
      return { title, body: shortened(why ? `${what} ${why}` : what, BODY_LIMIT) };
    }
    case "task_completed": {
      const title = name ? (hu ? `Elkészült: ${name}` : `Finished: ${name}`) : hu ? "Feladat elkészült" : "Task finished";
      return { title, body: shortened(n.body.trim(), BODY_LIMIT) };
    }
    case "approval_needed": {
      const action = /^Approval needed: (.+)$/.exec(n.title)?.[1];
      const title = action ? (hu ? `Jóváhagyás szükséges: ${action}` : `Approval needed: ${action}`) : name ? (hu ? `Ellenőrzés szükséges: ${name}` : `Check needed: ${name}`) : hu ? "Jóváhagyás szükséges" : "Approval needed";
      return { title, body: shortened(n.body.trim(), BODY_LIMIT) };
    }
    default:
      return { title: n.title, body: shortened(n.body.trim(), BODY_LIMIT) };
  }
}

/** The panel's own texts. */
export const PANEL_TEXTS = {
  en: { title: "Notifications", markAll: "Mark all read", empty: "You're all caught up.", accept: "Accept", acceptOwnership: "Accept ownership", decline: "Decline" },
  hu: { title: "Értesítések", markAll: "Mind olvasott", empty: "Nincs új értesítés.", accept: "Elfogadás", acceptOwnership: "Tulajdonjog elfogadása", decline: "Elutasítás" },
} as const satisfies Record<Lang, Record<string, string>>;
