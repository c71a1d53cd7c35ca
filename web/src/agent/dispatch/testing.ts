// A run context for the dispatcher's tests.
import { AutoApproveBroker } from "../core/approvals";
import { AuditLog } from "../core/audit";
import type { ActionContext } from "../core/types";

export function testContext(extra: Partial<ActionContext> = {}): ActionContext {
  return {
    userId: "",
    sessionId: "session-1",
    workspaceRoot: "~",
    task: "test task",
    references: [],
    audit: new AuditLog(),
    approvals: new AutoApproveBroker(),
    activeSkills: [],
    autonomyMode: "full",
    ...extra,
  };
}
