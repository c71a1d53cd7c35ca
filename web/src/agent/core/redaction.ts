/** Masks secrets before text reaches evidence, audit entries or approval cards. */

export const REDACTED = "redacted";

const SECRET_KEY = /token|secret|password|api[_-]?key|authorization|cookie|bearer|client[_-]?secret|private[_-]?key/i;

const SECRET_VALUES: readonly RegExp[] = [
  /(?<![A-Za-z0-9._~+/=-])(?:Bearer\s+)?[A-Za-z0-9._~+/=-]{32,}(?![A-Za-z0-9._~+/=-])/gi,
  /AIza[0-9A-Za-z_-]{20,}/g,
  /ya29\.[0-9A-Za-z._-]+/g,
  /sk-[0-9A-Za-z_-]{20,}/g,
];

// A short "Bearer xyz" after the key would otherwise keep its token.
const KEY_VALUE = /(authorization|api[_-]?key|token|password|secret|cookie)\s*[:=]\s*["']?(?:Bearer\s+)?[^"',\s}]+/gi;

export function isSecretKeyName(key: string): boolean {
  return SECRET_KEY.test(key);
}

export function redactText(text: string): string {
  let out = text;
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
