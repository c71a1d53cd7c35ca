/**
 * The seam between the automation store and the scheduler. The scheduler registers itself here after
 * sign-in; with none registered (signed out, tests) a sync does nothing.
 */
import { isAutomationArmed } from "./records";
import type { Automation } from "./types";

export interface AutomationSchedulerSync {
  restoreAutomation(automation: Automation): unknown;
  stopAutomationTimer(automationId: string): unknown;
}

let current: AutomationSchedulerSync | null = null;

export function setAutomationSchedulerSync(sync: AutomationSchedulerSync | null): void {
  current = sync;
}

export function getAutomationSchedulerSync(): AutomationSchedulerSync | null {
  return current;
}

function report(error: unknown): void {
  console.warn("[automations] scheduler sync failed:", error);
}

async function guarded(call: () => unknown): Promise<void> {
  try {
    await call();
  } catch (error) {
    report(error);
  }
}

/** Arms an automation that should run on its trigger, disarms any other. */
export async function syncAutomationScheduler(automation: Automation): Promise<void> {
  const sync = current;
  if (!sync) return;
  if (isAutomationArmed(automation)) await guarded(() => sync.restoreAutomation(automation));
  else await guarded(() => sync.stopAutomationTimer(automation.id));
}

export async function disarmAutomation(automationId: string): Promise<void> {
  const sync = current;
  if (!sync) return;
  await guarded(() => sync.stopAutomationTimer(automationId));
}
