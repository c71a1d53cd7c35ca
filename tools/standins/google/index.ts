/**
 * A stand-in for Google's REST APIs on 127.0.0.1: Gmail, Drive, Sheets, Docs, Calendar and user info, with
 * in-memory state, a request log, bearer-token checks and Google's error bodies. One server answers both
 * the general API base and the Docs base.
 */
import { createServer, type IncomingMessage } from "node:http";
import type { AddressInfo } from "node:net";

import { handleCalendar, newCalendarState, type CalendarState } from "./calendar.js";
import { handleDocs, newDocsState, type DocsState } from "./docs.js";
import { handleDrive, newDriveState, type DriveState } from "./drive.js";
import { handleGmail, newGmailState, type GmailState } from "./gmail.js";
import { googleError, serviceDisabled, type StandinReply, type StandinRequest } from "./http.js";
import { handleSheets, newSheetsState, type SheetsState } from "./sheets.js";
import { handleUserinfo, type AccountState } from "./userinfo.js";

export type GoogleApi = "gmail" | "calendar" | "drive" | "sheets" | "docs";

export interface GoogleState {
  account: AccountState;
  /** Bearer tokens that are let in; empty lets any non-empty token in. */
  tokens: Set<string>;
  /** APIs answered with the "has not been used in project" 403. */
  disabled: Set<GoogleApi>;
  gmail: GmailState;
  calendar: CalendarState;
  drive: DriveState;
  sheets: SheetsState;
  docs: DocsState;
}

export interface GoogleLoggedRequest {
  method: string;
  /** Path and query as sent. */
  url: string;
  path: string;
  authorization: string | undefined;
  body: string;
}

export interface GoogleStandin {
  /** The base of every API (GOOGLE_API_BASE and GOOGLE_DOCS_API_BASE). */
  url: string;
  /** App settings that point the Google tools here. */
  settings(): Record<string, string>;
  state: GoogleState;
  requests: GoogleLoggedRequest[];
  /** The next request (count of them) whose path starts with the prefix answers this status with Google's error body. */
  failNext(pathPrefix: string, status: number, options?: { method?: string; count?: number; message?: string }): void;
  stop(): Promise<void>;
}

interface PlannedFailure {
  prefix: string;
  status: number;
  count: number;
  method?: string;
  message: string;
}

export interface GoogleStandinOptions {
  email?: string;
  tokens?: string[];
}

const API_OF: Array<[string, GoogleApi, string, string]> = [
  ["/gmail/", "gmail", "gmail.googleapis.com", "Gmail API"],
  ["/calendar/", "calendar", "calendar-json.googleapis.com", "Google Calendar API"],
  ["/drive/", "drive", "drive.googleapis.com", "Google Drive API"],
  ["/upload/drive/", "drive", "drive.googleapis.com", "Google Drive API"],
  ["/v4/spreadsheets", "sheets", "sheets.googleapis.com", "Google Sheets API"],
  ["/v1/documents", "docs", "docs.googleapis.com", "Google Docs API"],
];

function readBody(req: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

async function route(req: StandinRequest, state: GoogleState, authorization: string | undefined): Promise<StandinReply> {
  const token = /^Bearer (.+)$/.exec(authorization ?? "")?.[1];
  if (!token || (state.tokens.size > 0 && !state.tokens.has(token))) {
    return googleError(401, "Request had invalid authentication credentials. Expected OAuth 2 access token, login cookie or other valid authentication credential.");
  }
  const api = API_OF.find(([prefix]) => req.path.startsWith(prefix));
  if (api && state.disabled.has(api[1])) return serviceDisabled(api[2], api[3]);
  const reply =
    handleUserinfo(req, state.account) ??
    (await handleGmail(req, state.gmail)) ??
    handleCalendar(req, state.calendar) ??
    (await handleDrive(req, state.drive)) ??
    handleSheets(req, state.sheets) ??
    handleDocs(req, state.docs);
  return reply ?? googleError(404, "Method not found.");
}

export async function startGoogleStandin(options: GoogleStandinOptions = {}): Promise<GoogleStandin> {
  const email = options.email ?? "standin.user@example.test";
  const state: GoogleState = {
    account: { email, name: "Stand-in User" },
    tokens: new Set(options.tokens ?? []),
    disabled: new Set(),
    gmail: newGmailState(email),
    calendar: newCalendarState(email),
    drive: newDriveState(),
    sheets: newSheetsState(),
    docs: newDocsState(),
  };
  const requests: GoogleLoggedRequest[] = [];
  const failures: PlannedFailure[] = [];
  const plannedFailure = (method: string, path: string): StandinReply | null => {
    const index = failures.findIndex((f) => path.startsWith(f.prefix) && (!f.method || f.method === method));
    if (index < 0) return null;
    const failure = failures[index];
    if (--failure.count <= 0) failures.splice(index, 1);
    return googleError(failure.status, failure.message);
  };
  const server = createServer(async (req, res) => {
    // The web view calls from its own origin; Google answers those with CORS headers too.
    const cors = {
      "access-control-allow-origin": req.headers.origin ?? "*",
      "access-control-allow-headers": "authorization, content-type",
      "access-control-allow-methods": "GET, POST, PUT, PATCH, DELETE",
    };
    if (req.method === "OPTIONS") {
      res.writeHead(204, cors);
      return res.end();
    }
    try {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      const raw = await readBody(req);
      const body = raw.toString("utf8");
      requests.push({ method: req.method ?? "GET", url: req.url ?? "/", path: url.pathname, authorization: req.headers.authorization, body });
      const request: StandinRequest = {
        method: req.method ?? "GET",
        path: url.pathname,
        query: url.searchParams,
        body,
        raw,
        contentType: req.headers["content-type"] ?? "",
        json() {
          try {
            const parsed: unknown = body ? JSON.parse(body) : {};
            return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
          } catch {
            return {};
          }
        },
      };
      const reply = plannedFailure(request.method, request.path) ?? (await route(request, state, req.headers.authorization));
      if (reply.bytes) {
        res.writeHead(reply.status, { ...cors, "content-type": reply.bytes.contentType });
        return res.end(Buffer.from(reply.bytes.data));
      }
      if (reply.body === undefined) {
        res.writeHead(reply.status, cors);
        return res.end();
      }
      res.writeHead(reply.status, { ...cors, "content-type": "application/json; charset=UTF-8" });
      res.end(JSON.stringify(reply.body));
    } catch (error) {
      const reply = googleError(500, error instanceof Error ? error.message : String(error));
      res.writeHead(500, { ...cors, "content-type": "application/json; charset=UTF-8" });
      res.end(JSON.stringify(reply.body));
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    url,
    settings: () => ({ VARNOK_GOOGLE_API_BASE: url, VARNOK_GOOGLE_DOCS_API_BASE: url }),
    state,
    requests,
    failNext(prefix, status, options = {}) {
      failures.push({ prefix, status, count: options.count ?? 1, message: options.message ?? "Backend Error", ...(options.method ? { method: options.method } : {}) });
    },
    stop: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
