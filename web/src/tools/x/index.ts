/** The X / Twitter pack: its 30 tools in their catalogue order and its manifest. */
import type { ConnectionTool, ToolPackManifest } from "../frame";
import { X_MEDIA_AND_UNAVAILABLE_TOOLS, X_WRITE_TOOLS } from "./posts";
import { X_READ_TOOLS_HEAD, X_READ_TOOLS_TAIL } from "./reads";
import { X_SCHEDULE_TOOLS } from "./scheduled";

export { createXPost, unavailableXOperationResult, X_UNAVAILABLE_OPERATIONS } from "./posts";
export { buildXSearchQuery, runXRead } from "./reads";
export { xApiRequest, readXCredentials, xErrorResult } from "./api";
export { addRecentXReferences, listRecentXReferences, type RecentXReference } from "./references";

export const X_TOOLS: ConnectionTool[] = [...X_READ_TOOLS_HEAD, ...X_WRITE_TOOLS, ...X_SCHEDULE_TOOLS, ...X_MEDIA_AND_UNAVAILABLE_TOOLS, ...X_READ_TOOLS_TAIL];

export const X_MANIFEST: ToolPackManifest = {
  id: "x",
  name: "X / Twitter",
  description: "Search/read X through Varnok app access, connect one or more X accounts, and post/delete/schedule with approval",
  auth: {
    type: "oauth",
    envVars: ["X_CLIENT_ID", "X_CLIENT_SECRET", "X_APP_BEARER", "X_BEARER_TOKEN", "X_WRITE_ACCESS_TOKEN", "X_WRITE_ACCESS_TOKEN_SECRET", "X_API_KEY", "X_API_SECRET"],
    envVarGroups: [["X_APP_BEARER"], ["X_BEARER_TOKEN"], ["X_WRITE_ACCESS_TOKEN", "X_WRITE_ACCESS_TOKEN_SECRET"]],
    scopes: ["tweet.read", "tweet.write", "users.read", "offline.access"],
  },
  tools: X_TOOLS,
  risk: "external_send",
};
