// @vitest-environment node
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";

// The agent core sits below the features: what the loop needs from them is installed at start (run services,
// registrations), so no file of src/agent may reach up into them.
const src = resolve(dirname(fileURLToPath(import.meta.url)), "../../src");
const agent = join(src, "agent");
const forbidden = [
  "chat",
  "skills",
  "workflows",
  "tools",
  "connections",
  "mcp",
  "memory",
  "projects",
  "automations",
  "email",
  "workspaces",
  "admin",
  "settings",
  "tasks",
  "logins",
  "notifications",
];

// Tests and their fixtures may set up features around the agent; the code that ships may not.
function isTestFile(path: string): boolean {
  const rel = relative(agent, path).split(sep);
  const name = rel[rel.length - 1];
  return (
    /\.test\.tsx?$/.test(name) ||
    /^testing\.(ts|tsx|mjs|d\.mts)$/.test(name) ||
    name === "vitest.config.ts" ||
    rel.slice(0, -1).some((part) => part === "testing" || part === "bench")
  );
}

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx|mts|mjs|js)$/.test(entry.name) ? [path] : [];
  });
}

// Every module a file names: static imports (type-only too), re-exports, dynamic import() and require().
function specifiers(path: string): string[] {
  const info = ts.preProcessFile(readFileSync(path, "utf8"), true, true);
  return info.importedFiles.map((file) => file.fileName);
}

// The top-level folder of src/ a relative specifier lands in, or undefined for packages and files outside.
function targetFolder(root: string, from: string, specifier: string): string | undefined {
  if (!specifier.startsWith(".")) return undefined;
  const rel = relative(root, resolve(dirname(from), specifier)).split(sep);
  if (rel[0] === ".." || rel.length < 2) return undefined;
  return rel[0];
}

function layeringViolations(root: string, files: string[]): string[] {
  const found: string[] = [];
  for (const file of files) {
    for (const specifier of specifiers(file)) {
      const folder = targetFolder(root, file, specifier);
      if (folder && forbidden.includes(folder)) {
        found.push(`${relative(root, file)} imports "${specifier}" (${folder}/)`);
      }
    }
  }
  return found;
}

describe("agent layering", () => {
  it("keeps every shipped file of src/agent off the feature folders", () => {
    const files = sourceFiles(agent).filter((path) => !isTestFile(path));
    expect(files.length).toBeGreaterThan(0);
    expect(layeringViolations(src, files)).toEqual([]);
  });

  it("sees every way of naming a module", () => {
    const root = mkdtempSync(join(tmpdir(), "layering-"));
    try {
      mkdirSync(join(root, "agent", "loop"), { recursive: true });
      const file = join(root, "agent", "loop", "sample.ts");
      writeFileSync(
        file,
        [
          'import { a } from "../../skills/triggers";',
          "import {",
          "  b,",
          "  c,",
          '} from "../../chat/citations";',
          'import type { D } from "../../tools/google/common";',
          'export { e } from "../../workflows/runner";',
          'export * from "../../memory/store";',
          'const f = await import("../../connections/store");',
          'import "../../notifications/setup";',
          'import { g } from "../core/types";',
          'import { h } from "../../data/database";',
          'import { i } from "react";',
          "// a comment naming ../../mcp/x is no import",
        ].join("\n"),
      );
      expect(layeringViolations(root, [file])).toEqual([
        'agent/loop/sample.ts imports "../../skills/triggers" (skills/)',
        'agent/loop/sample.ts imports "../../chat/citations" (chat/)',
        'agent/loop/sample.ts imports "../../tools/google/common" (tools/)',
        'agent/loop/sample.ts imports "../../workflows/runner" (workflows/)',
        'agent/loop/sample.ts imports "../../memory/store" (memory/)',
        'agent/loop/sample.ts imports "../../connections/store" (connections/)',
        'agent/loop/sample.ts imports "../../notifications/setup" (notifications/)',
      ]);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
});
