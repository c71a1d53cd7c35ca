/** "Run now" on a card and on the detail page: an automation whose one-time setup is not ready runs its setup first. */
import { hasSetupWork, isSetupReady, normalizeSetupPlan } from "../records";
import { runAutomationNow, runAutomationSetup } from "../start";
import type { Automation } from "../types";
import type { OpenRunView } from "./run-view-model";

/** The run to show once started; a start that cannot happen throws its reason. */
export async function runNowOrSetup(a: Pick<Automation, "id" | "name" | "setupPlan" | "linkedChatSessionId">): Promise<OpenRunView | null> {
  const chat = a.linkedChatSessionId ? { chatId: a.linkedChatSessionId } : {};
  if (hasSetupWork(a.setupPlan) && !isSetupReady(a.setupPlan)) {
    const setup = await runAutomationSetup(a.id, { reason: "manual_setup" });
    if (setup.automationRunId) return { runId: setup.automationRunId, name: `${a.name} setup`, ...chat };
    throw new Error(`The one-time setup of ${a.name} is ${normalizeSetupPlan(a.setupPlan).status} and could not be started.`);
  }
  const started = await runAutomationNow(a.id, { reason: "manual_run" });
  return { runId: started.automationRunId, name: a.name, ...chat };
}
