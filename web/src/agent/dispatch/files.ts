/** Single files, folders and file-system queries. */
import { invokeResult } from "../../shell/ipc";
import { isSecretPath } from "../core/sensitive-paths";
import type { ToolResult } from "../core/types";
import { answerText, arg, argOr, failResult, joined, native, resolveForNative, text, type ActionHandler } from "./common";

/** One hit of the native search: "path:line: text". */
const HIT = /^(.*?):(\d+): /;

/**
 * The search's hits without those in credential places, judged by the path each hit resolves to as a
 * read of it would be: a link in the searched folder may lead to a key. A hit whose path cannot be
 * resolved is left out too.
 */
export async function withoutSecretHits(answer: unknown): Promise<ToolResult> {
  const output = answerText(answer);
  const lines = output.split("\n");
  const hitPaths = lines.map((line) => HIT.exec(line)?.[1]);
  const paths = [...new Set(hitPaths.filter((path): path is string => path !== undefined))];
  if (paths.length === 0) return { success: true, output };
  const resolved = await resolveForNative(paths);
  let dropped = 0;
  const kept = lines.filter((_line, i) => {
    const path = hitPaths[i];
    if (path === undefined) return true;
    const to = resolved.get(path);
    const keep = to !== undefined && !isSecretPath(path) && !isSecretPath(to);
    if (!keep) dropped += 1;
    return keep;
  });
  if (dropped === 0) return { success: true, output };
  const note = `(${dropped} match${dropped === 1 ? "" : "es"} in credential places or behind links to them left out)`;
  return { success: true, output: kept.length > 0 ? `${kept.join("\n")}\n${note}` : note };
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
    const found = await invokeResult<unknown>("fs_search", { path: arg(a, "path"), query: arg(a, "query"), glob: arg(a, "glob") });
    return found.ok ? withoutSecretHits(found.value) : failResult(found.error);
  },
  "file.tree": (a) => native("fs_tree", { path: arg(a, "path"), depth: argOr(a, "depth", 2) }),
  "file.exists": (a) => native("fs_exists", { path: arg(a, "path") }, (value) => (value === true ? "true" : "false")),
  "file.metadata": (a) => native("fs_metadata", { path: arg(a, "path") }),
};
