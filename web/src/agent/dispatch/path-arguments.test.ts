// Every path an action names is judged by the policy: the path arguments come from the registry, and every
// argument the dispatcher hands to a native command as a path is one the registry lists.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { AuditLog } from "../core/audit";
import { ApprovalBroker, executeAction, setPathResolver, type ApprovalPrompt } from "../core/approvals";
import type { ActionRequest } from "../core/protocol";
import { registryEntry, TOOL_REGISTRY, type PathUse } from "../core/registry";
import { policyForAutonomy } from "../core/risk";
import type { ActionContext } from "../core/types";
import { installRecordingBridge } from "../tools/testing/bridge";
import { ACTION_HANDLERS, dispatchAction } from "./index";
import { testContext } from "./testing";

const HOME = "/home/anna";
/** Where each kind of use is dangerous: a start-up file to write, a private key to read or send. */
const DANGER: Readonly<Record<Exclude<PathUse, "name">, string>> = {
  write: `${HOME}/.bashrc`,
  read: `${HOME}/.ssh/id_rsa`,
  send: `${HOME}/.ssh/id_rsa`,
};

/** The argument as the action carries it: a document model names its images under assets. */
function argumentValue(key: string, path: string): unknown {
  return key === "model" ? { title: "Report", assets: [{ path }] } : path;
}

type Row = [name: string, key: string, use: Exclude<PathUse, "name">];

// A download's save_as is a file name inside its target, never a path of its own (refused otherwise).
const NOT_A_PATH_OF_ITS_OWN = new Set(["browser.download save_as"]);

const ROWS: Row[] = TOOL_REGISTRY.flatMap((entry) =>
  Object.entries(entry.paths ?? {}).flatMap(([key, uses]) =>
    uses.filter((use): use is Row[2] => use !== "name" && !NOT_A_PATH_OF_ITS_OWN.has(`${entry.name} ${key}`)).map((use): Row => [entry.name, key, use]),
  ),
);

function semiContext(prompts: ApprovalPrompt[]): ActionContext {
  return {
    userId: "u1",
    sessionId: "s1",
    workspaceRoot: "~",
    task: "Tidy my notes",
    references: [],
    audit: new AuditLog(),
    approvals: new ApprovalBroker(async (prompt) => (prompts.push(prompt), { decision: "deny" })),
    activeSkills: [],
    autonomyMode: "semi",
  };
}

describe("every path argument of the registry is resolved and judged", () => {
  // The spelled path is harmless; only its resolution leads to the dangerous place.
  const spelled = "notes/today.txt";
  let resolvedTo = "";
  const asked: string[] = [];

  beforeAll(() =>
    setPathResolver(async (paths) => {
      asked.push(...paths);
      return paths.map((path) => (path === spelled ? resolvedTo : path === "~" ? HOME : `${HOME}/${path}`));
    }),
  );
  afterAll(() => setPathResolver(undefined));

  it("lists the arguments the dispatcher writes to, among them an export's target", () => {
    expect(registryEntry("sheet.export_csv")?.paths).toEqual({ path: ["read"], target_path: ["write"] });
  });

  it.each(ROWS)("%s: %s (%s) asks in semi mode when it leads somewhere dangerous", async (name, key, use) => {
    resolvedTo = DANGER[use];
    asked.length = 0;
    const prompts: ApprovalPrompt[] = [];
    const ran: ActionRequest[] = [];
    const action: ActionRequest = { action: name, [key]: argumentValue(key, spelled) };
    const result = await executeAction(action, semiContext(prompts), policyForAutonomy("semi"), async (a) => (ran.push(a), { success: true, output: "ok" }));
    expect(asked).toContain(spelled);
    expect(result.error).toBe("approval_denied");
    expect(prompts).toHaveLength(1);
    expect(ran).toEqual([]);
  });
});

const PROBE = "/tmp/varnok-probe/";
const probe = (key: string) => `${PROBE}${key}.txt`;

/** Arguments whose shape a handler checks before it calls anything. */
const SHAPED: Readonly<Record<string, unknown>> = {
  rows: [["a"]],
  cells: [{ row: 1, column: "A", value: "x" }],
  refs: [probe("refs")],
  paths: [probe("paths")],
  input_refs: [probe("input_refs")],
  model: { title: "Report", assets: [{ path: probe("model") }] },
  keys: ["ctrl", "s"],
  code: "print(1)",
};

/** Native command arguments that take a local path (the command's own key, at any depth). */
const NATIVE_PATH_KEY = /^(path|paths|from|to|fromPath|targetDir|outputDir|outputPath|workingDir|saveAs|src)$/;
const NATIVE_EXTRA: Readonly<Record<string, readonly string[]>> = { browser_download: ["target"] };
const NATIVE_NOT_PATH: Readonly<Record<string, readonly string[]>> = { artifact_convert: ["to"] };

function isNativePathKey(command: string, key: string): boolean {
  if (NATIVE_NOT_PATH[command]?.includes(key)) return false;
  return NATIVE_PATH_KEY.test(key) || (NATIVE_EXTRA[command]?.includes(key) ?? false);
}

/** The action keys whose probe value reached a path argument of the command. */
function probedKeys(command: string, value: unknown, key = "", found = new Set<string>()): Set<string> {
  if (typeof value === "string") {
    if (isNativePathKey(command, key)) for (const match of value.matchAll(/\/tmp\/varnok-probe\/([A-Za-z_]+)\.txt/g)) found.add(match[1]);
  } else if (Array.isArray(value)) {
    for (const entry of value) probedKeys(command, entry, key, found);
  } else if (value !== null && typeof value === "object") {
    for (const [inner, entry] of Object.entries(value as Record<string, unknown>)) probedKeys(command, entry, inner, found);
  }
  return found;
}

function answer(name: string): unknown {
  if (name === "fs_metadata") return JSON.stringify({ is_file: true, is_dir: false, size: 3, modified_unix: 1 });
  if (name === "dir_list") return [];
  if (name === "sheet_read") return JSON.stringify({ rows: [["a"]] });
  if (name === "fs_resolve_paths") return [];
  return "{}";
}

describe("no action hands a local path to a native command under an argument the registry does not list", () => {
  const bridge = installRecordingBridge((name) => answer(name));
  beforeAll(() => vi.stubGlobal("fetch", async () => Promise.reject(new Error("no network in this test"))));
  afterAll(() => {
    vi.unstubAllGlobals();
    bridge.uninstall();
  });

  it.each(Object.keys(ACTION_HANDLERS))("%s", async (name) => {
    bridge.calls.length = 0;
    // Every argument the handler asks for is there, each a path of its own.
    const action = new Proxy({ action: name } as ActionRequest, {
      get: (target, key) => (typeof key !== "string" ? undefined : key === "action" ? target.action : key in SHAPED ? SHAPED[key] : probe(key)),
    });
    await dispatchAction(action, testContext()).catch(() => undefined);
    const reached = new Set(bridge.calls.flatMap((call) => [...probedKeys(call.name, call.args)]));
    const declared = Object.keys(registryEntry(name)?.paths ?? {});
    expect([...reached].filter((key) => !declared.includes(key))).toEqual([]);
  });
});
