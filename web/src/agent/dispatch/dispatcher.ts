/** `dispatchAction`: binds each action name to its native command, connection, skill, workflow or in-app tool. */
import { invokeResult } from "../../shell/ipc";
import { setActionDispatcher, setFolderLister, setPathProbe, setPathResolver } from "../core/approvals";
import type { ActionRequest } from "../core/protocol";
import type { ActionContext, ToolResult } from "../core/types";
import { ARTIFACT_HANDLERS } from "./artifacts";
import { BROWSER_HANDLERS } from "./browser";
import { failResult, type ActionHandler } from "./common";
import { CONTROL_HANDLERS } from "./control";
import { DESKTOP_HANDLERS } from "./desktop";
import { DOCUMENT_HANDLERS } from "./documents";
import { FILE_HANDLERS } from "./files";
import { RUNTIME_HANDLERS } from "./runtime";
import { SERVICE_HANDLERS } from "./services";
import { SHEET_HANDLERS } from "./sheets";
import { WEB_HANDLERS } from "./web";

export const ACTION_HANDLERS: Readonly<Record<string, ActionHandler>> = Object.freeze({
  ...RUNTIME_HANDLERS,
  ...FILE_HANDLERS,
  ...SHEET_HANDLERS,
  ...DOCUMENT_HANDLERS,
  ...ARTIFACT_HANDLERS,
  ...DESKTOP_HANDLERS,
  ...BROWSER_HANDLERS,
  ...WEB_HANDLERS,
  ...SERVICE_HANDLERS,
  ...CONTROL_HANDLERS,
});

export async function dispatchAction(action: ActionRequest, context: ActionContext): Promise<ToolResult> {
  const handler = Object.hasOwn(ACTION_HANDLERS, action.action) ? ACTION_HANDLERS[action.action] : undefined;
  if (!handler) return failResult("unknown_control_action");
  return handler(action, context);
}

setActionDispatcher(dispatchAction);

/** A relative path lies in the command's working folder, by default the home folder (as `shell_run` runs it). */
setPathProbe(async (paths, workingDir) =>
  Promise.all(
    paths.map(async (path) => {
      const absolute = /^([/~]|[A-Za-z]:[\\/])/.test(path) ? path : `${(workingDir ?? "~").replace(/[\\/]+$/, "")}/${path}`;
      const answer = await invokeResult<unknown>("fs_exists", { path: absolute });
      // An answer that cannot be had counts as a file that is there.
      return answer.ok ? answer.value === true : true;
    }),
  ),
);

/** Relative paths from the native process's own folder, as the file commands take them. */
setPathResolver(async (paths, workingDir) => {
  const answer = await invokeResult<unknown>("fs_resolve_paths", { paths, workingDir: workingDir ?? null });
  if (!answer.ok || !Array.isArray(answer.value)) throw new Error(answer.ok ? "fs_resolve_paths_answer" : answer.error);
  return answer.value.map((entry) => (typeof entry === "string" ? entry : ""));
});

/** The names in a folder, as a copy would take them along; fails for a file. */
setFolderLister(async (path) => {
  const answer = await invokeResult<unknown>("dir_list", { path });
  if (!answer.ok || !Array.isArray(answer.value)) throw new Error(answer.ok ? "dir_list_answer" : answer.error);
  return answer.value.map(String);
});
