/** How a chat answer reaches the web: the provider's own search, the back end's search tool, or not at all. */

export type WebSetting = "off" | "auto" | "required";
export type WebStrategy = "provider_native_search" | "server_side_search_adapter" | "browser_read_specific_url" | "blocked_missing_search_capability";

export interface WebRoute {
  strategy: WebStrategy;
  provider: string;
  modelId: string;
  reason: string;
  mustNotUseBrowserOpenForSearch: boolean;
  nativeSearchSupported: boolean;
  providerRequestHadSearchTool?: boolean;
  serverSideSearchAvailable: boolean;
}

export interface ProviderSearchCapabilities {
  provider: string;
  modelId: string;
  supportsNativeWebSearch: boolean;
  nativeWebSearchToolType?: "openai_web_search" | "gemini_google_search";
  supportsUrlCitations: boolean;
  supportsSourcesList: boolean;
  supportsToolChoiceRequired: boolean;
  supportsSearchContextSize?: boolean;
}

export function providerSearchCapabilities(provider: string, modelId: string): ProviderSearchCapabilities {
  const p = provider.toLowerCase();
  const base = { provider: p, modelId };
  if (p === "openai") {
    return { ...base, supportsNativeWebSearch: true, nativeWebSearchToolType: "openai_web_search", supportsUrlCitations: true, supportsSourcesList: true, supportsToolChoiceRequired: true, supportsSearchContextSize: true };
  }
  if (p === "gemini" || p === "google") {
    const native = modelId.toLowerCase().includes("gemini");
    return {
      ...base,
      supportsNativeWebSearch: native,
      ...(native ? { nativeWebSearchToolType: "gemini_google_search" as const } : {}),
      supportsUrlCitations: native,
      supportsSourcesList: native,
      supportsToolChoiceRequired: false,
      supportsSearchContextSize: false,
    };
  }
  if (p === "openrouter") {
    return { ...base, supportsNativeWebSearch: false, supportsUrlCitations: true, supportsSourcesList: true, supportsToolChoiceRequired: false, supportsSearchContextSize: true };
  }
  return { ...base, supportsNativeWebSearch: false, supportsUrlCitations: false, supportsSourcesList: false, supportsToolChoiceRequired: false };
}

function providerFromModel(modelId: string): string {
  return /^(openai|google|gemini|anthropic)\//i.test(modelId) ? "openrouter" : "unknown";
}

function routeProviderName(provider: string): string {
  const p = provider.toLowerCase();
  if (p === "google") return "gemini";
  return ["openai", "gemini", "anthropic", "openrouter", "brave"].includes(p) ? p : "custom";
}

const SEARCH_WORDS = /(?:^|[^\p{L}\p{N}_])(?:keresd ki|keress|n[eé]zz ut[aá]na|interneten|legfrissebb|friss h[ií]r|current|latest|news|look up|search the web|find on the internet)(?![\p{L}\p{N}_])/iu;

export function hasSearchWords(text: string): boolean {
  return SEARCH_WORDS.test(text);
}

const SPECIFIC_URL = /^\s*(?:olvasd el|read|summarize|summarise|open)\s+(?:ezt\s+az\s+oldalt\s*)?:?\s*https?:\/\/\S+\s*$/i;

export function namesSpecificUrl(text: string): boolean {
  return SPECIFIC_URL.test(text);
}

export function decideWebRoute(input: {
  userPrompt: string;
  selectedModel: { provider?: string; modelId: string; displayName?: string };
  webMode: WebSetting;
  serverSideSearchAvailable: boolean;
}): WebRoute {
  const { userPrompt, selectedModel, webMode, serverSideSearchAvailable } = input;
  const modelId = selectedModel.modelId;
  const provider = selectedModel.provider || providerFromModel(modelId);
  const capabilities = providerSearchCapabilities(provider, modelId);
  const name = routeProviderName(provider);
  const wanted = webMode === "required" || (webMode === "auto" && hasSearchWords(userPrompt));
  const specificUrl = namesSpecificUrl(userPrompt);

  if (webMode === "off") {
    return {
      strategy: specificUrl ? "browser_read_specific_url" : "blocked_missing_search_capability",
      provider: "none",
      modelId,
      reason: "Web mode is off.",
      mustNotUseBrowserOpenForSearch: true,
      nativeSearchSupported: false,
      serverSideSearchAvailable,
    };
  }
  if (!wanted && specificUrl) {
    return {
      strategy: "browser_read_specific_url",
      provider: name,
      modelId,
      reason: "The prompt names a specific URL to read, not a general search task.",
      mustNotUseBrowserOpenForSearch: false,
      nativeSearchSupported: capabilities.supportsNativeWebSearch,
      serverSideSearchAvailable,
    };
  }
  if (capabilities.supportsNativeWebSearch) {
    return {
      strategy: "provider_native_search",
      provider: name,
      modelId,
      reason: `${name} supports native web search for ${modelId}.`,
      mustNotUseBrowserOpenForSearch: true,
      nativeSearchSupported: true,
      providerRequestHadSearchTool: true,
      serverSideSearchAvailable,
    };
  }
  if (serverSideSearchAvailable) {
    const adapter = name === "openrouter" ? "openrouter" : "custom";
    return {
      strategy: "server_side_search_adapter",
      provider: adapter,
      modelId,
      reason: `${adapter}/${modelId} has no proven native search forwarding, so Varnok must use a server-side search adapter.`,
      mustNotUseBrowserOpenForSearch: true,
      nativeSearchSupported: false,
      providerRequestHadSearchTool: false,
      serverSideSearchAvailable,
    };
  }
  return {
    strategy: "blocked_missing_search_capability",
    provider: "none",
    modelId,
    reason: "No native web search capability and no configured server-side search adapter are available.",
    mustNotUseBrowserOpenForSearch: true,
    nativeSearchSupported: false,
    providerRequestHadSearchTool: false,
    serverSideSearchAvailable: false,
  };
}
