import { afterEach, describe, expect, it, vi } from "vitest";

import { capToolText, MCP_RESULT_MAX_CHARS } from "../../src/mcp/http-client";
import type { ShellBridge } from "../../src/shell/ipc";
import { nativeServiceTransport, serviceFetch, setServiceTransport } from "../../src/shell/service-fetch";

/** A bridge that answers http_fetch with `answer` (or rejects with it when it is a string) and keeps the calls. */
function nativeSide(answer: unknown) {
  const calls: Record<string, unknown>[] = [];
  const bridge: ShellBridge = {
    label: "main",
    transport: "webkit",
    invoke: async (name, args) => {
      if (name !== "http_fetch") throw `Command ${name} not found`;
      calls.push(args as Record<string, unknown>);
      if (typeof answer === "string") throw answer;
      return answer;
    },
    transformCallback: () => 0,
    unregisterCallback: () => undefined,
  };
  window.__VARNOK__ = bridge;
  setServiceTransport(nativeServiceTransport);
  return calls;
}

afterEach(() => {
  delete window.__VARNOK__;
  setServiceTransport(null);
  vi.unstubAllGlobals();
});

describe("serviceFetch through the native side", () => {
  it("sends text bodies as text and other bodies as Base64 with their type", async () => {
    const cases: { body: BodyInit; expected: Record<string, unknown> }[] = [
      { body: '{"a":"ő"}', expected: { body: '{"a":"ő"}' } },
      { body: new Uint8Array([0, 255, 10]), expected: { bodyBase64: "AP8K" } },
      { body: new URLSearchParams({ q: "a b" }), expected: { bodyBase64: btoa("q=a+b"), headers: { "content-type": "application/x-www-form-urlencoded;charset=UTF-8" } } },
    ];
    for (const { body, expected } of cases) {
      const calls = nativeSide({ status: 200, headers: [], body: "" });
      await serviceFetch("https://api.example.test/x", { method: "POST", body });
      expect(calls[0]).toMatchObject({ method: "POST", url: "https://api.example.test/x", ...expected });
    }
  });

  it("passes headers, the awaited event id and a refused redirect on", async () => {
    const calls = nativeSide({ status: 200, headers: [], body: "" });
    await serviceFetch("https://mcp.example.test/", { headers: { "X-API-KEY": "k" }, sseUntilId: "4", redirect: "error" });
    expect(calls[0]).toEqual({ method: "GET", url: "https://mcp.example.test/", headers: { "x-api-key": "k" }, sseUntilId: "4", followRedirects: false });
  });

  it("answers a Response with status, headers, text and bytes", async () => {
    nativeSide({ status: 201, url: "https://api.example.test/y", redirected: true, headers: [["content-type", "application/json"], ["x-seen", "1"]], body: '{"ok":true}' });
    const res = await serviceFetch("https://api.example.test/x");
    expect([res.status, res.ok, res.url, res.redirected, res.headers.get("x-seen")]).toEqual([201, true, "https://api.example.test/y", true, "1"]);
    expect(await res.json()).toEqual({ ok: true });

    nativeSide({ status: 200, headers: [["content-type", "application/pdf"]], bodyBase64: "JVBERgD/" });
    const pdf = new Uint8Array(await (await serviceFetch("https://api.example.test/pdf")).arrayBuffer());
    expect([...pdf]).toEqual([0x25, 0x50, 0x44, 0x46, 0x00, 0xff]);

    nativeSide({ status: 204, headers: [] });
    expect(await (await serviceFetch("https://api.example.test/empty")).text()).toBe("");
  });

  it("fails as fetch fails: the native error line as a TypeError, a refused redirect as one too", async () => {
    nativeSide("curl: (7) Failed to connect to api.example.test port 443");
    await expect(serviceFetch("https://api.example.test/")).rejects.toThrow(new TypeError("curl: (7) Failed to connect to api.example.test port 443"));

    nativeSide({ status: 302, headers: [["location", "https://elsewhere.example.test/"]], body: "" });
    await expect(serviceFetch("https://api.example.test/", { redirect: "error" })).rejects.toThrow(TypeError);
    expect((await serviceFetch("https://api.example.test/", { redirect: "manual" })).status).toBe(302);
  });

  it("uses the stubbed global fetch in unit tests, whatever bridge is installed", async () => {
    const fetchStub = vi.fn(async () => new Response("stubbed"));
    vi.stubGlobal("fetch", fetchStub);
    window.__VARNOK__ = { label: "main", transport: "webkit", invoke: async () => "native", transformCallback: () => 0, unregisterCallback: () => undefined };
    expect(await (await serviceFetch("https://api.example.test/", { sseUntilId: "1" })).text()).toBe("stubbed");
    expect(fetchStub.mock.calls[0]).toEqual(["https://api.example.test/", {}]);
  });
});

describe("MCP tool answers", () => {
  it("are cut at the cap with a note that says so", () => {
    expect(capToolText("short")).toBe("short");
    const long = "x".repeat(MCP_RESULT_MAX_CHARS + 10);
    const cut = capToolText(long);
    expect(cut.startsWith("x".repeat(MCP_RESULT_MAX_CHARS) + "\n[answer cut:")).toBe(true);
    expect(cut).toContain(`${MCP_RESULT_MAX_CHARS + 10} characters`);
  });
});

describe("the page's own fetch", () => {
  // Only the cloud back end, the model proxy and the harness's own origin are called with it; a service call
  // made with it works in unit tests and is blocked by cross-origin rules in the application's window.
  const ALLOWED = new Set(["agent/transport.ts", "agent/tools/web-search.ts", "agent/logins/harness.ts", "agent/testing/local-backend.ts", "shell/service-fetch.ts"]);

  it("is called nowhere else in the web application", async () => {
    const { readdirSync, readFileSync } = await import("node:fs");
    const { join, relative } = await import("node:path");
    const src = join(__dirname, "../../src");
    const files = (readdirSync(src, { recursive: true }) as string[]).filter((f) => /\.tsx?$/.test(f) && !/\.test\.tsx?$/.test(f));
    const callers = files.filter((file) => {
      const text = readFileSync(join(src, file), "utf8").replace(/\/\/[^\n]*|\/\*[\s\S]*?\*\//g, "");
      return /(?<![\w.])fetch\s*\(|globalThis\.fetch\s*\(|window\.fetch\s*\(/.test(text);
    });
    expect(callers.map((f) => relative(src, join(src, f))).filter((f) => !ALLOWED.has(f))).toEqual([]);
  });
});
