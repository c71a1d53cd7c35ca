// Prints one line for scripts/run: whether the local back end has a model to talk to, and how to connect
// one. Usage: node scripts/model-status.mjs local|remote   (reads VARNOK_MODEL_UPSTREAM_URL and _KEY)
// A set address is probed once, briefly: any HTTP answer means something listens there; no answer within
// the limit, or no connection, is reported as not answering. The probe sends no key, and the key is never
// printed; of the address only its origin and path, as a query may carry a token.
const PROBE_MS = Number(process.env.VARNOK_MODEL_PROBE_MS) > 0 ? Number(process.env.VARNOK_MODEL_PROBE_MS) : 3000;
const where = process.argv[2];
const url = process.env.VARNOK_MODEL_UPSTREAM_URL ?? "";
const hasKey = (process.env.VARNOK_MODEL_UPSTREAM_KEY ?? "") !== "";
const HOW =
  "set VARNOK_MODEL_UPSTREAM_URL to an OpenAI-compatible chat-completions address (a hosted service with " +
  'VARNOK_MODEL_UPSTREAM_KEY, or a model server on this machine) and start again; see "Connect a model" in README.md';

const CAUSES = {
  ECONNREFUSED: "connection refused",
  ENOTFOUND: "host name not found",
  EAI_AGAIN: "host name could not be looked up",
  ETIMEDOUT: "no answer in time",
  UND_ERR_CONNECT_TIMEOUT: "no answer in time",
  ECONNRESET: "connection reset",
  EHOSTUNREACH: "host unreachable",
  ENETUNREACH: "network unreachable",
};

function shown(address) {
  try {
    const u = new URL(address);
    return `${u.origin}${u.pathname}`;
  } catch {
    return null;
  }
}

/** Gives nothing when the address answers (with any status), else why it did not. */
async function probe(address) {
  try {
    const res = await fetch(address, { method: "GET", redirect: "manual", signal: AbortSignal.timeout(PROBE_MS) });
    await res.body?.cancel().catch(() => undefined);
    return null;
  } catch (err) {
    if (err?.name === "TimeoutError" || err?.name === "AbortError") return `no answer within ${PROBE_MS / 1000} s`;
    for (let cause = err, depth = 0; cause && depth < 4; cause = cause.cause, depth++) {
      if (typeof cause.code === "string" && CAUSES[cause.code]) return CAUSES[cause.code];
    }
    return "no connection could be made";
  }
}

let line;
if (where === "remote") {
  line = "run: model: the one the cloud back end's model proxy is set up with";
} else if (!url) {
  line = `run: no model is connected, so chats and runs cannot be answered: ${HOW}`;
} else if (shown(url) === null || !/^https?:$/.test(new URL(url).protocol)) {
  line = `run: VARNOK_MODEL_UPSTREAM_URL is not an address (no model is connected): ${HOW}`;
} else {
  const why = await probe(url);
  const key = hasKey ? "with the key in VARNOK_MODEL_UPSTREAM_KEY" : "without a key";
  line = why
    ? `run: the model address ${shown(url)} does not answer (${why}), so chats and runs will fail until it does: start the model server there, or ${HOW}`
    : `run: model connected: ${shown(url)} (${key})`;
}
console.log(line);
