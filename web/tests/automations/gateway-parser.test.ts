// @vitest-environment node
import { describe, expect, it } from "vitest";

import { parseGatewayCommand, type GatewayCommand } from "../../src/automations/gateway/parser";

describe("parseGatewayCommand", () => {
  it.each<[string, GatewayCommand]>([
    ["", { kind: "help" }],
    ["   ", { kind: "help" }],
    ["hello", { kind: "task", prompt: "hello" }],
    ["  write  it / now ", { kind: "task", prompt: "write  it / now" }],
    ["/TASK write  a \t report", { kind: "task", prompt: "write a report" }],
    ["/task", { kind: "unknown", raw: "/task", reason: "/task requires a prompt" }],
    ["/status queue-1-abc", { kind: "status", taskId: "queue-1-abc" }],
    ["/status", { kind: "unknown", raw: "/status", reason: "/status requires a task id" }],
    ["/approve ap-1", { kind: "approve", approvalId: "ap-1", always: false }],
    ["/Approve_Always ap-1", { kind: "approve", approvalId: "ap-1", always: true }],
    ["/approve_always", { kind: "unknown", raw: "/approve_always", reason: "/approve_always requires an approval id" }],
    ["/approve", { kind: "unknown", raw: "/approve", reason: "/approve requires an approval id" }],
    ["/deny ap-2", { kind: "deny", approvalId: "ap-2" }],
    ["/deny", { kind: "unknown", raw: "/deny", reason: "/deny requires an approval id" }],
    ["/workspaces all of them", { kind: "workspaces" }],
    ["/use_workspace  My   Team ", { kind: "use_workspace", workspace: "My Team" }],
    ["/use_workspace", { kind: "unknown", raw: "/use_workspace", reason: "/use_workspace requires a name or id" }],
    ["/help me", { kind: "help" }],
    ["/Frobnicate now", { kind: "unknown", raw: "/Frobnicate now", reason: "Unknown command /Frobnicate" }],
  ])("%j", (text, expected) => {
    expect(parseGatewayCommand(text)).toEqual(expected);
  });
});
