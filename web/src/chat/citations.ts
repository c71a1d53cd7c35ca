/**
 * Citation records of web-backed answers: numbered, de-duplicated by URL, with cleaned titles and
 * snippets. The model transport builds them from the proxy's url_citation annotations or from a plain
 * list of cited URLs; the chat view stores and shows them.
 */

/** One numbered citation of an answer (snake_case keys: stored as they are). */
export interface SearchCitation {
  citation_id: string;
  message_id?: string;
  sequence_number: number;
  url: string;
  title: string;
  domain: string;
  snippet?: string;
  start_index?: number;
  end_index?: number;
  retrieved_at: string;
}

/** Java-style 31 hash over UTF-16 code units, wrapped to a signed 32-bit integer. */
export function stringHash32(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return h;
}

/** Host name without "www."; for a text that is not a URL, its part before the first "/". */
export function displayDomain(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./i, "");
  } catch {
    const head = url.replace(/^https?:\/\//i, "").split("/")[0];
    return head || url;
  }
}

const MOJIBAKE_LETTERS = /[ÃÂÄÅĹĂ]|\u00e2\u20ac/;
const HUNGARIAN_ACCENTED = /[áéíóöőúüűÁÉÍÓÖŐÚÜŰ]/g;
const LATIN_RUN = /[A-Za-z]{3,}/g;

function hasMojibakeSign(text: string): boolean {
  return text.includes("\ufffd") || MOJIBAKE_LETTERS.test(text);
}

function mojibakeScore(text: string): number {
  const accented = text.match(HUNGARIAN_ACCENTED)?.length ?? 0;
  const runs = text.match(LATIN_RUN)?.length ?? 0;
  const replacements = text.split("\ufffd").length - 1;
  return 4 * accented + runs - 16 * replacements - (hasMojibakeSign(text) ? 8 : 0);
}

function decodeLowBytes(text: string, encoding: string): string {
  try {
    const bytes: number[] = [];
    for (const ch of text) bytes.push(ch.charCodeAt(0) & 0xff);
    return new TextDecoder(encoding, { fatal: false }).decode(new Uint8Array(bytes));
  } catch {
    return text;
  }
}

/** Repairs titles whose UTF-8 bytes were read as single-byte characters; keeps the text when unsure. */
export function repairMojibake(text: string): string {
  if (!hasMojibakeSign(text) || text.includes("\ufffd")) return text;
  const base = mojibakeScore(text);
  let best = text;
  let bestScore = base;
  for (const candidate of [decodeLowBytes(text, "utf-8"), decodeLowBytes(text, "windows-1250")]) {
    const score = mojibakeScore(candidate);
    if (score > bestScore) {
      best = candidate;
      bestScore = score;
    }
  }
  return best;
}

/** White space collapsed and trimmed, mojibake repaired; nothing for a non-text or empty value. */
export function cleanDisplayText(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const text = value.replace(/\s+/g, " ").trim();
  if (!text) return undefined;
  return repairMojibake(text);
}

function citationId(sequence: number, url: string): string {
  return `cite-${sequence}-${Math.abs(stringHash32(url.trim())).toString(36)}`;
}

function nonNegative(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : undefined;
}

function asRecord(value: unknown): Record<string, unknown> | undefined {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
}

/** Citations from the model's url_citation annotations, one per URL (case-insensitive), in order. */
export function mapUrlCitations(annotations: unknown, messageId?: string): SearchCitation[] {
  if (!Array.isArray(annotations)) return [];
  const retrievedAt = new Date().toISOString();
  const byUrl = new Map<string, SearchCitation>();
  const out: SearchCitation[] = [];
  for (const entry of annotations) {
    const annotation = asRecord(entry);
    if (!annotation || annotation.type !== "url_citation") continue;
    const cite = asRecord(annotation.url_citation);
    if (!cite || typeof cite.url !== "string") continue;
    const url = cite.url.trim();
    if (!url) continue;
    const snippet = cleanDisplayText(cite.content) ?? cleanDisplayText(cite.snippet);
    const start = nonNegative(cite.start_index);
    const end = nonNegative(cite.end_index);
    const seen = byUrl.get(url.toLowerCase());
    if (seen) {
      if (seen.snippet === undefined && snippet !== undefined) seen.snippet = snippet;
      if (seen.start_index === undefined && start !== undefined) seen.start_index = start;
      if (seen.end_index === undefined && end !== undefined) seen.end_index = end;
      continue;
    }
    const sequence = out.length + 1;
    const domain = displayDomain(url);
    const citation: SearchCitation = {
      citation_id: citationId(sequence, url),
      ...(messageId !== undefined ? { message_id: messageId } : {}),
      sequence_number: sequence,
      url,
      title: cleanDisplayText(cite.title) ?? domain,
      domain,
      ...(snippet !== undefined ? { snippet } : {}),
      ...(start !== undefined ? { start_index: start } : {}),
      ...(end !== undefined ? { end_index: end } : {}),
      retrieved_at: retrievedAt,
    };
    byUrl.set(url.toLowerCase(), citation);
    out.push(citation);
  }
  return out;
}

/** Citations for plain cited URLs: one per URL (case-insensitive), titled by the domain. */
export function citationsFromUrls(urls: unknown, messageId?: string): SearchCitation[] {
  if (!Array.isArray(urls)) return [];
  const retrievedAt = new Date().toISOString();
  const seen = new Set<string>();
  const out: SearchCitation[] = [];
  for (const raw of urls) {
    if (typeof raw !== "string") continue;
    const url = raw.trim();
    if (!url || seen.has(url.toLowerCase())) continue;
    seen.add(url.toLowerCase());
    const sequence = out.length + 1;
    const domain = displayDomain(url);
    out.push({
      citation_id: citationId(sequence, url),
      ...(messageId !== undefined ? { message_id: messageId } : {}),
      sequence_number: sequence,
      url,
      title: domain,
      domain,
      retrieved_at: retrievedAt,
    });
  }
  return out;
}
