/** Token shapes of well-known credentials, so that none of them is ever kept as memory. */

// Payment secret key, cloud access key id, source-host token, Google API key, chat-platform token, JWT.
const SECRET_SHAPES: readonly RegExp[] = [
  /sk_(?:live|test)_[a-z0-9]{8,}/i,
  /AKIA[0-9A-Z]{12,}/,
  /ghp_[A-Za-z0-9]{20,}/,
  /AIza[0-9A-Za-z_-]{20,}/,
  /xox[baprs]-[A-Za-z0-9-]{10,}/,
  /\b[A-Za-z0-9_-]{20,}\.[A-Za-z0-9_-]{20,}\.[A-Za-z0-9_-]{20,}\b/,
];

export const REDACTED_SECRET = "[secret removed]";

export function containsSecret(text: string | null | undefined): boolean {
  if (!text) return false;
  return SECRET_SHAPES.some((shape) => shape.test(text));
}

/** The text with every token of a secret shape replaced by a marker. */
export function redactSecrets(text: string): string {
  let out = text;
  for (const shape of SECRET_SHAPES) out = out.replace(new RegExp(shape.source, shape.flags + "g"), REDACTED_SECRET);
  return out;
}
