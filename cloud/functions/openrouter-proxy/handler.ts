// The model proxy: checks the caller's session token with the auth service, then relays the
// chat-completion request to the model service with the service key of the proxy's own environment.
// The answer (an SSE stream or one JSON body, success or error) is passed back unchanged.

export interface ProxyConfig {
  // Chat-completions endpoint of the model service; empty when no model is connected.
  upstreamUrl: string;
  // Service key for the model service; never taken from the caller.
  upstreamKey: string;
  // A model server on the user's own machine may take no key: then none is sent.
  keyOptional?: boolean;
  // Base address of the auth service, e.g. "<project url>/auth/v1".
  authUrl: string;
  // Anonymous key sent to the auth service when the caller sent none.
  anonKey?: string;
  // Title sent to the model service with each request.
  appTitle?: string;
  fetch?: typeof fetch;
}

// The error code of a proxy with no model behind it; the app tells the user how to connect one.
export const MODEL_NOT_CONNECTED = "model_not_connected";
// The error code of a model address that nothing answers at; the body names the address and why.
export const UPSTREAM_UNREACHABLE = "upstream_unreachable";

// The address as it may be shown: origin and path only, since a query may carry a token.
export function shownAddress(address: string): string {
  try {
    const u = new URL(address);
    return `${u.origin}${u.pathname}`;
  } catch {
    return "(not an address)";
  }
}

const CAUSES: Record<string, string> = {
  ECONNREFUSED: "connection refused",
  ENOTFOUND: "host name not found",
  EAI_AGAIN: "host name could not be looked up",
  ETIMEDOUT: "no answer in time",
  UND_ERR_CONNECT_TIMEOUT: "no answer in time",
  ECONNRESET: "connection reset",
  EHOSTUNREACH: "host unreachable",
  ENETUNREACH: "network unreachable",
  EPIPE: "connection closed",
  CERT_HAS_EXPIRED: "its certificate has expired",
  DEPTH_ZERO_SELF_SIGNED_CERT: "its certificate is not trusted",
  SELF_SIGNED_CERT_IN_CHAIN: "its certificate is not trusted",
  UNABLE_TO_VERIFY_LEAF_SIGNATURE: "its certificate is not trusted",
};

// Why a fetch never got an answer, in a few words: fetch itself says only "fetch failed", the reason is in its cause.
export function unreachableReason(err: unknown): string {
  let cause: unknown = err;
  for (let depth = 0; depth < 4 && cause && typeof cause === "object"; depth++) {
    const code = (cause as { code?: unknown }).code;
    if (typeof code === "string" && CAUSES[code]) return CAUSES[code];
    cause = (cause as { cause?: unknown }).cause;
  }
  const message = err instanceof Error ? err.message : String(err);
  return message && message !== "fetch failed" ? message.slice(0, 160) : "no connection could be made";
}

const CORS_HEADERS: Record<string, string> = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Headers": "authorization, x-client-info, apikey, content-type",
  "Access-Control-Allow-Methods": "POST, OPTIONS",
};

function errorResponse(status: number, error: string, message: string): Response {
  return new Response(JSON.stringify({ error, message }), {
    status,
    headers: { ...CORS_HEADERS, "Content-Type": "application/json" },
  });
}

function bearerToken(req: Request): string | null {
  const header = req.headers.get("Authorization") ?? "";
  const match = /^Bearer\s+(\S+)$/i.exec(header.trim());
  return match ? match[1] : null;
}

// The session check's outcome: the user, a token the auth service refused, or an auth service that could not
// check it (unreachable or failing itself), which is no verdict on the token.
type SessionCheck = { user: { id: string } } | { refused: true } | { unavailable: string };

async function checkSession(req: Request, token: string, config: ProxyConfig, doFetch: typeof fetch): Promise<SessionCheck> {
  const apikey = req.headers.get("apikey") ?? config.anonKey ?? "";
  let res: Response;
  try {
    res = await doFetch(`${config.authUrl.replace(/\/$/, "")}/user`, {
      headers: { Authorization: `Bearer ${token}`, apikey },
    });
  } catch (err) {
    return { unavailable: err instanceof Error ? err.message : String(err) };
  }
  if (!res.ok) {
    await res.body?.cancel().catch(() => undefined);
    if (res.status >= 500 || res.status === 429) return { unavailable: `the auth service answered ${res.status}` };
    return { refused: true };
  }
  try {
    const user = (await res.json()) as { id?: unknown };
    return typeof user.id === "string" && user.id ? { user: { id: user.id } } : { refused: true };
  } catch {
    return { unavailable: "the auth service answered with a body that is not JSON" };
  }
}

export function createProxyHandler(config: ProxyConfig): (req: Request) => Promise<Response> {
  const doFetch = config.fetch ?? fetch;
  return async (req: Request): Promise<Response> => {
    if (req.method === "OPTIONS") return new Response(null, { status: 204, headers: CORS_HEADERS });
    if (req.method !== "POST") return errorResponse(405, "method_not_allowed", "Use POST.");

    const token = bearerToken(req);
    if (!token) return errorResponse(401, "not_authenticated", "Missing bearer token.");
    const session = await checkSession(req, token, config, doFetch);
    if ("unavailable" in session) return errorResponse(503, "auth_unavailable", `The session could not be checked: ${session.unavailable}.`);
    if ("refused" in session) return errorResponse(401, "not_authenticated", "Invalid or expired session token.");

    if (!config.upstreamUrl) return errorResponse(503, MODEL_NOT_CONNECTED, "No model is connected.");
    if (!config.upstreamKey && !config.keyOptional) {
      return errorResponse(500, "proxy_not_configured", "The model service is not configured.");
    }

    const text = await req.text();
    let body: unknown;
    try {
      body = JSON.parse(text);
    } catch {
      return errorResponse(400, "invalid_json", "The request body is not JSON.");
    }
    const request = body as { model?: unknown; messages?: unknown } | null;
    if (!request || typeof request !== "object" || Array.isArray(request) || typeof request.model !== "string" || !Array.isArray(request.messages)) {
      return errorResponse(400, "invalid_request", "A chat-completion request needs model and messages.");
    }

    let upstream: Response;
    try {
      upstream = await doFetch(config.upstreamUrl, {
        method: "POST",
        headers: {
          ...(config.upstreamKey ? { Authorization: `Bearer ${config.upstreamKey}` } : {}),
          "Content-Type": "application/json",
          "X-Title": config.appTitle ?? "Varnok",
        },
        body: text,
        signal: req.signal,
      });
    } catch (err) {
      const address = shownAddress(config.upstreamUrl);
      const reason = unreachableReason(err);
      return new Response(JSON.stringify({ error: UPSTREAM_UNREACHABLE, message: `The model address ${address} could not be reached: ${reason}.`, address, reason }), {
        status: 502,
        headers: { ...CORS_HEADERS, "Content-Type": "application/json" },
      });
    }

    const headers: Record<string, string> = {
      ...CORS_HEADERS,
      "Content-Type": upstream.headers.get("Content-Type") ?? "application/json",
      "Cache-Control": "no-cache",
    };
    return new Response(upstream.body, { status: upstream.status, headers });
  };
}
