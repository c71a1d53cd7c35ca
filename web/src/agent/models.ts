/** The fixed catalogue of models: the three tiers offered to the user, fixed-purpose models, prices and limits. */

export type ModelTierId = "zudav" | "core" | "zuda";

export interface ModelTier {
  id: ModelTierId;
  name: string;
  icon: string;
  tag: string;
  desc: string;
  openrouter_id: string;
  supports_reasoning: boolean;
}

/** Order matters: the first is the background fallback model, the second the fallback tier. */
export const MODEL_TIERS: readonly ModelTier[] = [
  { id: "zudav", name: "Zudav", icon: "zap", tag: "Fast", desc: "Everyday tasks", openrouter_id: "google/gemini-3.1-flash-lite", supports_reasoning: true },
  { id: "core", name: "Core", icon: "cpu", tag: "Balanced", desc: "Complex workflows", openrouter_id: "anthropic/claude-sonnet-5", supports_reasoning: true },
  { id: "zuda", name: "Zuda", icon: "diamond", tag: "Powerful", desc: "Multi-step automation", openrouter_id: "google/gemini-3.1-pro-preview-customtools", supports_reasoning: true },
];

export const DEFAULT_MODEL_TIER_ID: ModelTierId = "core";

/** Local-storage key of the chosen tier. */
export const PREFERRED_MODEL_KEY = "preferred_model";

export const DEEP_RESEARCH_MODEL = "perplexity/sonar-deep-research";
export const UTILITY_MODEL = "google/gemini-3.1-flash-lite";
export const WEB_SEARCH_MODEL = "openai/gpt-4.1-mini";

export interface ModelPrice {
  input: number;
  output: number;
}

/** US dollars per one million tokens. */
export const MODEL_PRICES: Readonly<Record<string, ModelPrice>> = {
  "google/gemini-3.1-flash-lite": { input: 0.25, output: 1.5 },
  "anthropic/claude-sonnet-5": { input: 2, output: 10 },
  "google/gemini-3.1-pro-preview-customtools": { input: 2, output: 12 },
  "perplexity/sonar-deep-research": { input: 2, output: 8 },
  "openai/gpt-4.1-mini": { input: 0.4, output: 1.6 },
  "anthropic/claude-haiku-4-5": { input: 0.8, output: 4 },
  "google/gemini-2.5-flash": { input: 0.375, output: 2.25 },
  "openai/gpt-4o": { input: 2.5, output: 10 },
  "openai/gpt-4.1": { input: 2, output: 8 },
  "qwen/qwen3-vl-235b-a22b-instruct": { input: 0.2, output: 0.88 },
  "qwen/qwen3-vl-32b-instruct": { input: 0.2, output: 0.6 },
  "perplexity/sonar-pro-search": { input: 3, output: 15 },
};

/** US dollars for one web-search query. */
export const SEARCH_QUERY_PRICE = 0.005;

export interface ModelLimits {
  contextWindow: number;
  maxOutputTokens: number;
}

export const MODEL_LIMITS: Readonly<Record<string, ModelLimits>> = {
  "google/gemini-3.1-flash-lite": { contextWindow: 1_048_576, maxOutputTokens: 65_536 },
  "anthropic/claude-sonnet-5": { contextWindow: 1_000_000, maxOutputTokens: 128_000 },
  "google/gemini-3.1-pro-preview-customtools": { contextWindow: 1_000_000, maxOutputTokens: 65_536 },
  "perplexity/sonar-deep-research": { contextWindow: 128_000, maxOutputTokens: 8_000 },
  "openai/gpt-4.1-mini": { contextWindow: 1_000_000, maxOutputTokens: 32_768 },
};

export const DEFAULT_MODEL_LIMITS: ModelLimits = { contextWindow: 128_000, maxOutputTokens: 8_000 };

const has = (table: object, key: string) => Object.prototype.hasOwnProperty.call(table, key);

export function modelLimits(modelId: string): ModelLimits {
  return has(MODEL_LIMITS, modelId) ? MODEL_LIMITS[modelId] : DEFAULT_MODEL_LIMITS;
}

/** Price row of a model; an unlisted model costs nothing. */
export function modelPrice(modelId: string): ModelPrice {
  return has(MODEL_PRICES, modelId) ? MODEL_PRICES[modelId] : { input: 0, output: 0 };
}

/** (input × input price + output × output price) / 1,000,000 US dollars. */
export function tokenCostUsd(modelId: string, inputTokens: number, outputTokens: number): number {
  const price = modelPrice(modelId);
  return (inputTokens * price.input + outputTokens * price.output) / 1_000_000;
}

export function tierById(id: string | null | undefined): ModelTier | undefined {
  return MODEL_TIERS.find((t) => t.id === id);
}

/** The tier of an id, or the second tier ("core") when the id names none. */
export function tierOrDefault(id: string | null | undefined): ModelTier {
  return tierById(id) ?? MODEL_TIERS[1];
}

export function tierByModelId(modelId: string): ModelTier | undefined {
  return MODEL_TIERS.find((t) => t.openrouter_id === modelId);
}

/** The stored preference when it names a tier, else "core". */
export function resolvePreferredTierId(stored: string | null | undefined): ModelTierId {
  return tierById(stored)?.id ?? DEFAULT_MODEL_TIER_ID;
}

/** Message metadata's tier label, from the tier's tag. */
export function tierLabel(tier: ModelTier | undefined): "fast" | "balanced" | "power" | "unknown" {
  const tag = (tier?.tag ?? "").toLowerCase();
  if (tag.includes("fast")) return "fast";
  if (tag.includes("balanced")) return "balanced";
  if (tag.includes("power")) return "power";
  return "unknown";
}

/** The model that automation runs and the step planner use. */
export function automationModelId(): string {
  return (tierById("core") ?? MODEL_TIERS[0]).openrouter_id;
}

export function supportsReasoning(modelId: string): boolean {
  const tier = tierByModelId(modelId);
  if (tier) return tier.supports_reasoning;
  return modelId === DEEP_RESEARCH_MODEL;
}

/** The tier the user chose last, else the default. */
export function initialModelTier(): ModelTierId {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(PREFERRED_MODEL_KEY);
  } catch {
    stored = null;
  }
  return MODEL_TIERS.some((t) => t.id === stored) ? (stored as ModelTierId) : DEFAULT_MODEL_TIER_ID;
}
