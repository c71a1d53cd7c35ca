/** The record of a workflow template, built-in or a user's own. */
export interface WorkflowStep {
  id: string;
  title: string;
  instruction: string;
  preferredTools?: string[];
}

export interface WorkflowTemplate {
  id: string;
  name: string;
  description: string;
  source: string;
  triggerPhrases: string[];
  requiredSkills: string[];
  requiredConnections: string[];
  steps: WorkflowStep[];
  verification: string[];
  scheduleCapable: boolean;
  eventTriggerCapable: boolean;
}

export interface UserWorkflowTemplate extends WorkflowTemplate {
  userId: string;
  workspaceId?: string | null;
}
