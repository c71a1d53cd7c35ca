/** Gives every user the built-in pack automations as drafts, upgrades outdated ones, and never re-adds a deleted one. */
import { createAutomation, listAutomations, updateAutomation } from "../store";
import type { Automation } from "../types";
import { AUTOMATION_PACKS, PACK_VERSION, automationFromPack, type AutomationPack } from "./packs";

const SEEDED_KEY_PREFIX = "builtin_automation_packs:";

export function seededPacksKey(owner: { userId: string; workspaceId?: string }): string {
  return `${SEEDED_KEY_PREFIX}${owner.userId}:${owner.workspaceId ?? "-"}`;
}

function readSeeded(key: string): Set<string> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(key) ?? "[]");
    return new Set(Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === "string") : []);
  } catch {
    return new Set();
  }
}

function writeSeeded(key: string, ids: Set<string>): void {
  try {
    localStorage.setItem(key, JSON.stringify([...ids]));
  } catch {
    // unreachable storage: the packs are simply offered again next time
  }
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
  const seeded = readSeeded(key);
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
      writeSeeded(key, seeded);
    }
  }
  writeSeeded(key, seeded);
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
