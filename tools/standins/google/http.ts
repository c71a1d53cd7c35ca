// What every API file of the Google stand-in shares: the parsed request, the reply, and Google's error bodies.

export interface StandinRequest {
  method: string;
  /** The path without the query. */
  path: string;
  query: URLSearchParams;
  body: string;
  /** The body as sent, for multipart uploads. */
  raw: Buffer;
  contentType: string;
  json(): Record<string, unknown>;
}

export interface StandinReply {
  status: number;
  body?: unknown;
  /** A byte reply (downloads, exports) instead of JSON. */
  bytes?: { data: Uint8Array; contentType: string };
}

/** An API file's router: a reply for the paths it owns, else null. */
export type ApiHandler = (req: StandinRequest) => StandinReply | null | Promise<StandinReply | null>;

const STATUS_NAMES: Record<number, string> = {
  400: "INVALID_ARGUMENT",
  401: "UNAUTHENTICATED",
  403: "PERMISSION_DENIED",
  404: "NOT_FOUND",
  409: "ALREADY_EXISTS",
  429: "RESOURCE_EXHAUSTED",
  500: "INTERNAL",
  503: "UNAVAILABLE",
};

const REASONS: Record<number, string> = {
  400: "badRequest",
  401: "authError",
  403: "forbidden",
  404: "notFound",
  409: "duplicate",
  429: "rateLimitExceeded",
  500: "backendError",
  503: "backendError",
};

/** Google's JSON error body: {error: {code, message, errors: [...], status}}. */
export function googleError(code: number, message: string, extra: Record<string, unknown> = {}): StandinReply {
  return {
    status: code,
    body: {
      error: {
        code,
        message,
        errors: [{ message, domain: "global", reason: REASONS[code] ?? "unknown" }],
        status: STATUS_NAMES[code] ?? "UNKNOWN",
        ...extra,
      },
    },
  };
}

export const notFound = (message = "Requested entity was not found.") => googleError(404, message);

export function badRequest(message: string): StandinReply {
  return googleError(400, message);
}

/** The 403 Google gives when the API is switched off in the caller's project. */
export function serviceDisabled(service: string, title: string): StandinReply {
  const message =
    `${title} has not been used in project 000000000000 before or it is disabled. Enable it by visiting ` +
    `https://console.developers.google.com/apis/api/${service}/overview?project=000000000000 then retry.`;
  return {
    status: 403,
    body: {
      error: {
        code: 403,
        message,
        errors: [{ message, domain: "usageLimits", reason: "accessNotConfigured", extendedHelp: "https://console.developers.google.com" }],
        status: "PERMISSION_DENIED",
        details: [
          {
            "@type": "type.googleapis.com/google.rpc.ErrorInfo",
            reason: "SERVICE_DISABLED",
            domain: "googleapis.com",
            metadata: { service, consumer: "projects/000000000000" },
          },
        ],
      },
    },
  };
}

/** A path's segments after the prefix, decoded; null when the path is not under the prefix. */
export function segmentsAfter(path: string, prefix: string): string[] | null {
  if (path !== prefix && !path.startsWith(`${prefix}/`)) return null;
  return path
    .slice(prefix.length)
    .split("/")
    .filter((s) => s.length > 0)
    .map((s) => decodeURIComponent(s));
}

let counter = 0;

/** A Google-looking id: sixteen hex digits. */
export function newId(): string {
  counter += 1;
  return (Date.now() * 1000 + counter).toString(16).padStart(16, "0").slice(-16);
}
