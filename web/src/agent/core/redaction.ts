/** Masks secrets before text reaches evidence, audit entries or approval cards. */

export const REDACTED = "redacted";

const SECRET_KEY = /token|secret|password|api[_-]?key|authorization|cookie|bearer|client[_-]?secret|private[_-]?key/i;

/**
 * Token shapes of well-known credentials, shared by this redaction and memory's secret filter: payment
 * secret keys, cloud access key ids, source-host tokens (classic, OAuth, app and fine-grained), Google API
 * keys, access and refresh tokens, chat-platform tokens, JWTs, Notion and HubSpot tokens, WooCommerce
 * consumer keys and secrets, model-provider keys, and X app bearer tokens.
 */
export const SECRET_TOKEN_SHAPES: readonly RegExp[] = [
  /sk_(?:live|test)_[a-z0-9]{8,}/i,
  /AKIA[0-9A-Z]{12,}/,
  /gh[opusr]_[A-Za-z0-9]{20,}/,
  /github_pat_[A-Za-z0-9_]{20,}/,
  /AIza[0-9A-Za-z_-]{20,}/,
  /ya29\.[0-9A-Za-z._-]{8,}/,
  /(?<![A-Za-z0-9])1\/\/[0-9A-Za-z_-]{20,}/,
  /xox[baprs]-[A-Za-z0-9-]{10,}/,
  /\b[A-Za-z0-9_-]{20,}\.[A-Za-z0-9_-]{20,}\.[A-Za-z0-9_-]{20,}\b/,
  /\b(?:secret|ntn)_[A-Za-z0-9]{30,}/,
  /\bpat-[a-z]{2}\d-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b/i,
  /\b(?:ck|cs)_[0-9a-f]{32,}\b/i,
  /\bsk-[0-9A-Za-z_-]{20,}/,
  /AAAAAAAAAAAAAAAAAAAA[A-Za-z0-9%_-]{20,}/,
];

/** A long run of token characters: a secret unless it reads as a path, a host or a tool name. */
const LONG_RUN = /(?<![A-Za-z0-9._~+/=-])(Bearer\s+)?[A-Za-z0-9._~+/=-]{32,}(?![A-Za-z0-9._~+/=-])/gi;
const SECRET_VALUES: readonly RegExp[] = SECRET_TOKEN_SHAPES.map((shape) => new RegExp(shape.source, shape.flags + "g"));

/** One part of a name made of words: few digits, and capitals only where camelCase words begin. */
function isWordPart(part: string): boolean {
  const digits = part.replace(/\D/g, "").length;
  const capitals = part.slice(1).replace(/[^A-Z]/g, "").length;
  // One long lower-case word is more likely a generated key than a name; camelCase names run longer.
  if (part.length > (capitals > 0 ? 40 : 24)) return false;
  return (part.length <= 8 || digits * 3 <= part.length) && capitals * 5 <= part.length;
}

/**
 * Paths ("/home/anna/.config/autostart/update.desktop"), hosts and tool names
 * ("google.gmail.download_attachment") are runs of words between separators; generated secrets are not,
 * and base64 padding or plus signs mark token material.
 */
export function readsAsName(run: string): boolean {
  if (/[+=]/.test(run)) return false;
  const parts = run.split(/[/._~-]+/).filter(Boolean);
  return parts.length >= 2 && parts.every(isWordPart);
}

// A short "Bearer xyz" after the key would otherwise keep its token.
const KEY_VALUE = /(authorization|api[_-]?key|token|password|secret|cookie)\s*[:=]\s*["']?(?:Bearer\s+)?[^"',\s}]+/gi;

export function isSecretKeyName(key: string): boolean {
  return SECRET_KEY.test(key);
}

export function redactText(text: string): string {
  let out = text.replace(LONG_RUN, (run: string, bearer: string | undefined) => (!bearer && readsAsName(run) ? run : REDACTED));
  for (const pattern of SECRET_VALUES) out = out.replace(pattern, REDACTED);
  return out.replace(KEY_VALUE, (_match, word: string) => `${word}=${REDACTED}`);
}

export const ARG_TEXT_LIMIT = 300;

/**
 * Arguments that name a place or a tool: a path, a folder, an address, a host, a connection's tool. Their
 * value is what an approval is about, so a random-looking part of it (a generated file name, a hash) does
 * not hide it; only secrets of a known shape inside it go.
 */
const NAME_WORDS = [
  ...["path", "paths", "dir", "directory", "folder", "file", "files", "filename", "ref", "refs", "cwd", "as", "attachment", "attachments"],
  ...["url", "uri", "href", "link", "host", "hostname", "domain", "origin", "server", "tool", "action", "target", "destination", "dest", "from", "to"],
];
const NAME_WORD = new RegExp(`(?:^|_)(?:${NAME_WORDS.join("|")})$`);

function isNameKey(key: string): boolean {
  return NAME_WORD.test(key.replace(/([a-z0-9])([A-Z])/g, "$1_$2").replace(/-/g, "_").toLowerCase());
}

/** How a local path or an address starts: "/", "~", "./", "../", "$HOME/", "%USERPROFILE%\", "C:\", "\\", a scheme. */
const PATH_START = /^(?:[/\\]|~[^\s/\\]*(?:[/\\]|$)|\.{1,2}[/\\]|\$\{?[A-Za-z_]+\}?[/\\]|%[A-Za-z_]+%[/\\]|[A-Za-z]:[/\\]|[A-Za-z][A-Za-z0-9+.-]*:\/\/)/;
const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;

/** A value that reads as a path or an address: starts like one and holds no line break. */
export function readsAsPath(value: string): boolean {
  return PATH_START.test(value) && !/[\r\n\0]/.test(value);
}

/**
 * A path or an address with secrets of a known shape masked, and an address's query and fragment masked as
 * text. `looseRuns` also masks long runs that are no part of a path (a value that only reads as a path may
 * be a command line that carries a key as an argument).
 */
function redactName(value: string, looseRuns: boolean): string {
  const query = SCHEME.test(value) ? value.search(/[?#]/) : -1;
  const [place, rest] = query < 0 ? [value, ""] : [value.slice(0, query), value.slice(query)];
  let out = place;
  if (looseRuns) {
    out = out.replace(LONG_RUN, (run: string, bearer: string | undefined, at: number, whole: string) =>
      bearer || (!run.includes("/") && whole[at - 1] !== "\\" && !readsAsName(run)) ? REDACTED : run,
    );
  }
  for (const pattern of SECRET_VALUES) out = out.replace(pattern, REDACTED);
  return out.replace(KEY_VALUE, (_match, word: string) => `${word}=${REDACTED}`) + (rest ? redactText(rest) : "");
}

/** Both ends of a long value stay: where a path starts and the file it ends in. */
export function shortenMiddle(text: string, max: number): string {
  if (text.length <= max) return text;
  const head = Math.ceil((max - 1) / 2);
  return `${text.slice(0, head)}…${text.slice(text.length - (max - 1 - head))}`;
}

function redactValue(value: string, key: string, limit: number): string {
  const named = isNameKey(key);
  if (named || readsAsPath(value)) return shortenMiddle(redactName(value, !named), limit);
  const out = redactText(value);
  return out.length > limit ? out.slice(0, limit) + "..." : out;
}

function redactTree(value: unknown, key: string, limit: number): unknown {
  if (typeof value === "string") return redactValue(value, key, limit);
  // The elements of a list are judged by the list's key ("paths", "input_refs").
  if (Array.isArray(value)) return value.map((inner) => redactTree(inner, key, limit));
  if (value === null || typeof value !== "object") return value;
  return Object.fromEntries(
    Object.entries(value).map(([name, inner]) => [redactText(name), isSecretKeyName(name) ? REDACTED : redactTree(inner, name, limit)]),
  );
}

/**
 * The arguments as JSON text with secrets masked. Text values longer than `limit` are cut: paths and other
 * names in the middle, so both ends stay in view; an approval card passes no limit and shortens them itself.
 */
export function redactArgs(value: unknown, limit = ARG_TEXT_LIMIT): string {
  let plain: unknown;
  try {
    const json = JSON.stringify(value);
    if (json === undefined) return "";
    plain = JSON.parse(json);
  } catch {
    return "[unserializable]";
  }
  return JSON.stringify(redactTree(plain, "", limit));
}

/** Whole approval arguments cut as `redactArgs` cuts them, for a question asked as text, which has no full view. */
export function shortenArgsText(text: string, limit = ARG_TEXT_LIMIT): string {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return text;
  }
  return value !== null && typeof value === "object" ? redactArgs(value, limit) : text;
}

export function truncateAndRedact(text: string | null | undefined, limit = 400): string {
  if (!text) return "";
  return redactText(text.length > limit ? text.slice(0, limit) + "..." : text);
}
