/** The overlay window's view of a running task, sent over the shell's event channel. */
import type { AgentStep } from "../core/types";
import { emit } from "../../shell/ipc";

export const OVERLAY_EVENT = "agent-overlay-update";

export interface OverlayUpdate {
  active: boolean;
  status?: "planning" | "executing" | "complete" | "error";
  task?: string;
  steps?: AgentStep[];
  progress?: number;
}

export function emitOverlayUpdate(payload: OverlayUpdate): void {
  try {
    void emit(OVERLAY_EVENT, payload).catch(() => undefined);
  } catch {
    // No window needs the overlay to run a task.
  }
}
