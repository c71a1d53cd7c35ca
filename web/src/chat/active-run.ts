import { useRef, useState } from "react";

/** The answer or agent task being produced, and the chat it belongs to. */
export interface ActiveRun {
  kind: "chat" | "agent";
  assistantMessageId: string;
  sessionId: string;
}

/** Whether a send is under way and which run it produces, with mirrors that the send path reads between awaits. */
export function useActiveRun() {
  const [busy, setBusyState] = useState(false);
  const [activeRun, setActiveRunState] = useState<ActiveRun | null>(null);
  const busyRef = useRef(false);
  const activeRunRef = useRef<ActiveRun | null>(null);
  // The stream of the chat answer being received, so that a stop can cut it.
  const abortRef = useRef<AbortController | null>(null);

  const setBusy = (value: boolean) => {
    busyRef.current = value;
    setBusyState(value);
  };
  const setActiveRun = (run: ActiveRun | null) => {
    activeRunRef.current = run;
    setActiveRunState(run);
  };
  const endRunOf = (assistantMessageId: string) => {
    if (activeRunRef.current?.assistantMessageId === assistantMessageId) setActiveRun(null);
  };

  return { busy, activeRun, busyRef, activeRunRef, abortRef, setBusy, setActiveRun, endRunOf };
}

export type ActiveRunState = ReturnType<typeof useActiveRun>;
