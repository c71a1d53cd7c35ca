/**
 * The one way the page reaches a third-party host (service APIs, MCP servers, OAuth and user-information
 * endpoints): a fetch-shaped call that goes through the native `http_fetch` command. A desktop window's page
 * cannot call services that send no cross-origin headers, and the native side also keeps the limits of every
 * outside request: 30 s, a 32 MiB answer, no header the caller set and no body on a redirect to another origin, and
 * method and header names checked. The page's own fetch stays for the cloud back end and the model proxy.
 *
 * The answer is a real `Response`, so callers read it as they would read fetch's. Vitest runs use the global
 * fetch (which the tests stub) unless a test installs a transport with `setServiceTransport`; a built page
 * outside the shell refuses.
 */
import { errorText, invoke, isDesktopShell } from "./ipc";

export interface ServiceRequestInit {
  method?: string;
  headers?: HeadersInit;
  body?: BodyInit | null;
  signal?: AbortSignal | null;
  /** "follow" (the default; to another origin without the caller's headers or body); "error" refuses any redirect; "manual" answers it. */
  redirect?: "follow" | "error" | "manual";
  /** For an MCP POST: an event-stream answer is complete once the JSON-RPC answer with this id arrived. */
  sseUntilId?: string;
  /** The whole exchange's limit in seconds (30 by default): for a long call that streams its progress. */
  maxSeconds?: number;
  /** Ends the exchange once nothing has arrived for this many seconds. */
  idleSeconds?: number;
}

export type ServiceTransport = (url: string, init: ServiceRequestInit) => Promise<Response>;

interface NativeFetchAnswer {
  status?: unknown;
  url?: unknown;
  redirected?: unknown;
  headers?: unknown;
  body?: unknown;
  bodyBase64?: unknown;
}

let transport: ServiceTransport | null = null;

/** Replaces the transport (tests); null restores the default. */
export function setServiceTransport(next: ServiceTransport | null): void {
  transport = next;
}

function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

/** The request body as the native command takes it: text as it is, anything else as bytes. */
async function encodeBody(body: BodyInit, headers: Record<string, string>): Promise<{ body?: string; bodyBase64?: string }> {
  if (typeof body === "string") return { body };
  // Response serialises every body kind (bytes, Blob, FormData, URLSearchParams) and names its type.
  const wrapped = new Response(body);
  const type = wrapped.headers.get("content-type");
  if (type && !("content-type" in headers)) headers["content-type"] = type;
  return { bodyBase64: toBase64(new Uint8Array(await wrapped.arrayBuffer())) };
}

function abortError(): Error {
  return new DOMException("The operation was aborted.", "AbortError");
}

const NULL_BODY_STATUS = new Set([101, 204, 205, 304]);

/** Builds the page's Response from the native answer. */
export function responseFromNative(raw: unknown): Response {
  const answer = ((typeof raw === "string" ? JSON.parse(raw) : raw) ?? {}) as NativeFetchAnswer;
  const status = typeof answer.status === "number" ? answer.status : 0;
  if (status < 200 || status > 599) throw new TypeError(`http_request failed: unexpected status ${status}`);
  const headers = new Headers();
  for (const pair of Array.isArray(answer.headers) ? answer.headers : []) {
    if (!Array.isArray(pair) || typeof pair[0] !== "string" || typeof pair[1] !== "string") continue;
    try {
      headers.append(pair[0], pair[1]);
    } catch {
      // A value the page's Headers refuses (bytes outside Latin-1) is left out.
    }
  }
  const body = NULL_BODY_STATUS.has(status)
    ? null
    : typeof answer.bodyBase64 === "string"
      ? fromBase64(answer.bodyBase64)
      : typeof answer.body === "string"
        ? answer.body
        : "";
  const response = new Response(body as BodyInit | null, { status, headers });
  if (typeof answer.url === "string") Object.defineProperty(response, "url", { value: answer.url });
  Object.defineProperty(response, "redirected", { value: answer.redirected === true });
  return response;
}

/** The transport of the application: the native http_fetch command. */
export async function nativeServiceTransport(url: string, init: ServiceRequestInit): Promise<Response> {
  const headers: Record<string, string> = {};
  new Headers(init.headers ?? {}).forEach((value, name) => {
    headers[name] = value;
  });
  const body = init.body === undefined || init.body === null ? {} : await encodeBody(init.body, headers);
  const call = invoke<unknown>("http_fetch", {
    method: init.method ?? "GET",
    url,
    headers,
    ...body,
    ...(init.sseUntilId !== undefined ? { sseUntilId: init.sseUntilId } : {}),
    ...(init.maxSeconds !== undefined ? { maxSeconds: init.maxSeconds } : {}),
    ...(init.idleSeconds !== undefined ? { idleSeconds: init.idleSeconds } : {}),
    ...(init.redirect === "error" || init.redirect === "manual" ? { followRedirects: false } : {}),
  });
  let raw: unknown;
  try {
    raw = await withAbort(call, init.signal);
  } catch (error) {
    if (error instanceof DOMException && error.name === "AbortError") throw error;
    // fetch rejects with a TypeError on a network failure; callers read its message.
    throw new TypeError(errorText(error));
  }
  const response = responseFromNative(raw);
  if (init.redirect === "error" && response.status >= 300 && response.status <= 399 && response.headers.has("location")) {
    throw new TypeError("http_request failed: the server answered with a redirect");
  }
  return response;
}

function withAbort<T>(call: Promise<T>, signal: AbortSignal | null | undefined): Promise<T> {
  if (!signal) return call;
  if (signal.aborted) return Promise.reject(abortError());
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    signal.addEventListener("abort", onAbort, { once: true });
    call.then(resolve, reject).finally(() => signal.removeEventListener("abort", onAbort));
  });
}

function defaultTransport(): ServiceTransport {
  // Unit tests play the service with a stubbed global fetch, whatever bridge they install; the built
  // application never takes this branch.
  if (import.meta.env?.MODE === "test") {
    return (url, { sseUntilId: _until, maxSeconds: _max, idleSeconds: _idle, ...init }) => globalThis.fetch(url, init as RequestInit);
  }
  if (isDesktopShell()) return nativeServiceTransport;
  return async () => {
    throw new TypeError("service calls need the desktop application");
  };
}

/** fetch for third-party hosts, through the native side; answers a Response. */
export function serviceFetch(url: string | URL, init: ServiceRequestInit = {}): Promise<Response> {
  const href = typeof url === "string" ? url : url.toString();
  return (transport ?? defaultTransport())(href, init);
}
