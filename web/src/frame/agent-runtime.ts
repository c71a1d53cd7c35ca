/**
 * What every agent run needs from the features above it: the skill runner and skill learning, the workflow
 * runner and the Google Drive reader. The application installs them at sign-in; tests and the benchmark
 * that run the loop install them the same way.
 */
import { installSkillRuntime } from "../skills/runtime-install";
import { installGoogleReaders } from "../tools/google/install";
import { installWorkflowRuntime } from "../workflows/install";

export function installAgentRuntime(): void {
  installSkillRuntime();
  installWorkflowRuntime();
  installGoogleReaders();
}
