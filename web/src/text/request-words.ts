/**
 * The words of a request that may trigger a skill or an intent. Paths and file names are the user's own
 * names, not words of the request: "ui-walk-draft.csv" asks for nothing about drafts. Each is replaced by
 * its extension alone, which still says what kind of file the request is about.
 */

const FILE_EXTENSIONS = new Set([
  "txt", "md", "csv", "tsv", "json", "xml", "html", "htm", "log", "rtf", "yaml", "yml", "ini", "cfg", "conf",
  "pdf", "doc", "docx", "odt", "xls", "xlsx", "xlsm", "xlsb", "ods", "ppt", "pptx", "odp", "key",
  "png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "tif", "tiff", "heic",
  "zip", "tar", "gz", "tgz", "7z", "rar",
  "py", "js", "mjs", "ts", "tsx", "jsx", "sh", "ps1", "bat", "c", "h", "cpp", "hpp", "java", "go", "rs", "rb", "php", "sql", "css",
  "mp3", "mp4", "wav", "mov", "eml", "msg", "ics", "vcf",
]);

// Surrounding quotes and brackets, and sentence punctuation after a name, are not part of it.
const LEADING = /^[("'„“”‘’«»[{<]+/u;
const TRAILING = /[)"'„“”‘’«»\]}>,;:!?.]+$/u;
const EXTENSION = /\.([A-Za-z0-9]{1,5})(?:-\p{L}+)?$/u;

function isPath(token: string): boolean {
  return /^(?:~|\.{1,2})?[\\/]/.test(token) || /^[A-Za-z]:[\\/]/.test(token);
}

function isAddress(token: string): boolean {
  return /^[a-z][a-z0-9+.-]*:\/\//i.test(token) || /^www\./i.test(token);
}

/** The name's known extension with its dot (".csv"), or "" when it has none. */
function extensionOf(name: string): string {
  const last = name.split(/[\\/]/).pop() ?? "";
  const match = EXTENSION.exec(last);
  if (!match || match.index === 0) return "";
  const ext = match[1]!.toLowerCase();
  return FILE_EXTENSIONS.has(ext) ? `.${ext}` : "";
}

function maskToken(token: string): string {
  const lead = LEADING.exec(token)?.[0] ?? "";
  const rest = token.slice(lead.length);
  const trail = TRAILING.exec(rest)?.[0] ?? "";
  const core = rest.slice(0, rest.length - trail.length);
  if (!core || isAddress(core)) return token;
  if (isPath(core)) return lead + extensionOf(core) + trail;
  const ext = extensionOf(core);
  return ext ? lead + ext + trail : token;
}

/** The request with every path and file name cut down to its extension; everything else as written. */
export function requestWords(text: string): string {
  return text.replace(/\S+/g, maskToken);
}
