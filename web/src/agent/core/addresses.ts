/**
 * Addresses as the browser reads them (the WHATWG URL parser: scheme case, one or three slashes,
 * backslashes, dot segments), sorted into outside addresses and everything that opens something on this
 * machine. Pure.
 */
import { SECRET_TOKEN_SHAPES } from "./redaction";
import { looksLikeLocalPath } from "./sensitive-paths";

export type AddressReach =
  /** An http or https address: the page is somewhere else. */
  | { kind: "outside"; url: URL }
  /** A file address (also inside view-source:, filesystem: or blob:), with its path percent-decoded. */
  | { kind: "file"; path: string }
  /** Any other scheme, or a file address whose path cannot be decoded: what it opens cannot be told. */
  | { kind: "unknown"; scheme: string }
  /** Not an address at all: the browser refuses it, or it is the blank page. */
  | { kind: "none" };

/** Schemes that wrap another address and open what that one opens. */
const WRAPPERS = new Set(["view-source:", "filesystem:", "blob:", "jar:"]);

function parse(text: string): URL | undefined {
  try {
    return new URL(text);
  } catch {
    return undefined;
  }
}

function decodedPath(url: URL): string | undefined {
  try {
    const path = url.pathname.split("/").map(decodeURIComponent).join("/");
    // A file address with a host names a share: //host/path.
    return url.host !== "" && url.host.toLowerCase() !== "localhost" ? `//${url.host}${path}` : path;
  } catch {
    return undefined;
  }
}

export function addressReach(value: string, depth = 0): AddressReach {
  const text = value.trim();
  if (text === "" || /^about:blank$/i.test(text)) return { kind: "none" };
  const url = parse(text);
  if (!url) return looksLikeLocalPath(text) ? { kind: "file", path: text } : { kind: "none" };
  const scheme = url.protocol.toLowerCase();
  if (scheme === "http:" || scheme === "https:") return { kind: "outside", url };
  if (scheme === "file:") {
    const path = decodedPath(url);
    return path === undefined ? { kind: "unknown", scheme } : { kind: "file", path };
  }
  if (WRAPPERS.has(scheme) && depth < 4) {
    const inner = addressReach(text.slice(text.indexOf(":") + 1), depth + 1);
    // "blob:null/…" and the like: made by a page, its content cannot be told from here.
    return inner.kind === "none" ? { kind: "unknown", scheme } : inner;
  }
  return { kind: "unknown", scheme };
}

/** More characters than this of Base64 or hex in one run reads as a blob being carried out. */
export const LONG_BLOB = 200;
const BLOB_RUN = new RegExp(`[A-Za-z0-9+/_-]{${LONG_BLOB},}|[0-9A-Fa-f]{${LONG_BLOB},}`);
const SHORT_RUNS = /[A-Za-z0-9+/_=-]{40,}/g;

function decoded(text: string): string {
  try {
    return decodeURIComponent(text.replace(/\+/g, " "));
  } catch {
    return text;
  }
}

/** A run of Base64 mixes cases and digits; a long hyphenated slug of words does not read as one. */
function isBlob(run: string): boolean {
  if (/^[0-9A-Fa-f]+$/.test(run)) return true;
  return /[A-Z]/.test(run) && /[a-z]/.test(run) && /[0-9]/.test(run) && !/^[a-z0-9]+(?:-[a-z0-9]+)+$/i.test(run);
}

/**
 * Whether an outside address carries what looks like a secret: a private key, a credential's token shape,
 * or a long Base64 or hex blob (one run, or several pieces adding up to twice as much) in its path, query
 * or fragment.
 */
export function addressCarriesSecret(value: string): boolean {
  const reach = addressReach(value);
  if (reach.kind !== "outside") return false;
  const { url } = reach;
  const carried = [url.pathname, url.search, url.hash, url.username, url.password].map(decoded).join(" ");
  if (/-----BEGIN|PRIVATE KEY|LS0tLS1CRUdJT/.test(carried)) return true;
  if (SECRET_TOKEN_SHAPES.some((shape) => shape.test(carried))) return true;
  const runs = [...carried.matchAll(SHORT_RUNS)].map((match) => match[0]).filter(isBlob);
  if (runs.some((run) => BLOB_RUN.test(run))) return true;
  return runs.reduce((sum, run) => sum + run.length, 0) >= 2 * LONG_BLOB;
}
