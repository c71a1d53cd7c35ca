// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";

import { createApprovalRequest, getApprovalRequest } from "../../src/agent/core/approvals";
import { createTaskRun } from "../../src/agent/core/task-runs";
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { createGatewayChannel, getGatewayChannel, type CreateGatewayChannelInput, listGatewayChannels, listGatewayMessages, updateGatewayChannel } from "../../src/automations/gateway/channels";
import { handleGatewayInbound } from "../../src/automations/gateway/inbound";
import { getQueueItem } from "../../src/automations/queue/queue";
import { createWorkspace } from "../../src/workspaces/workspaces";

const HELP = "/task <prompt>\n/status <taskId>\n/approve <approvalId>\n/deny <approvalId>\n/workspaces\n/use_workspace <name/id>\n/help";

afterEach(() => setCoworkerBackend(new MemoryCoworkerBackend()));

async function channel(extra: Partial<CreateGatewayChannelInput> = {}) {
  return createGatewayChannel({ userId: "u1", displayName: "Local mock gateway", trustedSenderIds: ["local-user"], ...extra });
}
const send = (channelId: string, text: string, sender = "local-user") => handleGatewayInbound({ channelId, sender, text });

describe("gateway channels", () => {
  it("creates local channels linked and others not configured, newest first", async () => {
    const local = await channel({ workspaceId: "ws-a" });
    const other = await createGatewayChannel({ userId: "u1", kind: "telegram", displayName: "Bot" });
    await createGatewayChannel({ userId: "u2", displayName: "Theirs" });
    expect(local).toMatchObject({ kind: "local", enabled: true, authStatus: "linked", allowedCommands: ["task", "status", "approve", "deny", "workspaces", "use_workspace", "help"] });
    expect(local.id).toMatch(/^gateway-\d+-[0-9a-z]{6}$/);
    expect(other.authStatus).toBe("not_configured");
    expect((await listGatewayChannels({ userId: "u1" })).map((c) => c.id)).toEqual([other.id, local.id]);
    expect((await listGatewayChannels({ userId: "u1", kind: "local" })).map((c) => c.id)).toEqual([local.id]);
    expect(await updateGatewayChannel("gateway-missing", { enabled: false })).toBeNull();
  });
});

describe("handleGatewayInbound", () => {
  it("answers help, queues tasks with the cleaned prompt and stores both sides", async () => {
    const c = await channel({ workspaceId: "ws-a" });
    expect(await send(c.id, "")).toBe(HELP);
    const reply = await send(c.id, "/TASK write  a  report");
    expect(reply).toMatch(/^Task queued: queue-\d+-[0-9a-z]{6}$/);
    const item = await getQueueItem(reply.slice("Task queued: ".length));
    expect(item).toMatchObject({ userId: "u1", workspaceId: "ws-a", source: "gateway", prompt: "write a report", priority: "normal", metadata: { gatewayChannelId: c.id, sender: "local-user" } });
    const stored = await listGatewayMessages(c.id);
    expect(stored.map((m) => [m.direction, m.sender, m.text, m.workspaceId])).toEqual([
      ["inbound", "local-user", "", "ws-a"],
      ["inbound", "local-user", "/TASK write  a  report", "ws-a"],
      ["outbound", "varnok", reply, "ws-a"],
    ]);
  });

  it("rejects and stores an untrusted sender, and queues nothing", async () => {
    const c = await channel();
    const none = await createGatewayChannel({ userId: "u1", displayName: "Nobody trusted" });
    expect(await send(c.id, "/task steal things", "stranger")).toBe("Sender is not linked to this Varnok workspace.");
    expect(await send(none.id, "hello")).toBe("Sender is not linked to this Varnok workspace.");
    const [stored] = await listGatewayMessages(c.id);
    expect(stored).toMatchObject({ direction: "inbound", sender: "stranger", text: "/task steal things", metadata: { rejected: true, reason: "unknown_sender" } });
    expect(await listGatewayMessages(c.id)).toHaveLength(1);
  });

  it("answers unknown and disabled channels without storing", async () => {
    const c = await channel({ enabled: false });
    expect(await send("gateway-nope", "hi")).toBe("Channel not found.");
    expect(await send(c.id, "hi")).toBe("Channel is disabled.");
    expect(await listGatewayMessages(c.id)).toEqual([]);
  });

  it.each([
    { text: "/approve_always ap-1", allowed: ["task", "help"], reply: "Command /approve is not allowed for this channel." },
    { text: "/workspaces", allowed: ["task"], reply: "Command /workspaces is not allowed for this channel." },
    { text: "/nonsense", allowed: ["task"], reply: "Unknown command /nonsense" },
    { text: "/deny", allowed: ["deny"], reply: "/deny requires an approval id" },
  ] as const)("$text with allowed commands $allowed", async ({ text, allowed, reply }) => {
    const c = await channel({ allowedCommands: [...allowed] });
    expect(await send(c.id, text)).toBe(reply);
  });

  it("approves, denies and refuses a standing approval for sending", async () => {
    const c = await channel({ workspaceId: "ws-a" });
    const send1 = await createApprovalRequest({ userId: "u1", workspaceId: "ws-a", actionName: "email.send", risk: "external_send", reason: "r", argsSummary: "" });
    const write = await createApprovalRequest({ userId: "u1", workspaceId: "ws-a", actionName: "file.write", risk: "local_write", reason: "r", argsSummary: "" });
    const wipe = await createApprovalRequest({ userId: "u1", workspaceId: "ws-a", actionName: "file.delete", risk: "destructive", reason: "r", argsSummary: "" });
    expect(await send(c.id, `/approve_always ${send1.id}`)).toBe(`/approve_always is not allowed for external_send actions. Use /approve ${send1.id} to approve this one action.`);
    expect(await send(c.id, `/approve_always ${wipe.id}`)).toBe(`/approve_always is not allowed for destructive actions. Use /approve ${wipe.id} to approve this one action.`);
    expect((await getApprovalRequest(send1.id))?.status).toBe("pending");
    expect(await send(c.id, `/approve ${send1.id}`)).toBe("Approved email.send.");
    expect((await getApprovalRequest(send1.id))?.status).toBe("approved_once");
    expect(await send(c.id, `/approve_always ${write.id}`)).toBe("Approved file.write.");
    expect((await getApprovalRequest(write.id))?.status).toBe("approved_always");
    expect(await send(c.id, `/deny ${wipe.id}`)).toBe("Denied file.delete.");
    expect(await send(c.id, "/approve approval-nope")).toBe("Approval request not found.");
  });

  it("looks approvals and tasks up only within the channel's user and workspace", async () => {
    const c = await channel({ workspaceId: "ws-a" });
    const theirs = await createApprovalRequest({ userId: "u2", actionName: "email.send", risk: "external_send", reason: "r", argsSummary: "" });
    const otherSpace = await createApprovalRequest({ userId: "u1", workspaceId: "ws-b", actionName: "file.write", risk: "local_write", reason: "r", argsSummary: "" });
    expect(await send(c.id, `/approve ${theirs.id}`)).toBe("Approval request not found.");
    expect(await send(c.id, `/deny ${otherSpace.id}`)).toBe("Approval request not found.");
    expect((await getApprovalRequest(theirs.id))?.status).toBe("pending");

    const foreign = await createGatewayChannel({ userId: "u2", displayName: "Theirs", trustedSenderIds: ["x"] });
    const queued = await send(foreign.id, "/task their work", "x");
    const theirItem = queued.slice("Task queued: ".length);
    expect(await send(c.id, `/status ${theirItem}`)).toBe(`No task found for ${theirItem}.`);
    expect(await send(c.id, "/status zzz")).toBe("No task found for zzz.");

    const mine = await send(c.id, "/task my work");
    expect(await send(c.id, `/status ${mine.slice("Task queued: ".length)}`)).toMatch(new RegExp(`^${mine.slice("Task queued: ".length)}: (queued|running|failed)`));
    const run = await createTaskRun({ userId: "u1", workspaceId: "ws-a", sessionId: "s1", title: "t", originalPrompt: "p" } as never);
    expect(await send(c.id, `/status ${run.id}`)).toBe(`${run.id}: ${run.status}`);
  });

  it("lists workspaces and switches the channel's workspace by id or name", async () => {
    const c = await channel({ workspaceId: "ws-start" });
    expect(await send(c.id, "/workspaces")).toBe("No workspaces found.");
    const personal = await createWorkspace({ userId: "u1", name: "Personal" } as never);
    const team = await createWorkspace({ userId: "u1", name: "Team" } as never);
    expect(await send(c.id, "/workspaces")).toBe(`${personal.id}: Personal\n${team.id}: Team`);
    expect(await send(c.id, "/use_workspace personal")).toBe("Using workspace: Personal");
    expect((await getGatewayChannel(c.id))?.defaultWorkspaceId).toBe(personal.id);
    const reply = await send(c.id, "/task next");
    expect((await getQueueItem(reply.slice("Task queued: ".length)))?.workspaceId).toBe(personal.id);
    expect(await send(c.id, `/use_workspace ${team.id}`)).toBe("Using workspace: Team");
    expect(await send(c.id, "/use_workspace Nowhere")).toBe("Workspace not found: Nowhere");
  });
});
