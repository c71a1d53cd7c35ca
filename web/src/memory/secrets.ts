/** Token shapes of well-known credentials, so that none of them is ever kept as memory. */
import { SECRET_TOKEN_SHAPES } from "../agent/core/redaction";

// One list with the action-summary redaction, so that a new token shape is known to both.
const SECRET_SHAPES: readonly RegExp[] = SECRET_TOKEN_SHAPES;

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
