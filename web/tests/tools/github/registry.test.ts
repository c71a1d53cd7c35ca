import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { startGithubStandin, type GithubStandin } from "../../../../tools/standins/services/github";
import { freshRun, type Modules } from "../../connections/setup";

let gh: GithubStandin;
let m: Modules;
const ctx = { userId: "u1" };

beforeAll(async () => {
  gh = await startGithubStandin();
  gh.addRepo("octo", "hello").files.set("a.txt", { content: Buffer.from("helló"), sha: "e".repeat(40) });
});
afterAll(() => gh.stop());
beforeEach(async () => {
  localStorage.clear();
  m = await freshRun({}, gh.settings());
});
afterEach(() => {
  delete window.__VARNOK__;
});

describe("the GitHub pack through the connection registry", () => {
  it("runs with the connected account's token and declares its risks", async () => {
    await m.accounts.createConnectedAccount({ ctx, providerId: "github", accountLabel: "me", authType: "oauth2", tokens: { access_token: gh.token } });
    const registry = m.registry.createConnectionRegistryForContext(ctx);
    expect(await registry.call("github", "read_file", { owner: "octo", repo: "hello", path: "a.txt" })).toEqual({ success: true, output: "helló" });
    expect(gh.requests.at(-1)!.headers.authorization).toBe(`Bearer ${gh.token}`);
    expect(["read_file", "github.write_file", "test_connection"].map((n) => m.registry.connectionToolDeclaredRisk(n))).toEqual(["external_read", "external_write", "external_read"]);
  });
});
