/** Gives every user the built-in pack automations as drafts, upgrades outdated ones, and never re-adds a deleted one. */
import { getCoworkerBackend } from "../../data/collections";
import { createAutomation, listAutomations, updateAutomation } from "../store";
import type { Automation } from "../types";
import { AUTOMATION_PACKS, PACK_VERSION, automationFromPack, type AutomationPack } from "./packs";

const SEEDED_KEY_PREFIX = "builtin_automation_packs:";

export function seededPacksKey(owner: { userId: string; workspaceId?: string }): string {
  return `${SEEDED_KEY_PREFIX}${owner.userId}:${owner.workspaceId ?? "-"}`;
}

/**
 * The packs given to an owner so far, kept in the store beside the automations (in the cloud for a
 * project), so that a pack the user deleted stays deleted on every machine.
 */
export const PACK_RECORDS = "automation_pack_records";

interface PackRecord {
  id: string;
  userId: string;
  workspaceId?: string;
  seededPackIds: string[];
}

const textList = (value: unknown) => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

/** Packs noted in this web view's storage by earlier versions count as given too. */
function readLegacySeeded(key: string): string[] {
  try {
    return textList(JSON.parse(localStorage.getItem(key) ?? "[]"));
  } catch {
    return [];
  }
}

async function readSeeded(key: string): Promise<Set<string>> {
  const record = await getCoworkerBackend().get<PackRecord>(PACK_RECORDS, key);
  return new Set([...textList(record?.seededPackIds), ...readLegacySeeded(key)]);
}

async function writeSeeded(key: string, owner: { userId: string; workspaceId?: string }, ids: Set<string>): Promise<void> {
  const record: PackRecord = { id: key, userId: owner.userId, ...(owner.workspaceId !== undefined ? { workspaceId: owner.workspaceId } : {}), seededPackIds: [...ids].sort() };
  await getCoworkerBackend().put(PACK_RECORDS, record);
}

function packIdOf(automation: Automation): string | null {
  const meta = automation.metadata;
  return meta?.isBuiltIn === true && typeof meta.builtInPackId === "string" ? meta.builtInPackId : null;
}

async function upgrade(existing: Automation, pack: AutomationPack, owner: { userId: string; workspaceId?: string }): Promise<Automation> {
  const meta = existing.metadata ?? {};
  const version = typeof meta.builtInVersion === "number" ? meta.builtInVersion : 0;
  if (meta.userCustomized === true || version >= PACK_VERSION) return existing;
  const fresh = automationFromPack(pack, owner);
  const updated = await updateAutomation(existing.id, {
    name: fresh.name,
    description: fresh.description,
    trigger: fresh.trigger,
    taskTemplate: fresh.taskTemplate,
    prompt: fresh.prompt,
    referencedContext: fresh.referencedContext,
    steps: fresh.steps,
    verificationChecklist: fresh.verificationChecklist,
    safetyPolicy: fresh.safetyPolicy,
    setupPlan: fresh.setupPlan,
    metadata: { ...meta, ...fresh.metadata },
  });
  return updated ?? existing;
}

async function ensure(owner: { userId: string; workspaceId?: string }): Promise<Automation[]> {
  const key = seededPacksKey(owner);
  // An unreadable record must not re-create deleted packs: the failure ends the pass.
  const seeded = await readSeeded(key);
  const mine = await listAutomations({ userId: owner.userId, workspaceId: owner.workspaceId, includeDisabled: true });
  const byPack = new Map<string, Automation>();
  for (const automation of mine) {
    const packId = packIdOf(automation);
    if (packId && !byPack.has(packId)) byPack.set(packId, automation);
  }
  const result: Automation[] = [];
  for (const pack of AUTOMATION_PACKS) {
    const existing = byPack.get(pack.packId);
    if (existing) {
      seeded.add(pack.packId);
      result.push(await upgrade(existing, pack, owner));
    } else if (!seeded.has(pack.packId)) {
      result.push(await createAutomation(automationFromPack(pack, owner)));
      seeded.add(pack.packId);
      await writeSeeded(key, owner, seeded);
    }
  }
  await writeSeeded(key, owner, seeded);
  return result;
}

// A page that loads twice at once must not create every pack twice.
const inFlight = new Map<string, Promise<Automation[]>>();

export function ensureBuiltInAutomations(owner: { userId: string; workspaceId?: string }): Promise<Automation[]> {
  const key = seededPacksKey(owner);
  const running = inFlight.get(key);
  if (running) return running;
  const run = ensure(owner).finally(() => inFlight.delete(key));
  inFlight.set(key, run);
  return run;
}
