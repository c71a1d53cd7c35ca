/** E-mail templates: the built-ins and the user's own, kept in local storage per user. */

export interface EmailTemplate {
  id: string;
  name: string;
  subject: string;
  body: string;
  placeholders: string[];
  updatedAt: string;
  builtin?: boolean;
}

export const EMAIL_TEMPLATES_KEY_PREFIX = "varnok_email_templates:";
const EPOCH = "1970-01-01T00:00:00.000Z";
const PLACEHOLDER = /\{\{\s*([^}]+?)\s*\}\}/g;

export function emailTemplatesKey(userId?: string | null): string {
  return `${EMAIL_TEMPLATES_KEY_PREFIX}${userId || "local"}`;
}

export function extractPlaceholders(subject: string, body: string): string[] {
  const names: string[] = [];
  for (const text of [subject, body]) {
    for (const match of (text ?? "").matchAll(PLACEHOLDER)) {
      const name = match[1]!.trim();
      if (name && !names.includes(name)) names.push(name);
    }
  }
  return names;
}

export function applyTemplateValues(template: Pick<EmailTemplate, "subject" | "body">, values: Record<string, string> = {}): { subject: string; body: string } {
  const fill = (text: string) =>
    text.replace(PLACEHOLDER, (whole, name: string) => {
      const value = values[name.trim()];
      return value ? value : whole;
    });
  return { subject: fill(template.subject), body: fill(template.body) };
}

function builtin(id: string, name: string, subject: string, lines: string[]): EmailTemplate {
  const body = lines.join("\n");
  return { id, name, subject, body, placeholders: extractPlaceholders(subject, body), updatedAt: EPOCH, builtin: true };
}

export const BUILTIN_EMAIL_TEMPLATES: readonly EmailTemplate[] = [
  builtin("builtin-followup", "Follow-up (emlékeztető)", "Emlékeztető: {{téma}}", [
    "Szia {{név}},",
    "",
    "csak egy rövid emlékeztető a korábbi levelemhez ({{téma}}). Megnézted már? Szívesen segítek, ha bármi kérdés merült fel.",
    "",
    "Üdv,",
    "{{aláírás}}",
  ]),
  builtin("builtin-offer", "Ajánlat", "Ajánlat — {{cég}}", [
    "Kedves {{név}},",
    "",
    "köszönöm az érdeklődést! Az alábbi ajánlatot állítottam össze:",
    "",
    "- **Szolgáltatás:** {{szolgáltatás}}",
    "- **Ár:** {{ár}}",
    "- **Határidő:** {{határidő}}",
    "",
    "Ha megfelel, jelezz vissza, és elindítjuk. Kérdés esetén állok rendelkezésre.",
    "",
    "Üdvözlettel,",
    "{{aláírás}}",
  ]),
  builtin("builtin-intro", "Bemutatkozó", "Bemutatkozás — {{cég}}", [
    "Kedves {{név}},",
    "",
    "{{cég}} vagyok, és abban segítünk, hogy {{érték}}. Szívesen mesélnék róla pár percben — mikor lenne alkalmas egy rövid hívás a héten?",
    "",
    "Üdv,",
    "{{aláírás}}",
  ]),
];

function readStored(userId?: string | null): EmailTemplate[] {
  try {
    const raw = localStorage.getItem(emailTemplatesKey(userId));
    if (!raw) return [];
    const list: unknown = JSON.parse(raw);
    if (!Array.isArray(list)) return [];
    return list
      .filter((t): t is Record<string, unknown> => Boolean(t) && typeof t === "object" && typeof (t as Record<string, unknown>).id === "string")
      .map((t) => {
        const subject = typeof t.subject === "string" ? t.subject : "";
        const body = typeof t.body === "string" ? t.body : "";
        return {
          id: t.id as string,
          name: typeof t.name === "string" ? t.name : "",
          subject,
          body,
          placeholders: extractPlaceholders(subject, body),
          updatedAt: typeof t.updatedAt === "string" && t.updatedAt ? t.updatedAt : EPOCH,
        };
      });
  } catch {
    return [];
  }
}

function writeStored(userId: string | null | undefined, list: readonly EmailTemplate[]): void {
  try {
    localStorage.setItem(emailTemplatesKey(userId), JSON.stringify(list.filter((t) => !t.builtin)));
  } catch {
    // A full or refused store leaves the templates as they were.
  }
}

export function listEmailTemplates(userId?: string | null): EmailTemplate[] {
  const own = readStored(userId).sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
  return [...BUILTIN_EMAIL_TEMPLATES.map((t) => ({ ...t, placeholders: [...t.placeholders] })), ...own];
}

function newTemplateId(): string {
  return `tpl-${Date.now()}-${Math.random().toString(36).slice(2, 8)}`;
}

export function saveEmailTemplate(userId: string | null | undefined, input: { id?: string; name: string; subject: string; body: string }): EmailTemplate {
  const stored = readStored(userId);
  const saved: EmailTemplate = {
    id: input.id && stored.some((t) => t.id === input.id) ? input.id : newTemplateId(),
    name: input.name.trim() || "Névtelen sablon",
    subject: input.subject,
    body: input.body,
    placeholders: extractPlaceholders(input.subject, input.body),
    updatedAt: new Date().toISOString(),
  };
  const index = stored.findIndex((t) => t.id === saved.id);
  if (index >= 0) stored[index] = saved;
  else stored.push(saved);
  writeStored(userId, stored);
  return saved;
}

export function deleteEmailTemplate(userId: string | null | undefined, id: string): EmailTemplate[] {
  writeStored(
    userId,
    readStored(userId).filter((t) => t.id !== id),
  );
  return listEmailTemplates(userId);
}
