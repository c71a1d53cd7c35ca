/** The features' install steps: run services, background steps and tool packs, loaded after the first screen. */
import { installAutomationQueue } from "../automations/processor/install";
import { installAutomationScheduler } from "../automations/scheduler";
import { setDriveSource } from "../chat/composer/AttachMenu";
import { installConnections } from "../connections/install";
import { installMemory } from "../memory/install";
import { installSkillRouting } from "../skills/routing-install";
import { installStepEvidence } from "../skills/step-evidence";
import { GOOGLE_DRIVE_SOURCE } from "../tools/google/drive-readers";
import { installXScheduledPosts } from "../tools/x/install";
import { installWorkflows } from "../workflows/install";
import { installWorkspaces } from "../workspaces/install";
import { installAgentRuntime } from "./agent-runtime";

let installed = false;

export function installFeatures(): void {
  if (installed) return;
  installed = true;
  installAgentRuntime();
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
