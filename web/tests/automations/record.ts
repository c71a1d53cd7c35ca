import type { Automation } from "../../src/automations/types";

/** An automation as the store keeps it: an active manual one, with what a test gives laid over it. */
export function automationRecord(extra: Partial<Automation> = {}): Automation {
  return {
    id: "auto-1",
    userId: "u1",
    name: "A",
    enabled: true,
    status: "active",
    trigger: { kind: "manual" },
    taskTemplate: { prompt: "p" },
    autonomyMode: "semi",
    approvalPolicy: { externalSendRequiresApproval: true, destructiveRequiresApproval: true },
    chatVisibility: "private_local",
    prompt: "p",
    referencedContext: [],
    steps: [],
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-01-01T00:00:00.000Z",
    ...extra,
  };
}
