/**
 * Identity of workspaces and projects, and the ids of collection records.
 *
 * A workspace or project id that is a UUID names a cloud project; every other id (the default
 * workspace "ws-default-…", "personal", …) is local.
 */

const UUID_PATTERN = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

/** True for a 36-character UUID of version 1 to 5 with the RFC variant, in either case. */
export function isUuid(value: unknown): value is string {
  return typeof value === "string" && UUID_PATTERN.test(value);
}

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

function randomBase36(length: number): string {
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  let out = "";
  // 252 is the largest multiple of 36 below 256: rejecting above it keeps the characters uniform.
  for (let i = 0; i < length; i++) {
    let b = bytes[i];
    while (b >= 252) {
      const one = new Uint8Array(1);
      crypto.getRandomValues(one);
      b = one[0];
    }
    out += BASE36[b % 36];
  }
  return out;
}

/** A collection record id: "<prefix>-<milliseconds>-<six base-36 characters>". */
export function newRecordId(prefix: string, now: number = Date.now()): string {
  return `${prefix}-${now}-${randomBase36(6)}`;
}

