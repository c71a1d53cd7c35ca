/** The Google Workspace pack: one OAuth connection for Gmail, Calendar, Drive, Sheets and Docs. */
import { GOOGLE_SCOPES } from "../../connections/oauth";
import type { ConnectionTool, ToolPackManifest } from "../frame";
import { GMAIL_TOOLS } from "./gmail";
import { GOOGLE_TEST_CONNECTION_TOOL } from "./test-connection";

export * from "./common";
export * from "./mail";
export * from "./gmail";
export * from "./test-connection";

// In pack order: the check, Sheets, Docs, Drive, Gmail, Calendar.
export const GOOGLE_WORKSPACE_TOOLS: ConnectionTool[] = [GOOGLE_TEST_CONNECTION_TOOL, ...GMAIL_TOOLS];

export const GOOGLE_WORKSPACE_MANIFEST: ToolPackManifest = {
  id: "google-workspace",
  name: "Google Workspace",
  description: "API-first Gmail, Calendar, Drive, Sheets and Docs. OAuth per user; every write is read-back verified, send-class actions are approval-gated.",
  auth: {
    type: "oauth",
    envVars: [
      "GOOGLE_CLIENT_ID",
      "GOOGLE_CLIENT_SECRET",
      "GOOGLE_REDIRECT_URI",
      "GOOGLE_WORKSPACE_ACCESS_TOKEN",
      "GOOGLE_WORKSPACE_REFRESH_TOKEN",
      "GOOGLE_WORKSPACE_ACCOUNT_EMAIL",
    ],
    envVarGroups: [["GOOGLE_WORKSPACE_ACCESS_TOKEN"], ["GOOGLE_WORKSPACE_REFRESH_TOKEN"]],
    scopes: [...GOOGLE_SCOPES],
  },
  tools: GOOGLE_WORKSPACE_TOOLS,
  skills: ["google-workspace", "google-sheets", "google-docs"],
  risk: "external_write",
};
