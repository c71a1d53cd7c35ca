// @vitest-environment node
// The protocol's conformance suite, client side: the scenarios that apply to a client without
// elicitation, SSE resumption or MCP authorization.
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";

const standins = fileURLToPath(new URL("../../../tools/standins", import.meta.url));
const client = fileURLToPath(new URL("./conformance-client.ts", import.meta.url));
const out = mkdtempSync(join(tmpdir(), "mcp-conformance-"));
afterAll(() => rmSync(out, { recursive: true, force: true }));

function scenario(name: string): Promise<string> {
  const bin = join(standins, "node_modules/.bin");
  return new Promise((resolve) => {
    execFile(
      join(bin, "conformance"),
      ["client", "--command", `${join(bin, "tsx")} ${client}`, "--scenario", name, "--timeout", "60000", "-o", out],
      { cwd: standins, timeout: 120_000 },
      (_error, stdout, stderr) => resolve(`${stdout}\n${stderr}`),
    );
  });
}

describe("conformance client scenarios", () => {
  it.each(["initialize", "tools_call"])("%s passes", async (name) => {
    const said = await scenario(name);
    expect(said).toContain("OVERALL: PASSED");
    expect(said).toMatch(/Passed: (\d+)\/\1, 0 failed/);
  }, 150_000);
});
