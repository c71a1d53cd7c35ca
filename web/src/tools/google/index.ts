/** The Google Workspace pack: one OAuth connection for Gmail, Calendar, Drive, Sheets and Docs. */
import { GOOGLE_SCOPES } from "../../connections/oauth";
import type { ConnectionTool, ToolPackManifest } from "../frame";
import { GOOGLE_CALENDAR_TOOLS } from "./calendar";
import { GOOGLE_DOCS_TOOLS } from "./docs";
import { GOOGLE_DRIVE_TOOLS } from "./drive";
import { GMAIL_TOOLS } from "./gmail";
import { GOOGLE_SHEETS_TOOLS } from "./sheets";
import { GOOGLE_TEST_CONNECTION_TOOL } from "./test-connection";

export * from "./common";
export * from "./mail";
export * from "./gmail";
export * from "./drive";
export * from "./sheets";
export * from "./docs";
export * from "./calendar";
export * from "./test-connection";

// In pack order: the check, Sheets, Docs, Drive, Gmail, Calendar.
export const GOOGLE_WORKSPACE_TOOLS: ConnectionTool[] = [
  GOOGLE_TEST_CONNECTION_TOOL,
  ...GOOGLE_SHEETS_TOOLS,
  ...GOOGLE_DOCS_TOOLS,
  ...GOOGLE_DRIVE_TOOLS,
  ...GMAIL_TOOLS,
  ...GOOGLE_CALENDAR_TOOLS,
];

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
