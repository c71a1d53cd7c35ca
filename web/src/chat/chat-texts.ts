/** The chat page's own fixed texts in both languages; the page shows the ones of the Language setting. */
import type { Lang } from "../ui/language";

export const CHAT_TEXTS = {
  hu: {
    retry: "Újrapróbálás",
    composerPlaceholder: "Kérdezz bármit, vagy írd le a feladatot… @ jellel adhatsz kontextust.",
    copyResponse: "Válasz másolása",
    regenerate: "Válasz újragenerálása",
    regenerated: "Újragenerálva",
    copyMessage: "Üzenet másolása",
    editMessage: "Üzenet módosítása",
    editBanner: "Saját üzenet módosítása",
    cancel: "Mégse",
    send: "Küldés (Enter)",
    runElsewhere: "Egy másik csetben fut egy feladat — várd meg, amíg befejeződik.",
    routing: "Varnok eldönti, hogyan segítsen…",
    hint: "Varnok válaszol a kérdésekre és automatikusan futtat feladatokat · Enter a küldéshez",
    deepWriting: "Mélykutatás: válasz írása…",
    deepGathering: "Mélykutatás: források gyűjtése és elemzése…",
    deepPlanning: "Mélykutatás: kutatási terv…",
  },
  en: {
    retry: "Retry",
    composerPlaceholder: "Ask anything, or describe the task… add context with @.",
    copyResponse: "Copy response",
    regenerate: "Regenerate the answer",
    regenerated: "Regenerated",
    copyMessage: "Copy message",
    editMessage: "Edit message",
    editBanner: "Editing your message",
    cancel: "Cancel",
    send: "Send (Enter)",
    runElsewhere: "A task is running in another chat — wait until it finishes.",
    routing: "Varnok is deciding how to help…",
    hint: "Varnok answers questions and runs tasks on its own · Enter to send",
    deepWriting: "Deep research: writing the answer…",
    deepGathering: "Deep research: gathering and analysing sources…",
    deepPlanning: "Deep research: planning the research…",
  },
} as const satisfies Record<Lang, Record<string, string>>;

export type ChatTexts = (typeof CHAT_TEXTS)[Lang];
