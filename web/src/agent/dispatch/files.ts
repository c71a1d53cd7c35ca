/** Single files, folders and file-system queries. */
import { invokeResult } from "../../shell/ipc";
import { arg, argOr, failResult, joined, native, text, type ActionHandler } from "./common";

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
  "file.search": (a) => native("fs_search", { path: arg(a, "path"), query: arg(a, "query"), glob: arg(a, "glob") }),
  "file.tree": (a) => native("fs_tree", { path: arg(a, "path"), depth: argOr(a, "depth", 2) }),
  "file.exists": (a) => native("fs_exists", { path: arg(a, "path") }, (value) => (value === true ? "true" : "false")),
  "file.metadata": (a) => native("fs_metadata", { path: arg(a, "path") }),
};
