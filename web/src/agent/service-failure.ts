/**
 * The failures of reaching the back end and the model, as the sentence a user reads. The transport and the
 * send path mark each failure with one of the codes below; anything else is left to the general wording.
 */
export type Lang = "en" | "hu";
type Texts = Record<Lang, string>;

/** The back end could not be connected to at all (refused, no route, name not found). */
export const BACKEND_UNREACHABLE = "backend_unreachable";
/** A read of the back end on the send path did not answer within its limit. */
export const BACKEND_TIMEOUT = "backend_timeout";
/** The model's answer stream broke off after it had started. */
export const MODEL_STREAM_CUT = "model_stream_cut";
/** The model's answer stream sent nothing for the idle limit. */
export const MODEL_STREAM_TIMEOUT = "model_stream_timeout";

export function backendTimeoutLine(what: string, ms: number): string {
  return `${BACKEND_TIMEOUT}: ${what} did not answer within ${Math.round(ms / 100) / 10} s`;
}

export interface ServiceFailure {
  what: Texts;
  tryText?: Texts;
}

const RETRY: Texts = { en: "Try again in a minute.", hu: "Próbáld újra egy perc múlva." };

const UNREACHABLE: ServiceFailure = {
  what: { en: "The Varnok service cannot be reached: no connection could be made to it.", hu: "A Varnok szolgáltatás nem érhető el: nem sikerült kapcsolódni hozzá." },
  tryText: { en: "Check the network connection, then try again.", hu: "Ellenőrizd a hálózati kapcsolatot, aztán próbáld újra." },
};

const SERVICE_FAILED: ServiceFailure = {
  what: { en: "The Varnok service failed and could not answer.", hu: "A Varnok szolgáltatás hibára futott, és nem tudott válaszolni." },
  tryText: RETRY,
};

const NO_ANSWER: ServiceFailure = {
  what: { en: "The Varnok service did not answer in time, so the request was ended.", hu: "A Varnok szolgáltatás nem válaszolt időben, ezért a kérést leállítottam." },
  tryText: RETRY,
};

const STREAM_CUT: ServiceFailure = {
  what: { en: "The connection broke while the answer was arriving.", hu: "A kapcsolat megszakadt, miközben a válasz érkezett." },
  tryText: { en: "Try again.", hu: "Próbáld újra." },
};

const STREAM_IDLE: ServiceFailure = {
  what: { en: "The AI service stopped sending the answer, so the request was ended.", hu: "Az AI-szolgáltatás abbahagyta a válasz küldését, ezért a kérést leállítottam." },
  tryText: RETRY,
};

const BY_CODE: Readonly<Record<string, ServiceFailure>> = {
  [BACKEND_UNREACHABLE]: UNREACHABLE,
  [BACKEND_TIMEOUT]: NO_ANSWER,
  [MODEL_STREAM_CUT]: STREAM_CUT,
  [MODEL_STREAM_TIMEOUT]: STREAM_IDLE,
};

/**
 * The words browsers and Node use for a request that never reached the server ("network error" alone is
 * Chromium's word for a body that broke off, so it is not among them).
 */
const NETWORK_WORDS = /^(typeerror:\s*)?(failed to fetch|fetch failed|load failed|networkerror when attempting to fetch resource\.?|could not connect to the server\.?)$/i;

/**
 * The back end's own error body ({"error": "<code>", "message": …} of the proxy, {"code": …, "message": …} of
 * its gateway), as opposed to the model router's, whose `error` is always an object. The proxy's
 * "upstream_unreachable" is the router that could not be reached, so it is the router's.
 */
function fromBackend(body: string): boolean {
  try {
    const json = JSON.parse(body) as { error?: unknown };
    if (!json || typeof json !== "object" || Array.isArray(json)) return false;
    if (json.error === "upstream_unreachable") return false;
    return json.error === undefined || typeof json.error === "string";
  } catch {
    return false;
  }
}

/**
 * What a failure line means when it is one of the back end's or the stream's own failures: a back end that
 * cannot be reached, one that failed (a 5xx of its own, its sign-in check down) or did not answer in time,
 * and a model stream that broke off or fell silent. Gives nothing for any other line.
 */
export function serviceFailureOf(line: string): ServiceFailure | undefined {
  const text = line.trim();
  if (NETWORK_WORDS.test(text)) return UNREACHABLE;
  const code = /^([a-z][a-z0-9]*(?:_[a-z0-9]+)+)\s*(?::|$)/.exec(text)?.[1];
  if (code && Object.hasOwn(BY_CODE, code)) return BY_CODE[code];
  // "OpenRouter error 503: {"error":"auth_unavailable",…}": a failure of the back end itself, not of the model.
  const status = /^OpenRouter error (\d{3}): ?([\s\S]*)$/.exec(text);
  if (status && Number(status[1]) >= 500 && fromBackend(status[2])) return SERVICE_FAILED;
  return undefined;
}
