/** The pack's connection check: the account, then one read-only probe per service, all at once. */
import { toolOk, type ConnectionTool, type ToolResult } from "../frame";
import { errorText } from "../../shell/ipc";
import { serviceFetch } from "../../shell/service-fetch";
import { googleApiBase, googleDocsApiBase, googleToken, missingGoogleAuthResult } from "./common";

export interface ProbeResult {
  service: string;
  ok: boolean;
  detail: string;
}

const EXPIRED = "A Google bejelentkezés nem érvényes — kösd be újra a connectiont.";

function failureDetail(status: number, body: string): string {
  const reply = body.toLowerCase();
  if (status === 403 && ["has not been used", "disabled", "accessnotconfigured"].some((s) => reply.includes(s))) {
    return "API nincs engedélyezve a Google Cloud projektben";
  }
  if (status === 401) return "token lejárt / érvénytelen";
  if (status === 403) return "hiányzó scope vagy nincs jogosultság";
  return `HTTP ${status}`;
}

async function probe(service: string, url: string, token: string, okStatus: (status: number) => boolean, okDetail: string): Promise<ProbeResult> {
  try {
    const res = await serviceFetch(url, { headers: { Authorization: `Bearer ${token}` } });
    const body = await res.text();
    if (okStatus(res.status)) return { service, ok: true, detail: okDetail };
    return { service, ok: false, detail: failureDetail(res.status, body) };
  } catch (error) {
    return { service, ok: false, detail: error instanceof Error ? error.message : errorText(error) };
  }
}

export function probeGoogleService(service: string, url: string, token: string): Promise<ProbeResult> {
  return probe(service, url, token, (s) => s >= 200 && s < 300, "elérhető");
}

/** A made-up id answers 404 (or 400) when the API is on, so those count as enabled. */
export function probeGoogleApiEnabled(service: string, url: string, token: string): Promise<ProbeResult> {
  return probe(service, url, token, (s) => (s >= 200 && s < 300) || s === 404 || s === 400, "API engedélyezve");
}

async function accountEmail(token: string): Promise<{ ok: true; email?: string } | { ok: false }> {
  try {
    const res = await serviceFetch(`${googleApiBase()}/oauth2/v3/userinfo`, { headers: { Authorization: `Bearer ${token}` } });
    if (!res.ok) return { ok: false };
    const info = (await res.json()) as { email?: unknown };
    return { ok: true, ...(typeof info.email === "string" && info.email ? { email: info.email } : {}) };
  } catch {
    return { ok: false };
  }
}

export async function testGoogleConnection(_args: Record<string, unknown>, secrets: Record<string, string>): Promise<ToolResult> {
  const token = googleToken(secrets);
  if (!token) return missingGoogleAuthResult();
  const account = await accountEmail(token);
  if (!account.ok) return { success: false, output: "", error: EXPIRED, details: { blocker: "expired" } };
  const base = googleApiBase();
  const services = await Promise.all([
    probeGoogleService("Gmail", `${base}/gmail/v1/users/me/profile`, token),
    probeGoogleService("Calendar", `${base}/calendar/v3/users/me/calendarList?maxResults=1`, token),
    probeGoogleService("Drive", `${base}/drive/v3/files?pageSize=1`, token),
    probeGoogleApiEnabled("Sheets", `${base}/v4/spreadsheets/varnok-probe-invalid`, token),
    probeGoogleApiEnabled("Docs", `${googleDocsApiBase()}/v1/documents/varnok-probe-invalid`, token),
  ]);
  const allOk = services.every((s) => s.ok);
  const head = `Google Workspace${account.email ? ` (${account.email})` : ""}`;
  const output = [head, ...services.map((s) => `${s.ok ? "🟢" : "🔴"} ${s.service}: ${s.detail}`)].join("\n");
  const details = { account: account.email, services, allOk };
  return allOk ? toolOk(output, details) : { success: false, output, error: `google_services_unavailable: ${services.filter((s) => !s.ok).map((s) => s.service).join(", ")}`, details };
}

export const GOOGLE_TEST_CONNECTION_TOOL: ConnectionTool = {
  name: "google.test_connection",
  description: "Verify Google Workspace per sub-service (Account, Gmail, Calendar, Drive, Sheets, Docs) with read-only probes.",
  risk: "external_read",
  run: testGoogleConnection,
};
