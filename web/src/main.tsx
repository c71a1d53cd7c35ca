import "@fontsource-variable/space-grotesk";
import "@fontsource-variable/geist";
import "@fontsource-variable/geist-mono";
import "@fontsource-variable/jetbrains-mono";
import "./styles.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./App";
import { installAutomationQueue } from "./automations/processor/install";
import { installAutomationScheduler } from "./automations/scheduler";
import { GOOGLE_DRIVE_SOURCE } from "./agent/run/google-readers";
import { setDriveSource } from "./chat/composer/AttachMenu";
import { installConnections } from "./connections/install";
import { initTheme } from "./frame/theme";
import { installMemory } from "./memory/install";
import { installSkillRouting } from "./skills/routing-install";
import { installStepEvidence } from "./skills/step-evidence";
import { installXScheduledPosts } from "./tools/x/install";
import { installWorkflows } from "./workflows/install";
import { installWorkspaces } from "./workspaces/install";

// The stored theme applies before the first drawing.
initTheme();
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

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
