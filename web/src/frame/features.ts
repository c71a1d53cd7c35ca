/** The features' install steps: run services, background steps and tool packs, loaded after the first screen. */
import { GOOGLE_DRIVE_SOURCE } from "../agent/run/google-readers";
import { installAutomationQueue } from "../automations/processor/install";
import { installAutomationScheduler } from "../automations/scheduler";
import { setDriveSource } from "../chat/composer/AttachMenu";
import { installConnections } from "../connections/install";
import { installMemory } from "../memory/install";
import { installSkillRouting } from "../skills/routing-install";
import { installStepEvidence } from "../skills/step-evidence";
import { installXScheduledPosts } from "../tools/x/install";
import { installWorkflows } from "../workflows/install";
import { installWorkspaces } from "../workspaces/install";

let installed = false;

export function installFeatures(): void {
  if (installed) return;
  installed = true;
  installStepEvidence();
  installConnections();
  installMemory();
  installXScheduledPosts();
  installWorkspaces();
  installSkillRouting();
  installWorkflows();
  installAutomationQueue();
  installAutomationScheduler();
  setDriveSource(GOOGLE_DRIVE_SOURCE);
}
