/** "Varnok Doctor": a self-check over the action registry, the built-in skills and the local stores. */
import { isRetiredDesktopAction } from "../../agent/core/protocol";
import type { RiskClass } from "../../agent/core/registry";
import { loadSkill } from "../../skills/parser";
import { defaultSettingsServices, type GoogleWorkspaceStatus, type PackageValidation, type SettingsServices } from "../services";

export type DoctorStatus = "pass" | "warn" | "fail";

export interface DoctorCheck {
  id: string;
  label: string;
  status: DoctorStatus;
  detail: string;
  remedy?: string;
}

export interface DoctorReport {
  ranAt: string;
  checks: DoctorCheck[];
  summary: { pass: number; warn: number; fail: number };
}

export type BrowserAvailability = boolean | "unknown";

export interface DoctorInputs {
  toolNames: string[];
  bundledSkillCount: number;
  skillLoadErrors: string[];
  googleWorkspaceStatus: GoogleWorkspaceStatus;
  browserCdpAvailable: BrowserAvailability;
  workspaceStoreOk: boolean;
  memoryStoreOk: boolean;
  taskStoreOk: boolean;
}

export const DOCTOR_REQUIRED_TOOLS: readonly string[] = ["cli.run", "file.read", "file.write", "file.list", "document.read", "sheet.read", "sheet.write", "task.complete"];

export const DOCTOR_USER_ID = "__doctor__";

export async function probeWorkspaceStore(services: SettingsServices = defaultSettingsServices): Promise<boolean> {
  try {
    const created = await services.workspaces.createWorkspace({ userId: DOCTOR_USER_ID, name: "doctor-probe" });
    await services.workspaces.deleteWorkspace(created.id);
    return true;
  } catch {
    return false;
  }
}

export async function probeMemoryStore(services: SettingsServices = defaultSettingsServices): Promise<boolean> {
  try {
    const created = await services.memory.createMemoryEntry({ userId: DOCTOR_USER_ID, type: "episodic", title: "probe", content: "probe", source: "system" });
    await services.memory.deleteMemoryEntry(created.id);
    return true;
  } catch {
    return false;
  }
}

export async function probeTaskStore(services: SettingsServices = defaultSettingsServices): Promise<boolean> {
  try {
    const run = await services.tasks.createTaskRun({ userId: DOCTOR_USER_ID, sessionId: "doctor", title: "probe", originalPrompt: "probe", modelId: "core", autonomyMode: "semi" });
    await services.tasks.deleteTaskRun(run.id);
    return true;
  } catch {
    return false;
  }
}

export async function doctorGoogleWorkspaceStatus(services: SettingsServices = defaultSettingsServices): Promise<GoogleWorkspaceStatus> {
  try {
    const status = await services.connections.googleWorkspaceStatus();
    return status === "configured" || status === "missing_auth" || status === "scaffold" ? status : "unknown";
  } catch {
    return "unknown";
  }
}

export async function gatherDoctorInputs(browserCdpAvailable: BrowserAvailability = "unknown", services: SettingsServices = defaultSettingsServices): Promise<DoctorInputs> {
  const toolNames = services.toolNames();
  let bundledSkillCount = 0;
  const skillLoadErrors: string[] = [];
  for (const text of services.builtinSkillTexts()) {
    const skill = loadSkill(text, "bundled");
    if (skill.error !== undefined) skillLoadErrors.push(`${skill.manifest.name || "invalid"}: ${skill.error}`);
    else if (skill.enabled) bundledSkillCount += 1;
  }
  const [workspaceStoreOk, memoryStoreOk, taskStoreOk] = await Promise.all([probeWorkspaceStore(services), probeMemoryStore(services), probeTaskStore(services)]);
  return {
    toolNames,
    bundledSkillCount,
    skillLoadErrors,
    googleWorkspaceStatus: await doctorGoogleWorkspaceStatus(services),
    browserCdpAvailable,
    workspaceStoreOk,
    memoryStoreOk,
    taskStoreOk,
  };
}

function check(id: string, label: string, status: DoctorStatus, detail: string, remedy?: string): DoctorCheck {
  return remedy === undefined ? { id, label, status, detail } : { id, label, status, detail, remedy };
}

function storeCheck(id: string, label: string, ok: boolean): DoctorCheck {
  return ok ? check(id, label, "pass", "Store read/write succeeded.") : check(id, label, "fail", "Store is not working.", "Check the coworker persistence backend / database init.");
}

export function buildDoctorReport(inputs: DoctorInputs, now: Date = new Date()): DoctorReport {
  const names = new Set(inputs.toolNames);
  const missing = DOCTOR_REQUIRED_TOOLS.filter((t) => !names.has(t));
  const retired = inputs.toolNames.filter((t) => isRetiredDesktopAction(t));
  const checks: DoctorCheck[] = [
    missing.length === 0
      ? check("no-mouse-core", "No-mouse core tools registered", "pass", `${DOCTOR_REQUIRED_TOOLS.length}/${DOCTOR_REQUIRED_TOOLS.length} required tools present.`)
      : check("no-mouse-core", "No-mouse core tools registered", "fail", `Missing: ${missing.join(", ")}`, "The core tool catalog is incomplete — verify tools/registry."),
    retired.length === 0
      ? check("no-legacy-mouse", "No legacy mouse/visual actions exposed", "pass", "Tool catalog is free of mouse/cursor/visual actions.")
      : check("no-legacy-mouse", "No legacy mouse/visual actions exposed", "fail", `Forbidden actions present: ${retired.join(", ")}`, "Remove the mouse/cursor/visual tools — Varnok is a no-mouse operator."),
    names.has("document.read") && names.has("document.summarize")
      ? check("document-extract", "Document text extraction available", "pass", "document.read / document.summarize present.")
      : check("document-extract", "Document text extraction available", "warn", "document extraction tools not all present.", "Ensure the document-reader tools are registered."),
    names.has("sheet.read") && names.has("sheet.write")
      ? check("sheet-io", "Spreadsheet read/write available", "pass", "sheet.read / sheet.write present.")
      : check("sheet-io", "Spreadsheet read/write available", "fail", "sheet I/O tools missing.", "Register the native sheet tools (sheet.read / sheet.write)."),
    inputs.browserCdpAvailable === true
      ? check("browser-cdp", "Browser (CDP) control", "pass", "CDP browser control is available.")
      : inputs.browserCdpAvailable === false
        ? check("browser-cdp", "Browser (CDP) control", "warn", "CDP browser is not currently available.", "Start Chrome with the Varnok debugging profile to enable browser tasks.")
        : check("browser-cdp", "Browser (CDP) control", "warn", "Browser availability unknown (not probed)."),
    inputs.googleWorkspaceStatus === "configured"
      ? check("google-workspace", "Google Workspace connection", "pass", "Google Workspace is configured.")
      : inputs.googleWorkspaceStatus === "missing_auth"
        ? check("google-workspace", "Google Workspace connection", "warn", "Google Workspace is not authenticated.", "Add a Google access token in Connections to enable Sheets/Docs/Drive.")
        : check("google-workspace", "Google Workspace connection", "warn", "Google Workspace status unknown.", "Open the Connections page to configure Google Workspace."),
    inputs.skillLoadErrors.length > 0
      ? check("skills", "Skills load", "fail", `${inputs.skillLoadErrors.length} skill(s) failed to load: ${inputs.skillLoadErrors.join("; ")}`, "Fix the skill frontmatter.")
      : inputs.bundledSkillCount === 0
        ? check("skills", "Skills load", "fail", "No skills loaded.", "Verify bundled skills.")
        : check("skills", "Skills load", "pass", `${inputs.bundledSkillCount} skills loaded cleanly.`),
    storeCheck("workspace-store", "Workspace store", inputs.workspaceStoreOk),
    storeCheck("memory-store", "Memory store", inputs.memoryStoreOk),
    storeCheck("task-store", "Task/evidence store", inputs.taskStoreOk),
  ];
  const summary = { pass: 0, warn: 0, fail: 0 };
  for (const c of checks) summary[c.status] += 1;
  return { ranAt: now.toISOString(), checks, summary };
}

export async function runDoctor(browserCdpAvailable: BrowserAvailability = "unknown", services: SettingsServices = defaultSettingsServices): Promise<DoctorReport> {
  return buildDoctorReport(await gatherDoctorInputs(browserCdpAvailable, services));
}

export interface SandboxProfile {
  id: string;
  name: string;
  description: string;
  filesystemRoots: string[];
  networkAllowlist: string[];
  allowedRiskLevels: RiskClass[];
  allowProcessExec: boolean;
  allowCredentialAccess: boolean;
  allowExternalSend: boolean;
  requireApprovalFor: RiskClass[];
}

const ALL_RISKS: RiskClass[] = ["read_only", "external_read", "local_write", "external_write", "external_send", "destructive", "credential_access", "process_exec"];

/** Descriptions of access levels for reading; nothing checks actions against them. */
export const SANDBOX_PRESETS: readonly SandboxProfile[] = [
  {
    id: "strict-read-only",
    name: "Strict Read Only",
    description: "Read-only local and external inspection. No writes, sends, credentials, or process execution.",
    filesystemRoots: [],
    networkAllowlist: [],
    allowedRiskLevels: ["read_only", "external_read"],
    allowProcessExec: false,
    allowCredentialAccess: false,
    allowExternalSend: false,
    requireApprovalFor: ["external_read"],
  },
  {
    id: "safe-local-work",
    name: "Safe Local Work",
    description: "Read and local write in approved workspace folders.",
    filesystemRoots: ["~"],
    networkAllowlist: [],
    allowedRiskLevels: ["read_only", "local_write"],
    allowProcessExec: false,
    allowCredentialAccess: false,
    allowExternalSend: false,
    requireApprovalFor: ["local_write"],
  },
  {
    id: "workspace-write",
    name: "Workspace Write",
    description: "Read and write within workspace roots, with destructive actions approval-gated.",
    filesystemRoots: ["~"],
    networkAllowlist: [],
    allowedRiskLevels: ["read_only", "local_write", "destructive"],
    allowProcessExec: false,
    allowCredentialAccess: false,
    allowExternalSend: false,
    requireApprovalFor: ["destructive"],
  },
  {
    id: "external-read",
    name: "External Read",
    description: "Allows external reads from approved domains.",
    filesystemRoots: ["~"],
    networkAllowlist: ["https://*"],
    allowedRiskLevels: ["read_only", "external_read", "local_write"],
    allowProcessExec: false,
    allowCredentialAccess: false,
    allowExternalSend: false,
    requireApprovalFor: ["external_read", "local_write"],
  },
  {
    id: "full-with-approval",
    name: "Full with Approval",
    description: "Broad capability surface, but high-risk actions require approval.",
    filesystemRoots: ["~"],
    networkAllowlist: ["https://*"],
    allowedRiskLevels: [...ALL_RISKS],
    allowProcessExec: false,
    allowCredentialAccess: false,
    allowExternalSend: false,
    requireApprovalFor: ["external_write", "external_send", "destructive", "credential_access", "process_exec"],
  },
  {
    id: "development-trusted",
    name: "Development Trusted",
    description: "Developer profile for trusted local work. Still approval-gates sends, credentials, and destructive actions.",
    filesystemRoots: ["~"],
    networkAllowlist: ["https://*", "http://127.0.0.1:*"],
    allowedRiskLevels: [...ALL_RISKS],
    allowProcessExec: true,
    allowCredentialAccess: false,
    allowExternalSend: false,
    requireApprovalFor: ["external_send", "destructive", "credential_access"],
  },
];

const STATUS_WORDS: readonly [string, readonly string[]][] = [
  ["var(--success)", ["approved", "enabled", "connected", "verified", "read_only"]],
  ["var(--warning)", ["warn", "pending", "external", "write", "untrusted"]],
  ["var(--danger)", ["critical", "disabled", "destructive", "credential", "process", "error"]],
];

export function testStatusColor(text: string): string {
  const lower = (text ?? "").toLowerCase();
  return STATUS_WORDS.find(([, words]) => words.some((w) => lower.includes(w)))?.[0] ?? "var(--text-hint)";
}

export function connectionStatusColor(status: string): string {
  return status === "configured" ? "#4ade80" : status === "missing_auth" ? "#fbbf24" : "#94a3b8";
}

const INVALID_PACKAGE: PackageValidation = { ok: false, errors: ["invalid json"], dangerousPermissions: [], checksum: "", signatureVerified: false };

export function validatePackageText(text: string, validate: (pkg: unknown) => PackageValidation): PackageValidation {
  try {
    return validate(JSON.parse(text));
  } catch {
    return { ...INVALID_PACKAGE, errors: [...INVALID_PACKAGE.errors] };
  }
}
