/** Gateway channels and the messages they carried, in the local collection store. */
import { getCoworkerBackend, newRecordId } from "../../data/collections";
import { GATEWAY_COMMAND_KINDS, type GatewayCommandKind } from "./parser";

export const GATEWAY_CHANNELS = "gateway_channels";
export const GATEWAY_MESSAGES = "gateway_messages";

export interface GatewayChannel {
  id: string;
  userId: string;
  workspaceId?: string;
  kind: string;
  displayName: string;
  enabled: boolean;
  authStatus: string;
  allowedCommands: GatewayCommandKind[];
  defaultWorkspaceId?: string;
  trustedSenderIds?: string[];
  createdAt: string;
  updatedAt: string;
  metadata?: Record<string, unknown>;
}

export interface CreateGatewayChannelInput {
  userId: string;
  workspaceId?: string;
  kind?: string;
  displayName: string;
  enabled?: boolean;
  allowedCommands?: GatewayCommandKind[];
  defaultWorkspaceId?: string;
  trustedSenderIds?: string[];
  metadata?: Record<string, unknown>;
}

export interface GatewayMessage {
  id: string;
  createdAt: string;
  channelId: string;
  userId: string;
  workspaceId?: string;
  externalMessageId?: string;
  direction: "inbound" | "outbound";
  sender: string;
  text: string;
  attachments?: unknown[];
  metadata?: Record<string, unknown>;
}

export type SaveGatewayMessageInput = Omit<GatewayMessage, "id" | "createdAt">;

let lastStamp = 0;

/** Strictly increasing within the process, so a reply never sorts before the message it answers. */
function stamp(): number {
  lastStamp = Math.max(Date.now(), lastStamp + 1);
  return lastStamp;
}

function dropUndefined<T extends object>(record: T): T {
  return Object.fromEntries(Object.entries(record).filter(([, v]) => v !== undefined)) as T;
}

export async function createGatewayChannel(input: CreateGatewayChannelInput): Promise<GatewayChannel> {
  const now = stamp();
  const at = new Date(now).toISOString();
  const kind = input.kind ?? "local";
  const channel: GatewayChannel = dropUndefined({
    id: newRecordId("gateway", now),
    userId: input.userId,
    workspaceId: input.workspaceId,
    kind,
    displayName: input.displayName,
    enabled: input.enabled ?? true,
    authStatus: kind === "local" ? "linked" : "not_configured",
    allowedCommands: [...(input.allowedCommands ?? GATEWAY_COMMAND_KINDS)],
    defaultWorkspaceId: input.defaultWorkspaceId,
    trustedSenderIds: input.trustedSenderIds ? [...input.trustedSenderIds] : undefined,
    createdAt: at,
    updatedAt: at,
    metadata: input.metadata,
  });
  await getCoworkerBackend().put(GATEWAY_CHANNELS, channel);
  return channel;
}

export async function getGatewayChannel(id: string): Promise<GatewayChannel | null> {
  return getCoworkerBackend().get<GatewayChannel>(GATEWAY_CHANNELS, id);
}

export async function listGatewayChannels(filter: { userId: string; kind?: string }): Promise<GatewayChannel[]> {
  const all = await getCoworkerBackend().all<GatewayChannel>(GATEWAY_CHANNELS);
  return all
    .filter((c) => c.userId === filter.userId && (filter.kind === undefined || c.kind === filter.kind))
    .sort((a, b) => b.createdAt.localeCompare(a.createdAt));
}

export async function updateGatewayChannel(id: string, patch: Partial<Omit<GatewayChannel, "id">>): Promise<GatewayChannel | null> {
  const current = await getGatewayChannel(id);
  if (!current) return null;
  const merged: GatewayChannel = { ...current, ...patch, id, updatedAt: new Date(stamp()).toISOString() };
  await getCoworkerBackend().put(GATEWAY_CHANNELS, merged);
  return merged;
}

export async function saveGatewayMessage(input: SaveGatewayMessageInput): Promise<GatewayMessage> {
  const now = stamp();
  const message: GatewayMessage = dropUndefined({ id: newRecordId("gateway-msg", now), createdAt: new Date(now).toISOString(), ...input });
  await getCoworkerBackend().put(GATEWAY_MESSAGES, message);
  return message;
}

export async function listGatewayMessages(channelId: string): Promise<GatewayMessage[]> {
  const all = await getCoworkerBackend().all<GatewayMessage>(GATEWAY_MESSAGES);
  return all.filter((m) => m.channelId === channelId).sort((a, b) => a.createdAt.localeCompare(b.createdAt));
}
