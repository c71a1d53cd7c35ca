/** The application's wiring of automation drafting: the real store, readiness, setup start, planner and model. */
import { completeOnce } from "../agent/transport";
import { planFromReferencedContext } from "../automations/planner";
import { checkAutomationReadiness } from "../automations/readiness";
import { hasSetupWork } from "../automations/records";
import { runAutomationSetup } from "../automations/start";
import { createAutomation, getAutomation, getAutomationRun } from "../automations/store";
import { isActiveStatus } from "../automations/page/run-view-model";
import { searchMentionResources } from "../chat/references";
import { isAdminInBackend } from "./admin-check";
import { draftAutomation, type AutomationDraftResult, type DraftAutomationInput, type DraftServices } from "./drafting";
import { generateSkillDrafts } from "./skill-generator";

export function appDraftServices(): DraftServices {
  return {
    isAdminInBackend,
    searchMentionResources: (input) => searchMentionResources(input),
    complete: completeOnce,
    createAutomation,
    getAutomation,
    checkAutomationReadiness: (automation, context) => checkAutomationReadiness(automation, context),
    hasSetupWork,
    runAutomationSetup: (id, options) => runAutomationSetup(id, options),
    planFromReferencedContext,
    generateSkillDrafts: (input) => generateSkillDrafts(input),
  };
}

export function draftAutomationInApp(input: DraftAutomationInput): Promise<AutomationDraftResult> {
  return draftAutomation(input, appDraftServices());
}

const RUN_POLL_MS = 1_500;

/** Resolves with the run once it has ended (or is gone); the builder chat reports how it ended. */
export async function waitForAutomationRun(runId: string): Promise<{ status: string; error?: string } | null> {
  for (;;) {
    const run = await getAutomationRun(runId).catch(() => null);
    if (!run) return null;
    if (!isActiveStatus(run.status)) return { status: run.status, ...(run.error ? { error: run.error } : {}) };
    await new Promise((resolve) => setTimeout(resolve, RUN_POLL_MS));
  }
}
