/** Installs the agent processor as the task queue's processor (at sign-in and before every automation start). */
import { registerBackgroundStep } from "../../frame/startup";
import { configureTaskQueue, releaseInterruptedQueueItems } from "../queue/queue";
import { agentQueueProcessor } from "./agent-processor";

let installed = false;

export function ensureAutomationQueueProcessor(): void {
  configureTaskQueue({ processor: agentQueueProcessor });
  installed = true;
}

/** The start-up step: installs the processor, then frees what an earlier process left running. */
export async function configureAutomationQueueProcessor(userId?: string): Promise<void> {
  ensureAutomationQueueProcessor();
  if (userId) await releaseInterruptedQueueItems(userId);
}

export function isAutomationQueueProcessorInstalled(): boolean {
  return installed;
}

export function installAutomationQueue(): void {
  registerBackgroundStep("configureAutomationQueueProcessor", (userId) => configureAutomationQueueProcessor(userId));
}
