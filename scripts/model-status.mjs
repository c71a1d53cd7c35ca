// Prints one line for scripts/run: whether the local back end has a model to talk to, and how to connect
// one. Usage: node scripts/model-status.mjs local|remote   (reads VARNOK_MODEL_UPSTREAM_URL and _KEY)
// The key is never printed; of the address only its origin and path, as a query may carry a token.
const where = process.argv[2];
const url = process.env.VARNOK_MODEL_UPSTREAM_URL ?? "";
const hasKey = (process.env.VARNOK_MODEL_UPSTREAM_KEY ?? "") !== "";
const HOW =
  "set VARNOK_MODEL_UPSTREAM_URL to an OpenAI-compatible chat-completions address (a hosted service with " +
  'VARNOK_MODEL_UPSTREAM_KEY, or a model server on this machine) and start again; see "Connect a model" in README.md';

function shown(address) {
  try {
    const u = new URL(address);
    return `${u.origin}${u.pathname}`;
  } catch {
    return null;
  }
}

let line;
if (where === "remote") {
  line = "run: model: the one the cloud back end's model proxy is set up with";
} else if (!url) {
  line = `run: no model is connected, so chats and runs cannot be answered: ${HOW}`;
} else if (shown(url) === null) {
  line = `run: VARNOK_MODEL_UPSTREAM_URL is not an address (no model is connected): ${HOW}`;
} else {
  line = `run: model connected: ${shown(url)} (${hasKey ? "with the key in VARNOK_MODEL_UPSTREAM_KEY" : "without a key"})`;
}
console.log(line);
