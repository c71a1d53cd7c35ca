// An in-memory local storage and the secret plug-in stand-in, for the logins tests in node.
import { secretPluginHandlers } from "../../../tests/data/secret-plugin";
import { installRecordingBridge, type RecordingBridge } from "../tools/testing/bridge";
import { resetAppProfilesCache } from "./app-profiles";
import { resetBrowserProfilesCache, resetNativeAutofillMemory } from "./browser-profiles";
import { resetSavedLoginsCache } from "./saved-logins";

export class MemoryStorage implements Storage {
  private readonly map = new Map<string, string>();
  get length(): number {
    return this.map.size;
  }
  clear(): void {
    this.map.clear();
  }
  getItem(key: string): string | null {
    return this.map.get(key) ?? null;
  }
  key(index: number): string | null {
    return [...this.map.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    this.map.delete(key);
  }
  setItem(key: string, value: string): void {
    this.map.set(key, String(value));
  }
}

/** Fresh storage and fresh in-memory lists; `browser` answers every command but the secret plug-in's. */
export function freshLoginsEnvironment(browser: (name: string, args: Record<string, unknown>) => unknown = () => null): {
  storage: MemoryStorage;
  bridge: RecordingBridge;
  restore(): void;
} {
  const storage = new MemoryStorage();
  const g = globalThis as { localStorage?: Storage };
  const previous = g.localStorage;
  g.localStorage = storage;
  resetSavedLoginsCache();
  resetAppProfilesCache();
  resetBrowserProfilesCache();
  resetNativeAutofillMemory();
  const secrets = secretPluginHandlers();
  const bridge = installRecordingBridge((name, args) => (name in secrets ? secrets[name](args) : browser(name, args)));
  return {
    storage,
    bridge,
    restore() {
      bridge.uninstall();
      if (previous === undefined) delete g.localStorage;
      else g.localStorage = previous;
    },
  };
}
