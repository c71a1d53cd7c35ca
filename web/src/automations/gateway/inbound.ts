/** One inbound gateway message: sender check, storage, command, one reply text. */
import { listApprovalRequests, resolveApprovalRequest } from "../../agent/core/approvals";
import { getTaskRun } from "../../agent/core/task-runs";
import { listWorkspaces } from "../../workspaces/workspaces";
import { enqueueTask, getQueueItem } from "../queue/queue";
import { getGatewayChannel, saveGatewayMessage, updateGatewayChannel, type GatewayChannel } from "./channels";
import { GATEWAY_HELP_TEXT, parseGatewayCommand } from "./parser";

export interface GatewayInbound {
  channelId: string;
  sender: string;
  text: string;
  externalMessageId?: string;
  attachments?: unknown[];
  metadata?: Record<string, unknown>;
}

export const UNKNOWN_SENDER_REPLY = "Sender is not linked to this Varnok workspace.";
export const GATEWAY_REPLY_SENDER = "varnok";
// "Always" would let every later action of these kinds through unasked; each one needs its own approval.
const NO_STANDING_APPROVAL: ReadonlySet<string> = new Set(["external_send", "destructive", "credential_access"]);

function channelWorkspace(channel: GatewayChannel): string | undefined {
  return channel.defaultWorkspaceId ?? channel.workspaceId;
}

/** Lookups see only what belongs to the channel's user and, when the channel has one, its workspace. */
function inScope(record: { userId?: string; workspaceId?: string }, channel: GatewayChannel, workspaceId: string | undefined): boolean {
  return record.userId === channel.userId && (workspaceId === undefined || record.workspaceId === workspaceId);
}

async function statusReply(taskId: string, channel: GatewayChannel, workspaceId: string | undefined): Promise<string> {
  const item = await getQueueItem(taskId);
  if (item && inScope(item, channel, workspaceId)) return `${item.id}: ${item.status}${item.progress ? ` - ${item.progress}` : ""}`;
  const run = await getTaskRun(taskId);
  if (run && inScope(run, channel, workspaceId)) return `${run.id}: ${run.status}${run.summary ? ` - ${run.summary}` : ""}`;
  return `No task found for ${taskId}.`;
}

async function findApproval(approvalId: string, channel: GatewayChannel, workspaceId: string | undefined) {
  const requests = await listApprovalRequests({ userId: channel.userId, workspaceId });
  return requests.find((r) => r.id === approvalId) ?? null;
}

export async function handleGatewayInbound(input: GatewayInbound): Promise<string> {
  const channel = await getGatewayChannel(input.channelId);
  if (!channel) return "Channel not found.";
  if (!channel.enabled) return "Channel is disabled.";

  const given = { externalMessageId: input.externalMessageId, sender: input.sender, text: input.text, attachments: input.attachments };
  if (!(channel.trustedSenderIds ?? []).includes(input.sender)) {
    await saveGatewayMessage({
      channelId: channel.id,
      userId: channel.userId,
      workspaceId: channel.workspaceId,
      direction: "inbound",
      ...given,
      metadata: { rejected: true, reason: "unknown_sender", ...input.metadata },
    });
    return UNKNOWN_SENDER_REPLY;
  }

  const workspaceId = channelWorkspace(channel);
  await saveGatewayMessage({ channelId: channel.id, userId: channel.userId, workspaceId, direction: "inbound", ...given, metadata: input.metadata });

  const command = parseGatewayCommand(input.text);
  if (command.kind !== "unknown" && !channel.allowedCommands.includes(command.kind)) return `Command /${command.kind} is not allowed for this channel.`;

  switch (command.kind) {
    case "task": {
      const item = await enqueueTask({
        userId: channel.userId,
        workspaceId,
        source: "gateway",
        prompt: command.prompt,
        priority: "normal",
        metadata: { gatewayChannelId: channel.id, sender: input.sender, attachments: input.attachments },
      });
      const reply = `Task queued: ${item.id}`;
      await saveGatewayMessage({ channelId: channel.id, userId: channel.userId, workspaceId, direction: "outbound", sender: GATEWAY_REPLY_SENDER, text: reply });
      return reply;
    }
    case "status":
      return statusReply(command.taskId, channel, workspaceId);
    case "approve": {
      const request = await findApproval(command.approvalId, channel, workspaceId);
      if (!request) return "Approval request not found.";
      if (command.always && NO_STANDING_APPROVAL.has(String(request.risk))) {
        return `/approve_always is not allowed for ${request.risk} actions. Use /approve ${request.id} to approve this one action.`;
      }
      const resolved = await resolveApprovalRequest(request.id, command.always ? "approved_always" : "approved_once");
      return resolved ? `Approved ${resolved.actionName}.` : "Approval request not found.";
    }
    case "deny": {
      const request = await findApproval(command.approvalId, channel, workspaceId);
      const resolved = request ? await resolveApprovalRequest(request.id, "denied") : null;
      return resolved ? `Denied ${resolved.actionName}.` : "Approval request not found.";
    }
    case "workspaces": {
      const workspaces = await listWorkspaces(channel.userId);
      return workspaces.length > 0 ? workspaces.map((w) => `${w.id}: ${w.name}`).join("\n") : "No workspaces found.";
    }
    case "use_workspace": {
      const wanted = command.workspace.toLowerCase();
      const found = (await listWorkspaces(channel.userId)).find((w) => w.id === command.workspace || w.name.toLowerCase() === wanted);
      if (!found) return `Workspace not found: ${command.workspace}`;
      await updateGatewayChannel(channel.id, { defaultWorkspaceId: found.id });
      return `Using workspace: ${found.name}`;
    }
    case "help":
      return GATEWAY_HELP_TEXT;
    case "unknown":
      return command.reason;
  }
}
