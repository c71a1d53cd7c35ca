/** Checks a Python request before it reaches the native sandbox, prepares the environment and reports the run. */
import { errorText, invoke } from "../../shell/ipc";
import { asRecord, type DocumentReference, type ToolResult } from "./types";

export interface PythonPackage {
  importRoot: string;
  pip: string;
  dist: string;
  base: boolean;
}

export const PYTHON_PACKAGES: readonly PythonPackage[] = [
  { importRoot: "pandas", pip: "pandas", dist: "pandas", base: true },
  { importRoot: "numpy", pip: "numpy", dist: "numpy", base: true },
  { importRoot: "openpyxl", pip: "openpyxl", dist: "openpyxl", base: true },
  { importRoot: "matplotlib", pip: "matplotlib", dist: "matplotlib", base: true },
  { importRoot: "docx", pip: "python-docx", dist: "python-docx", base: true },
  { importRoot: "pptx", pip: "python-pptx", dist: "python-pptx", base: true },
  { importRoot: "fitz", pip: "PyMuPDF", dist: "pymupdf", base: true },
  { importRoot: "requests", pip: "requests", dist: "requests", base: false },
];

export const PYTHON_STDLIB_MODULES: ReadonlySet<string> = new Set([
  "abc", "argparse", "ast", "asyncio", "base64", "bisect", "calendar", "collections", "contextlib", "copy", "csv",
  "datetime", "decimal", "difflib", "enum", "functools", "gc", "getpass", "glob", "gzip", "hashlib", "heapq", "hmac",
  "html", "io", "itertools", "json", "logging", "math", "numbers", "operator", "os", "pathlib", "pickle", "pprint",
  "queue", "random", "re", "secrets", "shutil", "statistics", "string", "struct", "sys", "tempfile", "textwrap",
  "time", "timeit", "traceback", "typing", "unicodedata", "uuid", "warnings", "zipfile", "zlib", "fractions", "array",
  "dataclasses", "types", "inspect",
]);

const PYTHON_DOWNLOAD_PAGE = "https://www.python.org/downloads/";

// ---- native wrappers -------------------------------------------------------------------------------------

function parsed(answer: unknown): Record<string, unknown> {
  if (typeof answer === "string") {
    try {
      return asRecord(JSON.parse(answer)) ?? {};
    } catch {
      return {};
    }
  }
  return asRecord(answer) ?? {};
}

export async function pythonRuntimeStatus(): Promise<Record<string, unknown>> {
  return parsed(await invoke("python_runtime_status"));
}

export async function ensurePythonRuntime(packages: string[] | null): Promise<Record<string, unknown>> {
  return parsed(await invoke("python_ensure_runtime", { packages }));
}

export async function installPythonPackage(name: string): Promise<string> {
  const answer = await invoke<unknown>("python_install_package", { package: name });
  return typeof answer === "string" ? answer : JSON.stringify(answer);
}

export interface RunCodeOptions {
  code: string;
  pythonPath?: string | null;
  workspaceRoot?: string | null;
  runId?: string | null;
  inputFiles?: { src: string; name: string }[];
  timeoutSecs?: number | null;
  allowNetwork?: boolean;
  maxOutputBytes?: number | null;
}

export async function runCode(options: RunCodeOptions): Promise<Record<string, unknown>> {
  const req = {
    code: options.code,
    python_path: options.pythonPath ?? null,
    workspace_root: options.workspaceRoot ?? null,
    run_id: options.runId ?? null,
    input_files: options.inputFiles ?? null,
    timeout_secs: options.timeoutSecs ?? null,
    allow_network: options.allowNetwork ?? false,
    max_output_bytes: options.maxOutputBytes ?? null,
  };
  return parsed(await invoke("code_execute", { req }));
}

// ---- checks ----------------------------------------------------------------------------------------------

const IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;

/** Top-level module names of the import lines, in order of first appearance. */
export function extractImportRoots(code: string): string[] {
  const roots: string[] = [];
  const add = (name: string) => {
    if (IDENTIFIER.test(name) && !roots.includes(name)) roots.push(name);
  };
  for (const raw of code.split(/\r?\n|\r/)) {
    const line = raw.trim();
    const from = /^from\s+([A-Za-z_][A-Za-z0-9_.]*)\s+import\b/.exec(line);
    if (from) {
      add(from[1].split(".")[0]);
      continue;
    }
    const imp = /^import\s+(.+)$/.exec(line);
    if (!imp) continue;
    for (const item of imp[1].split(",")) {
      const name = item.split(" as ")[0].trim();
      add(name.split(".")[0]);
    }
  }
  return roots;
}

export interface ImportClassification {
  roots: string[];
  stdlib: string[];
  allowlist: PythonPackage[];
  unknown: string[];
}

export function classifyImports(code: string): ImportClassification {
  const out: ImportClassification = { roots: extractImportRoots(code), stdlib: [], allowlist: [], unknown: [] };
  for (const root of out.roots) {
    const known = PYTHON_PACKAGES.find((p) => p.importRoot === root);
    if (PYTHON_STDLIB_MODULES.has(root)) out.stdlib.push(root);
    else if (known) out.allowlist.push(known);
    else out.unknown.push(root);
  }
  return out;
}

const UNSAFE_OPERATIONS: readonly [RegExp, string][] = [
  [/\bimport\s+subprocess\b|\bsubprocess\./, "spawning host processes (subprocess)"],
  [/\bos\.system\s*\(/, "shell execution (os.system)"],
  [/\bos\.popen\s*\(/, "shell execution (os.popen)"],
  [/\bos\.exec[lv]/, "process replacement (os.exec*)"],
  [/\bos\.spawn/, "process spawning (os.spawn*)"],
  [/\bos\.fork\s*\(/, "forking (os.fork)"],
  [/\bimport\s+ctypes\b/, "native memory access (ctypes)"],
  [/\bimport\s+cffi\b/, "native FFI (cffi)"],
  [/\bmultiprocessing\b/, "subprocess pools (multiprocessing)"],
  [/\bpty\.spawn\b/, "pseudo-terminal spawning"],
];

const NETWORK_PATTERNS: readonly RegExp[] = [
  /\bimport\s+socket\b/, /\bimport\s+requests\b/, /\bimport\s+urllib\b/, /\bfrom\s+urllib\b/, /\bimport\s+http\.client\b/,
  /\bimport\s+httpx\b/, /\bimport\s+aiohttp\b/, /\bimport\s+ftplib\b/, /\bimport\s+smtplib\b/, /\bimport\s+telnetlib\b/,
  /\burllib\.request\b/, /\bsocket\.socket\b/,
];

const OUTSIDE_READS: readonly [RegExp, string][] = [
  [/\bexpanduser\b/, "os.path.expanduser"],
  [/\bPath\.home\s*\(/, "Path.home()"],
  [/\bos\.environ\b/, "os.environ"],
  [/\bos\.getenv\b|\bgetenv\s*\(/, "os.getenv"],
  [/%userprofile%/i, "%USERPROFILE%"],
  [/~\//, "~/ home reference"],
];

export const NETWORK_REFUSAL =
  "this code uses the network, which is disabled. Network access always requires approval — only enable it when the task truly needs it.";

export type PolicyVerdict = { ok: true } | { ok: false; reason: string };

export function checkPythonPolicy(code: string, options: { allowNetwork?: boolean; inputNames?: readonly string[] } = {}): PolicyVerdict {
  for (const [pattern, label] of UNSAFE_OPERATIONS) {
    if (pattern.test(code)) return { ok: false, reason: `${label} is not allowed in the sandbox.` };
  }
  if (!options.allowNetwork && NETWORK_PATTERNS.some((p) => p.test(code))) return { ok: false, reason: NETWORK_REFUSAL };
  for (const [pattern, label] of OUTSIDE_READS) {
    if (pattern.test(code)) {
      return { ok: false, reason: `'${label}' reads outside the sandbox working directory. Use relative paths inside the run folder and the provided input files only.` };
    }
  }
  const strings = [...code.matchAll(/(['"])([^'"\r\n]{1,200})\1/g)].map((m) => m[2]);
  for (const written of strings) {
    const s = written.replace(/\\/g, "/");
    if (s === ".." || s.startsWith("../") || s.includes("/../")) {
      return { ok: false, reason: `relative path traversal '${written}' would leave the sandbox. Use files inside the run folder only.` };
    }
  }
  const inputNames = new Set(options.inputNames ?? []);
  for (const s of strings) {
    if (s.startsWith("//")) continue;
    if (!/^(?:[A-Za-z]:[\\/]|\\\\|\/)./.test(s)) continue;
    const name = s.split(/[\\/]/).pop() ?? "";
    if (!inputNames.has(name)) {
      return {
        ok: false,
        reason: `absolute path '${s}' points outside the sandbox. Reference inputs by file name (they are copied into the run folder) and write outputs with relative paths.`,
      };
    }
  }
  return { ok: true };
}

// ---- actions ---------------------------------------------------------------------------------------------

export interface CodeAction {
  code?: unknown;
  label?: unknown;
  allow_network?: unknown;
  input_refs?: unknown;
  timeout_secs?: unknown;
  package?: unknown;
  [key: string]: unknown;
}

export interface CodeRunContext {
  references?: readonly DocumentReference[];
  workspaceRoot?: string | null;
}

export function resolveInputFiles(action: CodeAction, context: CodeRunContext): { src: string; name: string }[] {
  const refs = Array.isArray(action.input_refs) ? action.input_refs : [];
  const out: { src: string; name: string }[] = [];
  for (const entry of refs) {
    if (typeof entry !== "string") continue;
    const ref = context.references?.find((r) => r.id === entry);
    let path: string | undefined;
    if (ref) path = ref.path;
    else if (/[\\/]/.test(entry) || /\.[A-Za-z0-9]{1,6}$/.test(entry)) path = entry;
    if (!path) continue;
    out.push({ src: path, name: path.split(/[\\/]/).pop() ?? path });
  }
  return out;
}

export interface CodeRunRecord {
  stage: "no_python" | "blocked" | "needs_package" | "error" | "ran";
  language: "python";
  code: string;
  label: string;
  error?: string;
  installHint?: string;
  unknownPackages?: string[];
  [key: string]: unknown;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function withRecord(result: Omit<ToolResult, "details">, codeRun: CodeRunRecord): ToolResult {
  return { ...result, details: { codeRun } };
}

export async function runPythonCode(action: CodeAction, context: CodeRunContext): Promise<ToolResult> {
  const code = text(action.code);
  const label = text(action.label);
  const allowNetwork = action.allow_network === true;
  if (!code.trim()) return { success: false, output: "", error: "empty_code" };
  const base = { language: "python" as const, code, label };

  let status: Record<string, unknown>;
  try {
    status = await pythonRuntimeStatus();
  } catch (error) {
    return { success: false, output: "", error: `python_runtime_unavailable: ${errorText(error)}` };
  }
  if (status.has_python === false) {
    const hint = text(status.install_hint) ||
      `Telepítsd a Python 3-at a ${PYTHON_DOWNLOAD_PAGE} oldalról, majd próbáld újra.`;
    return withRecord(
      { success: false, output: `Nem tudtam kódot futtatni: a gépen nincs elérhető Python 3. ${hint}`, error: "python_not_found" },
      { ...base, stage: "no_python", error: "A gépen nincs telepítve Python 3.", installHint: hint },
    );
  }

  const inputFiles = resolveInputFiles(action, context);
  const verdict = checkPythonPolicy(code, { allowNetwork, inputNames: inputFiles.map((f) => f.name) });
  if (!verdict.ok) {
    return withRecord(
      { success: false, output: `A kódot biztonsági okból nem futtattam: ${verdict.reason}`, error: "blocked_unsafe_code" },
      { ...base, stage: "blocked", error: verdict.reason },
    );
  }

  const imports = classifyImports(code);
  if (imports.unknown.length > 0) {
    const list = imports.unknown.join(", ");
    return withRecord(
      {
        success: false,
        output: `A kódhoz nem engedélyezett csomag kell: ${list}. Kérj jóváhagyást a telepítésre a code.install_package eszközzel (csomagonként), VAGY írd át a kódot a már engedélyezett könyvtárakkal (pandas, numpy, matplotlib, openpyxl, python-docx, python-pptx, PyMuPDF).`,
        error: "package_not_allowed",
      },
      { ...base, stage: "needs_package", unknownPackages: imports.unknown, error: `Engedélyezett listán kívüli csomag(ok): ${list}.` },
    );
  }

  const installed = new Set((Array.isArray(status.installed_packages) ? status.installed_packages : []).map((n) => String(n).toLowerCase()));
  const wanted: string[] = [];
  for (const p of PYTHON_PACKAGES) if (p.base && !wanted.includes(p.pip)) wanted.push(p.pip);
  for (const p of imports.allowlist) if (!installed.has(p.dist) && !wanted.includes(p.pip)) wanted.push(p.pip);
  let pythonPath = text(status.venv_python) || null;
  try {
    const ensured = await ensurePythonRuntime(wanted);
    if (text(ensured.venv_python)) pythonPath = text(ensured.venv_python);
  } catch (error) {
    const message = errorText(error);
    return withRecord(
      { success: false, output: `A Python környezet előkészítése nem sikerült: ${message}`, error: "venv_setup_failed" },
      { ...base, stage: "error", error: message },
    );
  }

  let answer: Record<string, unknown>;
  try {
    answer = await runCode({
      code,
      pythonPath,
      workspaceRoot: context.workspaceRoot ?? null,
      inputFiles,
      allowNetwork,
      timeoutSecs: typeof action.timeout_secs === "number" ? action.timeout_secs : null,
    });
  } catch (error) {
    const message = errorText(error);
    return withRecord(
      { success: false, output: `A kódfuttatás meghiúsult: ${message}`, error: "code_execute_failed" },
      { ...base, stage: "error", error: message },
    );
  }
  return buildCodeRunResult(code, label, allowNetwork, answer);
}

function cut(value: string, max: number): string {
  return value.length > max ? `${value.slice(0, max)}\n… [levágva]` : value;
}

export function buildCodeRunResult(code: string, label: string, allowNetwork: boolean, answer: Record<string, unknown>): ToolResult {
  const newFiles = (Array.isArray(answer.new_files) ? answer.new_files : []).map((f) => asRecord(f) ?? {});
  const files = newFiles.map((f) => ({
    name: text(f.name),
    path: text(f.path),
    kind: text(f.kind),
    mime: text(f.mime),
    size: typeof f.size === "number" ? f.size : 0,
    base64: f.base64 ?? null,
    text: f.text ?? null,
    textTruncated: f.text_truncated === true,
    artifactManifest: f.artifact_manifest ?? null,
  }));
  const images = files
    .filter((f) => f.kind === "image" && typeof f.base64 === "string")
    .map((f) => ({ name: f.name, path: f.path, mime: f.mime, dataUrl: `data:${f.mime};base64,${f.base64 as string}` }));

  const success = answer.success === true;
  const timedOut = answer.timed_out === true;
  const exitCode = typeof answer.exit_code === "number" ? answer.exit_code : null;
  const durationMs = typeof answer.duration_ms === "number" ? answer.duration_ms : 0;
  const stdout = text(answer.stdout);
  const stderr = text(answer.stderr);
  let error: string | undefined;
  if (!success) {
    if (timedOut) error = "A kód túllépte az időkorlátot, ezért leállítottuk.";
    else error = stderr.trim().split(/\r?\n/).filter((l) => l.trim()).pop() ?? "A kód hibával állt le.";
  }
  const codeRun: CodeRunRecord = {
    stage: "ran",
    language: "python",
    code,
    label,
    ...(error !== undefined ? { error } : {}),
    success,
    exitCode,
    timedOut,
    durationMs,
    stdout,
    stderr,
    stdoutTruncated: answer.stdout_truncated === true,
    stderrTruncated: answer.stderr_truncated === true,
    allowNetwork,
    files,
    images,
  };

  const paragraphs: string[] = [];
  paragraphs.push(
    timedOut
      ? "A kód időtúllépés miatt leállt (a megengedett időkorlátot elérte)."
      : `A Python kód lefutott (exit ${exitCode ?? "—"}, ${(durationMs / 1000).toFixed(1)}s).`,
  );
  if (stdout.trim()) paragraphs.push(`STDOUT:\n${cut(stdout, 4000)}`);
  if (!success && stderr.trim()) paragraphs.push(`HIBA:\n${cut(stderr, 2000)}`);
  if (files.length > 0) {
    paragraphs.push(`Létrehozott fájlok: ${files.map((f) => `${f.name} (${f.kind})`).join(", ")}.`);
    paragraphs.push(`Fájl elérési utak:\n${files.map((f) => f.path).join("\n")}`);
    if (images.length > 0) {
      paragraphs.push(
        `Kép(ek) (${images.map((i) => i.name).join(", ")}) inline megjelennek a chatben. Ha végső dokumentumba kell, add át a kép elérési útját a artifact.render_pdf/docx modell assets+image blokkjának — ne kézzel.`,
      );
    }
    const structured = files.filter((f) => f.kind === "csv" || f.kind === "json");
    if (structured.length > 0) {
      paragraphs.push(
        `Strukturált kimenet (${structured.map((f) => f.name).join(", ")}): ha formázott Excel riport kell, az adatokat a natív sheet.write és sheet.format_range eszközökkel írd táblázatba — a végső .xlsx fájlt ne Pythonnal készítsd.`,
      );
    }
  }
  return { success, output: paragraphs.join("\n\n"), ...(error !== undefined ? { error } : {}), details: { codeRun } };
}

export async function installPackageAction(action: CodeAction): Promise<ToolResult> {
  const name = text(action.package).trim();
  if (!name) return { success: false, output: "", error: "missing_package" };
  try {
    const answer = await installPythonPackage(name);
    return { success: true, output: `Telepítve: ${name}. ${answer}` };
  } catch (error) {
    return { success: false, output: "", error: `pip_install_failed: ${errorText(error)}` };
  }
}
