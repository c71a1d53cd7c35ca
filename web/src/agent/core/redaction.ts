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

export function redactArgs(value: unknown): string {
  let json: string | undefined;
  try {
    json = JSON.stringify(value, (key, inner: unknown) => {
      if (key && isSecretKeyName(key)) return REDACTED;
      if (typeof inner === "string" && inner.length > ARG_TEXT_LIMIT) return redactText(inner.slice(0, ARG_TEXT_LIMIT) + "...");
      return inner;
    });
  } catch {
    return "[unserializable]";
  }
  return json === undefined ? "" : redactText(json);
}

export function truncateAndRedact(text: string | null | undefined, limit = 400): string {
  if (!text) return "";
  return redactText(text.length > limit ? text.slice(0, limit) + "..." : text);
}
