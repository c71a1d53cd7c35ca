// @vitest-environment node
import { describe, expect, it } from "vitest";
import { automationModelId, MODEL_PRICES, MODEL_TIERS, modelLimits, modelPrice, resolvePreferredTierId, supportsReasoning, tierLabel, tierOrDefault, tokenCostUsd, UTILITY_MODEL } from "./models";

describe("model catalogue", () => {
  it("offers the three tiers in order, core in the middle", () => {
    expect(MODEL_TIERS.map((t) => [t.id, t.openrouter_id])).toEqual([
      ["zudav", "google/gemini-3.1-flash-lite"],
      ["core", "anthropic/claude-sonnet-5"],
      ["zuda", "google/gemini-3.1-pro-preview-customtools"],
    ]);
    expect(UTILITY_MODEL).toBe(MODEL_TIERS[0].openrouter_id);
    expect(automationModelId()).toBe("anthropic/claude-sonnet-5");
    expect(Object.keys(MODEL_PRICES)).toHaveLength(12);
  });

  it.each([
    { id: "google/gemini-3.1-flash-lite", limits: { contextWindow: 1_048_576, maxOutputTokens: 65_536 }, reasoning: true },
    { id: "perplexity/sonar-deep-research", limits: { contextWindow: 128_000, maxOutputTokens: 8_000 }, reasoning: true },
    { id: "openai/gpt-4.1-mini", limits: { contextWindow: 1_000_000, maxOutputTokens: 32_768 }, reasoning: false },
    { id: "nobody/knows", limits: { contextWindow: 128_000, maxOutputTokens: 8_000 }, reasoning: false },
    { id: "constructor", limits: { contextWindow: 128_000, maxOutputTokens: 8_000 }, reasoning: false },
  ])("$id", ({ id, limits, reasoning }) => {
    expect(modelLimits(id)).toEqual(limits);
    expect(supportsReasoning(id)).toBe(reasoning);
  });

  it("prices an unlisted model at 0 and a listed one per million tokens", () => {
    expect(modelPrice("nobody/knows")).toEqual({ input: 0, output: 0 });
    expect(modelPrice("toString")).toEqual({ input: 0, output: 0 });
    expect(tokenCostUsd("anthropic/claude-sonnet-5", 1_000_000, 500_000)).toBe(7);
  });

  it.each([
    { stored: "zuda", id: "zuda" },
    { stored: "", id: "core" },
    { stored: null, id: "core" },
    { stored: "apex", id: "core" },
  ])("preference $stored selects $id", ({ stored, id }) => {
    expect(resolvePreferredTierId(stored)).toBe(id);
    expect(tierOrDefault(stored).id).toBe(id);
  });

  it("derives the tier label from the tag", () => {
    expect(MODEL_TIERS.map(tierLabel)).toEqual(["fast", "balanced", "power"]);
    expect(tierLabel(undefined)).toBe("unknown");
  });
});
