/** The application's wiring of automation drafting: the real store, readiness, setup start, planner and model. */
import { completeOnce } from "../agent/transport";
import { planFromReferencedContext } from "../automations/planner";
import { checkAutomationReadiness } from "../automations/readiness";
import { hasSetupWork } from "../automations/records";
import { runAutomationSetup } from "../automations/start";
import { createAutomation, getAutomation } from "../automations/store";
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
