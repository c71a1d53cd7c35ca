/**
 * The time limits of a send's back-end reads, and the stop that ends every step of a send: a step that is
 * stopped or runs past its limit is abandoned, and nothing after it runs.
 */
import { BACKEND_READ_LIMIT_MS } from "../agent/bounded-read";
import { setStreamIdleTimeoutMs } from "../agent/transport";

export { BACKEND_READ_LIMIT_MS, boundedRead, isSendStopped, SendStopped, throwIfStopped } from "../agent/bounded-read";

declare global {
  // Shorter limits for a test run that makes the back end hang; read at every send.
  var __VARNOK_TIME_LIMITS__: { backendReadMs?: number; modelIdleMs?: number } | undefined;
}

const positive = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : undefined);

/** The read limit of this send; a test's shorter model idle limit is put in place as well. */
export function sendReadLimitMs(): number {
  const limits = globalThis.__VARNOK_TIME_LIMITS__;
  const idle = positive(limits?.modelIdleMs);
  if (idle !== undefined) setStreamIdleTimeoutMs(idle);
  return positive(limits?.backendReadMs) ?? BACKEND_READ_LIMIT_MS;
}
