/**
 * The back end's model proxy answers `model_not_connected` when no model is behind it. Retrying never helps
 * then, so the user reads how to connect one instead of a service failure.
 */
import type { Lang, PlainText } from "./plain-text";

export const MODEL_NOT_CONNECTED = "model_not_connected";

const SENTENCE: Record<Lang, string> = {
  en: "No AI model is connected: start Varnok with VARNOK_MODEL_UPSTREAM_URL set to an OpenAI-compatible chat-completions address (and VARNOK_MODEL_UPSTREAM_KEY if it needs a key), as “Connect a model” in the README shows.",
  hu: "Nincs AI-modell csatlakoztatva: indítsd a Varnokot úgy, hogy a VARNOK_MODEL_UPSTREAM_URL egy OpenAI-kompatibilis chat-completions címre mutasson (és ha kulcs kell, a VARNOK_MODEL_UPSTREAM_KEY is be legyen állítva), ahogy a README „Connect a model” része mutatja.",
};

const CODE_FIELD = new RegExp(`"error"\\s*:\\s*"${MODEL_NOT_CONNECTED}"`);

/** The sentence for a failure line that carries the proxy's not-connected answer; undefined for any other. */
export function modelNotConnected(raw: string, lang: Lang): PlainText | undefined {
  return CODE_FIELD.test(raw) ? { sentence: SENTENCE[lang], detail: raw } : undefined;
}
