import { afterEach, describe, expect, it, vi } from "vitest";

import { emit, errorText, invoke, invokeResult, isDesktopShell, listen, sql, store, type ShellBridge } from "../../src/shell/ipc";

type Handler = (name: string, args: unknown) => Promise<unknown>;

/** Installs a stand-in bridge the way the shell's page script does. */
function installBridge(handler: Handler) {
  const callbacks = new Map<number, (data: unknown) => void>();
  let next = 1;
  const calls: { name: string; args: unknown }[] = [];
  const bridge: ShellBridge = {
    label: "main",
    transport: "webkit",
    invoke: (name, args) => {
      calls.push({ name, args });
      return handler(name, args);
    },
    transformCallback: (cb) => {
      const id = next++;
      callbacks.set(id, cb);
      return id;
    },
    unregisterCallback: (id) => void callbacks.delete(id),
  };
  window.__VARNOK__ = bridge;
  return { calls, callbacks };
}

afterEach(() => {
  delete window.__VARNOK__;
});

describe("invoke", () => {
  it("rejects outside the desktop shell", async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invoke("fs_exists", { path: "/" })).rejects.toBe("desktop_shell_unavailable: fs_exists");
  });

  it("passes the name and arguments and resolves with the answer", async () => {
    const { calls } = installBridge(async () => true);
    expect(isDesktopShell()).toBe(true);
    await expect(invoke("fs_exists", { path: "/tmp" })).resolves.toBe(true);
    expect(calls).toEqual([{ name: "fs_exists", args: { path: "/tmp" } }]);
  });

  it("invokeResult turns a rejection into its error line", async () => {
    installBridge(async (name) => {
      throw `Command ${name} not allowed by ACL`;
    });
    await expect(invokeResult("plugin:opener|open_path", {})).resolves.toEqual({
      ok: false,
      error: "Command plugin:opener|open_path not allowed by ACL",
    });
  });

  it("invokeResult gives the value on success", async () => {
    installBridge(async () => ({ rowsAffected: 1, lastInsertId: 7 }));
    await expect(invokeResult("plugin:sql|execute")).resolves.toEqual({ ok: true, value: { rowsAffected: 1, lastInsertId: 7 } });
  });

  it("errorText keeps strings and reads errors", () => {
    expect(errorText("x failed")).toBe("x failed");
    expect(errorText(new Error("boom"))).toBe("boom");
    expect(errorText({ a: 1 })).toBe('{"a":1}');
  });
});

describe("events", () => {
  it("listen registers a callback, delivers events and unlistens", async () => {
    const { calls, callbacks } = installBridge(async (name) => (name === "plugin:event|listen" ? 42 : null));
    const seen = vi.fn();
    const unlisten = await listen<string>("oauth://url", seen);
    const listenCall = calls[0];
    expect(listenCall.name).toBe("plugin:event|listen");
    const handler = (listenCall.args as { handler: number }).handler;
    callbacks.get(handler)!({ event: "oauth://url", id: 42, payload: "http://127.0.0.1:14200/?code=1" });
    expect(seen).toHaveBeenCalledWith({ event: "oauth://url", id: 42, payload: "http://127.0.0.1:14200/?code=1" });
    await unlisten();
    expect(calls[1]).toEqual({ name: "plugin:event|unlisten", args: { event: "oauth://url", eventId: 42 } });
    expect(callbacks.has(handler)).toBe(false);
  });

  it("emit sends a null payload when none is given", async () => {
    const { calls } = installBridge(async () => null);
    await emit("agent-overlay-update");
    expect(calls[0]).toEqual({ name: "plugin:event|emit", args: { event: "agent-overlay-update", payload: null } });
  });
});

describe("plug-in wrappers", () => {
  it("store.get reads the [value, exists] answer", async () => {
    installBridge(async (name, args) => {
      if (name === "plugin:store|load") return 3;
      if (name === "plugin:store|get") return (args as { key: string }).key === "session" ? [{ token: "t" }, true] : [null, false];
      return null;
    });
    const s = await store.load("auth.dat");
    expect(s.rid).toBe(3);
    await expect(s.get("session")).resolves.toEqual({ token: "t" });
    await expect(s.get("missing")).resolves.toBeUndefined();
  });

  it("sql passes the connection string back with each statement", async () => {
    const { calls } = installBridge(async (name, args) => (name === "plugin:sql|load" ? (args as { db: string }).db : []));
    const db = await sql.load("sqlite:varnok_abc.db");
    await db.select("SELECT * FROM t WHERE id = ?", [1]);
    expect(calls[1]).toEqual({
      name: "plugin:sql|select",
      args: { db: "sqlite:varnok_abc.db", query: "SELECT * FROM t WHERE id = ?", values: [1] },
    });
  });
});
