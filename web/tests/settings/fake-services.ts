/** Settings services in memory for the page and Doctor tests; each store records what it was asked. */
import { defaultSettingsServices, type MemoryEntry, type SettingsServices } from "../../src/settings/services";

export interface FakeMemory {
  entries: (MemoryEntry & { userId: string; scope: string; status: string; title: string })[];
  calls: string[];
}

export function fakeServices(overrides: Partial<SettingsServices> = {}): { services: SettingsServices; memory: FakeMemory } {
  const memory: FakeMemory = { entries: [], calls: [] };
  let next = 1;
  const services: SettingsServices = {
    ...defaultSettingsServices,
    memory: {
      listMemoryEntries: async ({ userId, scope, status }) =>
        memory.entries.filter((e) => e.userId === userId && (scope === undefined || e.scope === scope) && (status === undefined || e.status === status)).map((e) => ({ ...e })),
      createMemoryEntry: async (input) => {
        const id = `m${next++}`;
        memory.calls.push(`create:${input.scope ?? ""}:${input.title}`);
        memory.entries.push({ id, userId: input.userId, scope: input.scope ?? "global", status: "active", title: input.title, content: input.content, createdAt: "2026-12-14T10:00:00.000Z" });
        return { id };
      },
      updateMemoryEntry: async (id, changes) => {
        memory.calls.push(`update:${id}:${changes.title}`);
        memory.entries = memory.entries.map((e) => (e.id === id ? { ...e, ...changes } : e));
      },
      deleteMemoryEntry: async (id) => {
        memory.calls.push(`delete:${id}`);
        memory.entries = memory.entries.filter((e) => e.id !== id);
      },
      archiveMemoryEntry: async (id) => {
        memory.calls.push(`archive:${id}`);
        memory.entries = memory.entries.map((e) => (e.id === id ? { ...e, status: "archived" } : e));
      },
    },
    workspaces: {
      createWorkspace: async () => ({ id: `w${next++}` }),
      deleteWorkspace: async () => undefined,
    },
    connections: { googleWorkspaceStatus: async () => "missing_auth", listConnections: async () => [] },
    ...overrides,
  };
  return { services, memory };
}
