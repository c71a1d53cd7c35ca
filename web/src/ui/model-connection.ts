/**
 * The back end's model proxy answers `model_not_connected` when no model is behind it, and
 * `upstream_unreachable` (with the address and why) when nothing answers at the model address. Retrying the
 * first never helps, and the second is not a failure of the service: the user reads which it is.
 */
import type { Lang, PlainText } from "./plain-text";

export const MODEL_NOT_CONNECTED = "model_not_connected";
export const MODEL_UNREACHABLE = "upstream_unreachable";

const SENTENCE: Record<Lang, string> = {
  en: "No AI model is connected: start Varnok with VARNOK_MODEL_UPSTREAM_URL set to an OpenAI-compatible chat-completions address (and VARNOK_MODEL_UPSTREAM_KEY if it needs a key), as “Connect a model” in the README shows.",
  hu: "Nincs AI-modell csatlakoztatva: indítsd a Varnokot úgy, hogy a VARNOK_MODEL_UPSTREAM_URL egy OpenAI-kompatibilis chat-completions címre mutasson (és ha kulcs kell, a VARNOK_MODEL_UPSTREAM_KEY is be legyen állítva), ahogy a README „Connect a model” része mutatja.",
};

const CODE_FIELD = new RegExp(`"error"\\s*:\\s*"${MODEL_NOT_CONNECTED}"`);

/** The sentence for a failure line that carries the proxy's not-connected answer; undefined for any other. */
export function modelNotConnected(raw: string, lang: Lang): PlainText | undefined {
  return CODE_FIELD.test(raw) ? { sentence: SENTENCE[lang], detail: raw } : undefined;
}

/** The proxy's words for why the model address did not answer, in Hungarian. */
const REASON_HU: Readonly<Record<string, string>> = {
  "connection refused": "a kapcsolatot elutasította",
  "host name not found": "a gépnév nem található",
  "host name could not be looked up": "a gépnevet nem sikerült feloldani",
  "no answer in time": "nem válaszolt időben",
  "connection reset": "a kapcsolat megszakadt",
  "host unreachable": "a gép nem érhető el",
  "network unreachable": "a hálózat nem érhető el",
  "connection closed": "a kapcsolat lezárult",
  "its certificate has expired": "a tanúsítványa lejárt",
  "its certificate is not trusted": "a tanúsítványa nem megbízható",
  "no connection could be made": "nem sikerült kapcsolódni",
};

function unreachableBody(raw: string): { address?: string; reason?: string } | undefined {
  const start = raw.indexOf("{");
  if (start < 0) return undefined;
  try {
    const body = JSON.parse(raw.slice(start)) as Record<string, unknown>;
    if (!body || body.error !== MODEL_UNREACHABLE) return undefined;
    return {
      ...(typeof body.address === "string" && body.address ? { address: body.address } : {}),
      ...(typeof body.reason === "string" && body.reason ? { reason: body.reason } : {}),
    };
  } catch {
    return undefined;
  }
}

/** The sentence for a failure line that carries the proxy's unreachable-model answer; undefined for any other. */
export function modelUnreachable(raw: string, lang: Lang): PlainText | undefined {
  const body = unreachableBody(raw);
  if (!body) return undefined;
  const at = body.address ? (lang === "hu" ? ` (${body.address})` : ` at ${body.address}`) : "";
  if (lang === "hu") {
    const why = body.reason && REASON_HU[body.reason] ? `: ${REASON_HU[body.reason]}` : "";
    return { sentence: `Az AI-modell címe${at} nem válaszol${why}. Ellenőrizd, hogy a modellszerver fut-e, és hogy a VARNOK_MODEL_UPSTREAM_URL jó címre mutat-e, aztán próbáld újra.`, detail: raw };
  }
  const why = body.reason ? `: ${body.reason}` : "";
  return { sentence: `The AI model${at} could not be reached${why}. Check that the model server is running and that VARNOK_MODEL_UPSTREAM_URL points at it, then try again.`, detail: raw };
}
