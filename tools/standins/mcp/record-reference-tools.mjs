#!/usr/bin/env node
/**
 * Records the tool lists of the protocol's reference servers as test fixtures:
 *   node tools/standins/mcp/record-reference-tools.mjs <folder with node_modules> <output folder>
 * The servers are installed by hand into that folder (npm install @modelcontextprotocol/server-filesystem
 * @modelcontextprotocol/server-memory @modelcontextprotocol/server-everything); each is started over stdio
 * with a temporary folder of its own, asked for tools/list, and stopped.
 */
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [root, out] = process.argv.slice(2);
if (!root || !out) {
  console.error("usage: record-reference-tools.mjs <folder with node_modules> <output folder>");
  process.exit(2);
}

const scratch = mkdtempSync(join(tmpdir(), "mcp-reference-"));
const servers = [
  { name: "filesystem", pkg: "@modelcontextprotocol/server-filesystem", args: [scratch] },
  { name: "memory", pkg: "@modelcontextprotocol/server-memory", args: [], env: { MEMORY_FILE_PATH: join(scratch, "memory.jsonl") } },
  { name: "everything", pkg: "@modelcontextprotocol/server-everything", args: ["stdio"] },
];

try {
  for (const s of servers) {
    const dir = join(root, "node_modules", s.pkg);
    const manifest = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
    const transport = new StdioClientTransport({ command: process.execPath, args: [join(dir, "dist", "index.js"), ...s.args], env: { ...process.env, ...(s.env ?? {}) }, stderr: "ignore" });
    const client = new Client({ name: "fixture-recorder", version: "1.0.0" });
    await client.connect(transport);
    const { tools } = await client.listTools();
    await client.close();
    writeFileSync(join(out, `${s.name}.json`), JSON.stringify({ package: s.pkg, version: manifest.version, tools }, null, 2) + "\n");
    console.log(`${s.pkg}@${manifest.version}: ${tools.length} tools`);
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
