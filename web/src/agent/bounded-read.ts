/**
 * One read of the back end with a time limit and the stop of whatever it belongs to (a send, an agent task):
 * a read that runs past its limit or is stopped is abandoned, and nothing after it runs.
 */
import { backendTimeoutLine } from "./service-failure";

/** How long one back-end read before the answer (the routing call, the project context, a task's setup) may take. */
export const BACKEND_READ_LIMIT_MS = 15_000;

/** A back-end read that did not answer within its limit; its message is the time-out line users are shown. */
export class ReadTimedOut extends Error {
  constructor(what: string, ms: number) {
    super(backendTimeoutLine(what, ms));
    this.name = "ReadTimedOut";
  }
}

export function isReadTimedOut(error: unknown): boolean {
  return error instanceof ReadTimedOut;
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
    const timer = setTimeout(() => finish(() => reject(new ReadTimedOut(what, ms))), ms);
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
