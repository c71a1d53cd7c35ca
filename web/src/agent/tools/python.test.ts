// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { buildCodeRunResult, checkPythonPolicy, classifyImports, extractImportRoots, installPackageAction, NETWORK_REFUSAL, resolveInputFiles, runPythonCode } from "./python";
import { installRecordingBridge, type RecordingBridge } from "./testing/bridge";

describe("import roots", () => {
  it.each([
    ["import numpy as np, os.path", ["numpy", "os"]],
    ["from pandas.io import parsers\nimport json", ["pandas", "json"]],
    ["from . import sibling\nfrom .pkg import x", []],
    ["  import  matplotlib.pyplot as plt\nimport numpy", ["matplotlib", "numpy"]],
    ["x = 1  # import requests", []],
    ["import 3d, _ok", ["_ok"]],
  ])("%j", (code, roots) => {
    expect(extractImportRoots(code)).toEqual(roots);
  });

  it("sorts roots into standard library, known packages and unknown ones", () => {
    const c = classifyImports("import os, json\nimport pandas\nfrom urllib.parse import quote\nimport fitz");
    expect(c.stdlib).toEqual(["os", "json"]);
    expect(c.allowlist.map((p) => p.pip)).toEqual(["pandas", "PyMuPDF"]);
    expect(c.unknown).toEqual(["urllib"]);
  });
});

describe("checkPythonPolicy", () => {
  const traversal = (s: string) => `relative path traversal '${s}' would leave the sandbox. Use files inside the run folder only.`;
  const outside = (p: string) =>
    `absolute path '${p}' points outside the sandbox. Reference inputs by file name (they are copied into the run folder) and write outputs with relative paths.`;
  const reads = (l: string) => `'${l}' reads outside the sandbox working directory. Use relative paths inside the run folder and the provided input files only.`;
  it.each([
    { code: "import subprocess", reason: "spawning host processes (subprocess) is not allowed in the sandbox." },
    { code: "from subprocess import run", reason: undefined },
    { code: "os.system ('ls')", reason: "shell execution (os.system) is not allowed in the sandbox." },
    { code: "from multiprocessing import Pool", reason: "subprocess pools (multiprocessing) is not allowed in the sandbox." },
    { code: "import requests", reason: NETWORK_REFUSAL },
    { code: "import requests", allowNetwork: true, reason: undefined },
    { code: "open(os.path.expanduser('~'))", reason: reads("os.path.expanduser") },
    { code: "p = '%UserProfile%\\\\x'", reason: reads("%USERPROFILE%") },
    { code: "open('~/x')", reason: reads("~/ home reference") },
    { code: "open('..\\\\secret.txt')", reason: traversal("..\\\\secret.txt") },
    { code: 'open("data/../../x")', reason: traversal("data/../../x") },
    { code: "open('C:\\\\data\\\\in.csv')", inputs: ["in.csv"], reason: undefined },
    { code: "open('C:\\data\\in.csv')", inputs: ["other.csv"], reason: outside("C:\\data\\in.csv") },
    { code: "open('/etc/passwd')", reason: outside("/etc/passwd") },
    { code: "url = '//cdn.example/x.js'", reason: undefined },
    { code: "print('out.csv')", reason: undefined },
  ])("$code", ({ code, allowNetwork, inputs, reason }) => {
    const verdict = checkPythonPolicy(code, { allowNetwork, inputNames: inputs });
    expect(verdict).toEqual(reason === undefined ? { ok: true } : { ok: false, reason });
  });
});

describe("resolveInputFiles", () => {
  it("takes reference paths by id, paths and file names, and skips the rest", () => {
    const files = resolveInputFiles(
      { input_refs: ["r1", "/tmp/a/b.xlsx", "report.csv", "just-a-word", "r2", 7] },
      { references: [{ id: "r1", kind: "file", label: "x", path: "C:\\in\\x.csv" }, { id: "r2", kind: "url", label: "u" }] },
    );
    expect(files).toEqual([
      { src: "C:\\in\\x.csv", name: "x.csv" },
      { src: "/tmp/a/b.xlsx", name: "b.xlsx" },
      { src: "report.csv", name: "report.csv" },
    ]);
  });
});

describe("runPythonCode", () => {
  let bridge: RecordingBridge | undefined;
  afterEach(() => bridge?.uninstall());

  const status = { has_python: true, install_hint: "", installed_packages: ["pandas", "NumPy"], venv_python: "/venv/bin/python" };

  it("refuses network code before classifying imports, whatever the refusal", async () => {
    bridge = installRecordingBridge((name) => (name === "python_runtime_status" ? JSON.stringify(status) : null));
    const result = await runPythonCode({ code: "import requests\nimport weird" }, {});
    expect(result).toMatchObject({ success: false, error: "blocked_unsafe_code", output: `A kódot biztonsági okból nem futtattam: ${NETWORK_REFUSAL}` });
    expect(result.details?.codeRun).toMatchObject({ stage: "blocked", error: NETWORK_REFUSAL });
    expect(bridge.calls.map((c) => c.name)).toEqual(["python_runtime_status"]);
  });

  it("asks for approval of unknown packages", async () => {
    bridge = installRecordingBridge(() => JSON.stringify(status));
    const result = await runPythonCode({ code: "import urllib.parse", allow_network: true }, {});
    expect(result.error).toBe("package_not_allowed");
    expect(result.details?.codeRun).toMatchObject({ stage: "needs_package", unknownPackages: ["urllib"], error: "Engedélyezett listán kívüli csomag(ok): urllib." });
  });

  it("tells the user how to get Python when there is none", async () => {
    bridge = installRecordingBridge(() => JSON.stringify({ has_python: false, install_hint: "Install Python 3." }));
    const result = await runPythonCode({ code: "print(1)" }, {});
    expect(result).toMatchObject({ success: false, error: "python_not_found", output: "Nem tudtam kódot futtatni: a gépen nincs elérhető Python 3. Install Python 3." });
  });

  it("prepares the base and missing packages and sends the request with nulls for what is not given", async () => {
    const answer = {
      success: true, exit_code: 0, timed_out: false, duration_ms: 1234, stdout: "42", stderr: "", stdout_truncated: false, stderr_truncated: false,
      new_files: [
        { name: "plot.png", path: "/runs/r/plot.png", kind: "image", mime: "image/png", size: 3, base64: "AAAA", text: null, text_truncated: false, artifact_manifest: null },
        { name: "out.csv", path: "/runs/r/out.csv", kind: "csv", mime: "text/csv", size: 4, text: "a,b", text_truncated: false, artifact_manifest: null },
      ],
    };
    bridge = installRecordingBridge((name) => {
      if (name === "python_runtime_status") return JSON.stringify(status);
      if (name === "python_ensure_runtime") return JSON.stringify({ ok: true, venv_python: "/venv2/bin/python" });
      return JSON.stringify(answer);
    });
    const result = await runPythonCode(
      { code: "import requests, pandas\nprint(42)", label: "calc", allow_network: true, input_refs: ["r"] },
      { references: [{ id: "r", kind: "file", label: "in.csv", path: "/data/in.csv" }], workspaceRoot: "/ws" },
    );
    const ensure = bridge.calls.find((c) => c.name === "python_ensure_runtime");
    expect(ensure?.args.packages).toEqual(["pandas", "numpy", "openpyxl", "matplotlib", "python-docx", "python-pptx", "PyMuPDF", "requests"]);
    expect(bridge.calls.find((c) => c.name === "code_execute")?.args).toEqual({
      req: {
        code: "import requests, pandas\nprint(42)", python_path: "/venv2/bin/python", workspace_root: "/ws", run_id: null,
        input_files: [{ src: "/data/in.csv", name: "in.csv" }], timeout_secs: null, allow_network: true, max_output_bytes: null,
      },
    });
    expect(result.success).toBe(true);
    const paragraphs = result.output.split("\n\n");
    expect(paragraphs[0]).toBe("A Python kód lefutott (exit 0, 1.2s).");
    expect(paragraphs[1]).toBe("STDOUT:\n42");
    expect(paragraphs[2]).toBe("Létrehozott fájlok: plot.png (image), out.csv (csv).");
    expect(paragraphs[3]).toBe("Fájl elérési utak:\n/runs/r/plot.png\n/runs/r/out.csv");
    expect(paragraphs[4]).toMatch(/^Kép\(ek\) \(plot\.png\) inline/);
    expect(paragraphs[5]).toMatch(/^Strukturált kimenet \(out\.csv\)/);
    expect(result.details?.codeRun).toMatchObject({ stage: "ran", images: [{ name: "plot.png", dataUrl: "data:image/png;base64,AAAA" }] });
  });

  it.each([
    { name: "venv failure", fail: "python_ensure_runtime", error: "venv_setup_failed", output: "A Python környezet előkészítése nem sikerült: pip_install_failed for [numpy]: offline" },
    { name: "run failure", fail: "code_execute", error: "code_execute_failed", output: "A kódfuttatás meghiúsult: pip_install_failed for [numpy]: offline" },
  ])("reports a $name", async ({ fail, error, output }) => {
    bridge = installRecordingBridge((name) => {
      if (name === fail) throw "pip_install_failed for [numpy]: offline";
      return name === "python_runtime_status" ? JSON.stringify(status) : JSON.stringify({ venv_python: "/v" });
    });
    const result = await runPythonCode({ code: "print(1)" }, {});
    expect(result).toMatchObject({ success: false, error, output });
    expect(result.details?.codeRun).toMatchObject({ stage: "error" });
  });
});

describe("buildCodeRunResult", () => {
  it("reports a time-out with a null exit code", () => {
    const r = buildCodeRunResult("while True: pass", "", false, { success: false, timed_out: true, exit_code: null, duration_ms: 45000, stdout: "", stderr: "" });
    expect(r.output).toBe("A kód időtúllépés miatt leállt (a megengedett időkorlátot elérte).");
    expect(r.error).toBe("A kód túllépte az időkorlátot, ezért leállítottuk.");
    expect(r.details?.codeRun).toMatchObject({ exitCode: null, timedOut: true });
  });

  it("names the last error line and cuts long output", () => {
    const stderr = `Traceback (most recent call last):\n${"x".repeat(3000)}\nZeroDivisionError: division by zero\n\n`;
    const r = buildCodeRunResult("1/0", "", false, { success: false, timed_out: false, exit_code: 1, duration_ms: 50, stdout: "y".repeat(5000), stderr });
    expect(r.error).toBe("ZeroDivisionError: division by zero");
    expect(r.output).toContain(`STDOUT:\n${"y".repeat(4000)}\n… [levágva]`);
    expect(r.output).toContain("HIBA:\nTraceback");
    expect(r.output.startsWith("A Python kód lefutott (exit 1, 0.1s).")).toBe(true);
  });
});

describe("installPackageAction", () => {
  let bridge: RecordingBridge | undefined;
  afterEach(() => bridge?.uninstall());
  it.each([
    { pkg: "  ", handler: () => "", expected: { success: false, error: "missing_package" } },
    { pkg: " seaborn ", handler: () => '{"ok":true}', expected: { success: true, output: 'Telepítve: seaborn. {"ok":true}' } },
    { pkg: "x y", handler: () => { throw "invalid_package_name: 'x y'"; }, expected: { success: false, error: "pip_install_failed: invalid_package_name: 'x y'" } },
  ])("$pkg", async ({ pkg, handler, expected }) => {
    bridge = installRecordingBridge(handler);
    expect(await installPackageAction({ package: pkg })).toMatchObject(expected);
  });
});
