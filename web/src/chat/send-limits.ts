/**
 * The time limits of a send's back-end reads, and the stop that ends every step of a send: a step that is
 * stopped or runs past its limit is abandoned, and nothing after it runs.
 */
import { backendTimeoutLine } from "../agent/service-failure";
import { setStreamIdleTimeoutMs } from "../agent/transport";

/** How long one back-end read before the answer (the routing call, the project context) may take. */
export const BACKEND_READ_LIMIT_MS = 15_000;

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

/** The send was stopped by the user: nothing more of it runs. */
export class SendStopped extends Error {
  constructor() {
    super("send_stopped");
    this.name = "AbortError";
  }
}

export function throwIfStopped(signal: AbortSignal): void {
  if (signal.aborted) throw new SendStopped();
}

export function isSendStopped(error: unknown): boolean {
  return error instanceof SendStopped;
}

/**
 * Runs one read of the back end with a limit: a read that does not answer within `ms` fails with a
 * time-out line, and a stop of the send ends the wait at once. The abandoned read's late answer is dropped.
 */
export function boundedRead<T>(what: string, read: () => Promise<T>, signal: AbortSignal, ms: number): Promise<T> {
  if (signal.aborted) return Promise.reject(new SendStopped());
  return new Promise<T>((resolve, reject) => {
    const onStop = () => finish(() => reject(new SendStopped()));
    const timer = setTimeout(() => finish(() => reject(new Error(backendTimeoutLine(what, ms)))), ms);
    let done = false;
    function finish(settle: () => void) {
      if (done) return;
      done = true;
      clearTimeout(timer);
      signal.removeEventListener("abort", onStop);
      settle();
    }
    signal.addEventListener("abort", onStop, { once: true });
    let pending: Promise<T>;
    try {
      pending = read();
    } catch (error) {
      finish(() => reject(error));
      return;
    }
    pending.then(
      (value) => finish(() => resolve(value)),
      (error) => finish(() => reject(error)),
    );
  });
}
