// @vitest-environment node
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { startBillingoStandin, type BillingoStandin } from "../../../../tools/standins/services/billingo";
import { hasNativeInvoke, invokeBinary } from "../../../src/agent/tools/testing/bridge";
import { setBuildSettingsSource } from "../../../src/data/secrets";
import { BILLINGO_TOOLS } from "../../../src/tools/billingo";

describe.skipIf(!hasNativeInvoke())("Billingo PDF download through the real file_write_bytes", () => {
  let bl: BillingoStandin;
  let root: string;

  beforeAll(async () => {
    bl = await startBillingoStandin();
    setBuildSettingsSource(() => bl.settings());
    root = mkdtempSync(join(tmpdir(), "billingo-native-"));
    // The path plug-in lives in the shell; the byte writer is the real command.
    (globalThis as { window?: unknown }).window = {
      __VARNOK__: {
        label: "main",
        transport: "webkit",
        transformCallback: () => 0,
        unregisterCallback: () => undefined,
        invoke: async (name: string, args: Record<string, unknown>) => {
          if (name === "plugin:path|resolve_directory") return join(root, "Downloads", String(args.path ?? ""));
          if (name === "plugin:path|join") return join(...(args.paths as string[]));
          return JSON.parse(execFileSync(invokeBinary, [name, JSON.stringify(args)], { encoding: "utf8", maxBuffer: 64 << 20 }));
        },
      },
    };
  });
  afterAll(async () => {
    delete (globalThis as { window?: unknown }).window;
    await bl?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it("keeps the bytes it reports, in a PDF that qpdf accepts", async () => {
    const doc = bl.addDocument();
    const r = await BILLINGO_TOOLS.find((t) => t.name === "billingo.download_invoice_pdf")!.run({ id: doc.id }, { BILLINGO_API_KEY: bl.apiKey });
    expect(r.success).toBe(true);
    const file = r.details!.path as string;
    expect(file).toBe(join(root, "Downloads", "Billingo", `billingo-invoice-${doc.id}.pdf`));
    const bytes = readFileSync(file);
    expect(bytes.length).toBe(r.details!.bytes);
    expect(bytes.equals(bl.pdfOf(doc.id))).toBe(true);
    expect(execFileSync("qpdf", ["--check", file], { encoding: "utf8" })).toMatch(/No syntax or stream encoding errors/);
  });
});
