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

// Competing writers make a compare-and-set fail; each retry reads the record again.
const MARK_TRIES = 8;

/**
 * Adds pack ids to the owner's stored record with a compare-and-set: an id another pass or machine stored
 * in between stays, and nothing is written when every id is already there, so a pass that read the record
 * earlier never writes that older copy back.
 */
async function markGiven(key: string, owner: { userId: string; workspaceId?: string }, ids: readonly string[]): Promise<void> {
  const store = getCoworkerBackend();
  for (let attempt = 0; attempt < MARK_TRIES; attempt++) {
    const current = await store.get<PackRecord>(PACK_RECORDS, key);
    const stored = new Set(textList(current?.seededPackIds));
    if (ids.every((id) => stored.has(id))) return;
    const record: PackRecord = {
      id: key,
      userId: owner.userId,
      ...(owner.workspaceId !== undefined ? { workspaceId: owner.workspaceId } : {}),
      seededPackIds: [...new Set([...stored, ...ids])].sort(),
    };
    if (await store.replaceIf(PACK_RECORDS, current, record)) return;
  }
  throw new Error(`the record of built-in automations given (${key}) kept changing while it was written`);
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
  const record = await getCoworkerBackend().get<PackRecord>(PACK_RECORDS, key);
  const recorded = new Set(textList(record?.seededPackIds));
  const seeded = new Set([...recorded, ...readLegacySeeded(key)]);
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
      // Marked only once its draft is stored: a failed write leaves the pack to the next pass.
      result.push(await createAutomation(automationFromPack(pack, owner)));
      await markGiven(key, owner, [pack.packId]);
      seeded.add(pack.packId);
      recorded.add(pack.packId);
    }
  }
  const unrecorded = [...seeded].filter((id) => !recorded.has(id));
  if (unrecorded.length > 0) await markGiven(key, owner, unrecorded);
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
