/** A sign-in started from a page or a card belongs to it: leaving it ends the wait and frees the loopback port. */
import { useCallback, useEffect, useRef } from "react";

/** Gives the signal for a new sign-in; the one before it, and the last one when the component goes away, are aborted. */
export function useSignInSignal(): () => AbortSignal {
  const running = useRef<AbortController | null>(null);
  useEffect(() => () => running.current?.abort(), []);
  return useCallback(() => {
    running.current?.abort();
    running.current = new AbortController();
    return running.current.signal;
  }, []);
}
