/** Single files, folders and file-system queries. */
import { invokeResult } from "../../shell/ipc";
import { isSecretPath } from "../core/sensitive-paths";
import type { ToolResult } from "../core/types";
import { asRecord } from "../tools/types";
import { arg, argOr, failResult, joined, native, text, type ActionHandler } from "./common";

interface SearchHit {
  path: string;
  line: number;
  text: string;
  /** Where the file really is, when that differs from `path`. */
  resolved?: string;
}

function searchHit(value: unknown): SearchHit | undefined {
  const hit = asRecord(value);
  if (!hit || typeof hit.path !== "string" || typeof hit.line !== "number" || typeof hit.text !== "string") return undefined;
  if (hit.resolved !== undefined && typeof hit.resolved !== "string") return undefined;
  return { path: hit.path, line: hit.line, text: hit.text, ...(typeof hit.resolved === "string" ? { resolved: hit.resolved } : {}) };
}

/**
 * The search's hits without those in credential places, each judged by where its file really is, as a
 * read of it would be: a link in the searched folder may lead to a key. A hit whose real place is not
 * known (no absolute path) is left out too. The model gets the hits as "path:line: text" lines.
 */
export function withoutSecretHits(answer: unknown): ToolResult {
  let value = answer;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      value = undefined;
    }
  }
  const record = asRecord(value);
  if (!record || !Array.isArray(record.hits)) return failResult("search_answer: the search did not say where its matches are; nothing was shown");
  const lines: string[] = [];
  let dropped = 0;
  for (const entry of record.hits) {
    const hit = searchHit(entry);
    const real = hit?.resolved ?? (hit?.path.startsWith("/") ? hit.path : undefined);
    if (!hit || real === undefined || isSecretPath(hit.path) || isSecretPath(real)) dropped += 1;
    else lines.push(`${hit.path}:${hit.line}: ${hit.text}`);
  }
  if (lines.length === 0 && dropped === 0) return { success: true, output: text(record.text) };
  if (dropped === 0) return { success: true, output: lines.join("\n") };
  const note = `(${dropped} match${dropped === 1 ? "" : "es"} in credential places or behind links to them left out)`;
  return { success: true, output: lines.length > 0 ? `${lines.join("\n")}\n${note}` : note };
}

const fileEdit: ActionHandler = async (a) => {
  const path = arg(a, "path");
  const read = await invokeResult<unknown>("file_read", { path });
  if (!read.ok) return failResult(read.error);
  const content = text(read.value);
  const find = typeof a.find === "string" ? a.find : "";
  let next: string;
  if (find !== "") {
    if (!content.includes(find)) return failResult(`find text not present in ${text(path)}`);
    next = content.split(find).join(typeof a.replace === "string" ? a.replace : text(a.replace));
  } else if (a.patch !== undefined && a.patch !== null) {
    next = text(a.patch);
  } else {
    return failResult("file.edit requires find/replace or patch");
  }
  return native("file_write", { path, content: next }, () => `Edited ${text(path)}`);
};

export const FILE_HANDLERS: Record<string, ActionHandler> = {
  "file.read": (a) => native("file_read", { path: arg(a, "path") }),
  "file.write": (a) => native("file_write", { path: arg(a, "path"), content: arg(a, "content") }, () => `Wrote ${text(a.path)}`),
  "file.edit": fileEdit,
  "file.list": (a) => native("dir_list", { path: arg(a, "path") }, joined),
  "file.mkdir": (a) => native("fs_mkdir", { path: arg(a, "path"), recursive: argOr(a, "recursive", true) }),
  "file.copy": (a) => native("fs_copy", { from: arg(a, "from"), to: arg(a, "to") }),
  "file.move": (a) => native("fs_move", { from: arg(a, "from"), to: arg(a, "to") }),
  "file.delete": (a) => native("fs_delete", { path: arg(a, "path"), recursive: argOr(a, "recursive", false) }),
  "file.search": async (a) => {
    const found = await invokeResult<unknown>("fs_search", { path: arg(a, "path"), query: arg(a, "query"), glob: arg(a, "glob"), detail: true });
    return found.ok ? withoutSecretHits(found.value) : failResult(found.error);
  },
  "file.tree": (a) => native("fs_tree", { path: arg(a, "path"), depth: argOr(a, "depth", 2) }),
  "file.exists": (a) => native("fs_exists", { path: arg(a, "path") }, (value) => (value === true ? "true" : "false")),
  "file.metadata": (a) => native("fs_metadata", { path: arg(a, "path") }),
};
