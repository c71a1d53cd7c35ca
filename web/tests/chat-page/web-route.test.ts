// @vitest-environment node
import { describe, expect, it } from "vitest";

import { planSend, readReasoningLevel } from "../../src/chat/send-flow";
import { decideWebRoute, type WebSetting } from "../../src/chat/web-route";

describe("planSend", () => {
  it.each([
    ["mennyi 2025+1", "auto", false, "none", "off"],
    ["what is 7x8 now", "auto", false, "none", "off"],
    ["ma reggel mi történt?", "auto", false, "fast", "auto"],
    ["news about the election", "auto", false, "fast", "required"],
    ["look up the population of Paris", "auto", false, "none", "off"],
    ["read https://example.org/page", "auto", false, "none", "off"],
    ["hello", "always", false, "fast", "required"],
    ["latest news please", "never", false, "none", "off"],
    ["hello", "never", true, "deep", "required"],
    ["kérlek kutasd fel a témát", "auto", false, "deep", "required"],
  ] as const)("%j in web mode %s (deep %s) searches %s with the web setting %s", (text, webMode, deep, searchMode, webSetting) => {
    const plan = planSend(text, webMode, deep);
    expect(plan.searchMode).toBe(searchMode);
    expect(plan.webSetting).toBe(webSetting);
  });

  it.each([
    ["medium", "medium"],
    ["high", "high"],
    ["low", "low"],
    ["HIGH", "low"],
    [null, "low"],
  ])("stored reasoning %j reads as %s", (stored, level) => {
    expect(readReasoningLevel(stored)).toBe(level);
  });
});

describe("decideWebRoute", () => {
  const route = (userPrompt: string, webMode: WebSetting, provider: string | undefined, modelId: string, serverSideSearchAvailable: boolean) =>
    decideWebRoute({ userPrompt, selectedModel: { provider, modelId }, webMode, serverSideSearchAvailable });

  it.each([
    ["off with a URL", route("open https://a.example", "off", "openrouter", "m", true), "browser_read_specific_url", "none"],
    ["off without a URL", route("hi", "off", "openrouter", "m", true), "blocked_missing_search_capability", "none"],
    ["a URL to read", route("olvasd el ezt az oldalt: https://a.example/x", "auto", "openrouter", "m", true), "browser_read_specific_url", "openrouter"],
    ["native search", route("latest news", "required", "openai", "gpt", false), "provider_native_search", "openai"],
    ["google gemini is native", route("latest", "required", "google", "gemini-pro", false), "provider_native_search", "gemini"],
    ["server-side search", route("latest", "required", "openrouter", "anthropic/claude", true), "server_side_search_adapter", "openrouter"],
    ["an unknown provider uses a custom adapter", route("latest", "required", "acme", "m", true), "server_side_search_adapter", "custom"],
    ["nothing configured", route("latest", "required", "openrouter", "m", false), "blocked_missing_search_capability", "none"],
  ])("%s", (_name, r, strategy, provider) => {
    expect(r.strategy).toBe(strategy);
    expect(r.provider).toBe(provider);
  });

  it("explains the server-side route and reports its availability", () => {
    const r = route("latest", "auto", undefined, "anthropic/claude-x", true);
    expect(r.reason).toBe("openrouter/anthropic/claude-x has no proven native search forwarding, so Varnok must use a server-side search adapter.");
    expect(r).toMatchObject({ mustNotUseBrowserOpenForSearch: true, nativeSearchSupported: false, providerRequestHadSearchTool: false, serverSideSearchAvailable: true });
    expect(route("hi", "off", "openrouter", "m", true).reason).toBe("Web mode is off.");
  });
});
