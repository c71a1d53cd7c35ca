/** The SKILL.md format: front matter between dash lines, then a Markdown body; strict on safety, lenient elsewhere. */
import { isRiskClass, type RiskClass } from "../agent/core/registry";

export type { RiskClass };

export const SKILL_STATUSES = ["pending_review", "reviewed", "enabled", "disabled", "blocked", "deprecated"] as const;
export type SkillStatus = (typeof SKILL_STATUSES)[number];

export type SkillSource = "bundled" | "user" | "project" | "workspace" | (string & {});

export interface SkillManifest {
  name: string;
  description: string;
  allowed_tools: string[];
  requires_connections: string[];
  risk: RiskClass;
  trigger?: string;
  version?: string;
  categories: string[];
  category?: string;
  tags: string[];
  verification_checklist: string[];
  when_to_use: string[];
  when_not_to_use: string[];
  required_mcp_servers: string[];
  enabled_by_default?: boolean;
  license?: string;
  author?: string;
  updated?: string;
  status?: SkillStatus;
  origin_repo?: string;
  origin_path?: string;
  supports_automation?: boolean;
  supports_manual_run?: boolean;
  metadata?: Record<string, Scalar>;
}

export interface LoadedSkill {
  manifest: SkillManifest;
  body: string;
  source: SkillSource;
  enabled: boolean;
  error?: string;
}

export type ParsedSkill = { manifest: SkillManifest; body: string; error?: undefined } | { body: string; error: string; manifest?: undefined };

export type Scalar = string | boolean | string[];
type Value = Scalar | { map: Record<string, Scalar> };

function mapOf(value: Value | undefined): Record<string, Scalar> | undefined {
  return value !== undefined && typeof value === "object" && !Array.isArray(value) ? value.map : undefined;
}

// A pointer or pixel word standing as a whole segment of the tool name.
const FORBIDDEN_TOOL = /(^|[._:-])(mouse|cursor|screenshot|pixel|ocr|visual[_-]?click|click[_-]?visual)([._:-]|$)/i;

export function isForbiddenTool(name: string): boolean {
  return FORBIDDEN_TOOL.test(name);
}

/** Splits at commas outside quotes; a backslash keeps the next quote from counting. */
function splitOutsideQuotes(text: string): string[] {
  const pieces: string[] = [];
  let current = "";
  let quote: string | null = null;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if ((c === '"' || c === "'") && text[i - 1] !== "\\") {
      if (quote === null) quote = c;
      else if (quote === c) quote = null;
    }
    if (c === "," && quote === null) {
      pieces.push(current);
      current = "";
    } else current += c;
  }
  pieces.push(current);
  return pieces;
}

function unquote(text: string): string {
  const t = text.trim();
  if (t.length >= 2 && ((t.startsWith('"') && t.endsWith('"')) || (t.startsWith("'") && t.endsWith("'")))) {
    return t.slice(1, -1).replace(/\\(["'])/g, "$1");
  }
  return t;
}

function inlineItems(inside: string): string[] {
  return splitOutsideQuotes(inside).map(unquote).filter((p) => p !== "");
}

export function parseScalar(raw: string): Scalar {
  const value = raw.trim();
  if (value.startsWith("[") && value.endsWith("]")) return inlineItems(value.slice(1, -1));
  const lower = value.toLowerCase();
  if (lower === "true" || lower === "yes" || lower === "1") return true;
  if (lower === "false" || lower === "no" || lower === "0") return false;
  return unquote(value);
}

const KEY_LINE = /^([A-Za-z_][A-Za-z0-9_-]*):(.*)$/;
const MAP_KEYS = new Set(["metadata", "origin"]);

function readFrontMatter(lines: readonly string[]): Map<string, Value> {
  const values = new Map<string, Value>();
  let block: { key: string; mapKind: boolean; items: string[] | null; map: Record<string, Scalar> | null } | null = null;
  const closeBlock = () => {
    if (!block) return;
    values.set(block.key, block.map ? { map: block.map } : (block.items ?? []));
    block = null;
  };
  for (const rawLine of lines) {
    const line = rawLine.replace(/[ \t]+#.*$/, "");
    if (line.trim() === "") continue;
    const indented = /^[ \t]/.test(line);
    if (block && indented) {
      const inner = line.replace(/^[ \t]+/, "");
      if (inner.startsWith("- ")) {
        if (block.map) block.map = null;
        block.items ??= [];
        block.items.push(unquote(inner.slice(2)));
        continue;
      }
      const entry = block.mapKind ? KEY_LINE.exec(inner) : null;
      if (entry) {
        if (block.items) block.items = null;
        block.map ??= {};
        block.map[entry[1]] = parseScalar(entry[2]);
        continue;
      }
      if (block.mapKind) continue;
      closeBlock();
      continue;
    }
    closeBlock();
    if (indented) continue;
    const top = KEY_LINE.exec(line);
    if (!top) continue;
    const [, key, rest] = top;
    if (rest.trim() === "") {
      const mapKind = MAP_KEYS.has(key);
      block = { key, mapKind, items: mapKind ? null : [], map: mapKind ? {} : null };
      continue;
    }
    values.set(key, parseScalar(rest));
  }
  closeBlock();
  return values;
}

function readText(values: Map<string, Value>, key: string): string | undefined {
  const v = values.get(key);
  if (typeof v === "string") return v;
  if (typeof v === "boolean") return v ? "true" : "false";
  return undefined;
}

function readList(values: Map<string, Value>, key: string): string[] {
  const v = values.get(key);
  if (Array.isArray(v)) return v.map((i) => i.trim()).filter((i) => i !== "");
  if (typeof v === "string") {
    if (v === "") return [];
    return v.includes(",") ? inlineItems(v) : [v];
  }
  return [];
}

function readFlag(values: Map<string, Value>, key: string): boolean | undefined {
  const v = values.get(key);
  if (typeof v === "boolean") return v;
  if (typeof v === "string") return /^(true|yes|1)$/i.test(v);
  return undefined;
}

const nonEmpty = (text: string | undefined) => (text ? text : undefined);

/** Splits a text into its front-matter lines and its body, or says why it has no front matter. */
function splitLayout(text: string): { front: string[]; body: string } | undefined {
  const lines = text.split("\n");
  if (!/^---[ \t]*$/.test(lines[0] ?? "")) return undefined;
  const close = lines.findIndex((l, i) => i > 0 && l.startsWith("---"));
  if (close <= 1) return undefined;
  const after = [lines[close].slice(3), ...lines.slice(close + 1)].join("\n");
  return { front: lines.slice(1, close), body: after.replace(/^\s+/, "") };
}

export function parseSkillMarkdown(input: string): ParsedSkill {
  const text = input.replace(/\r\n/g, "\n");
  const layout = splitLayout(text);
  if (!layout) return { body: input, error: "missing_frontmatter" };
  const values = readFrontMatter(layout.front);
  const fail = (error: string): ParsedSkill => ({ body: layout.body, error });

  const name = readText(values, "name") ?? "";
  if (!name) return fail("missing_name");
  const description = readText(values, "description") ?? "";
  if (!description) return fail("missing_description");
  const risk = readText(values, "risk") ?? "read_only";
  if (!isRiskClass(risk)) return fail(`invalid_risk:${risk}`);
  const allowed = readList(values, "allowed_tools");
  const forbidden = allowed.find(isForbiddenTool);
  if (forbidden !== undefined) return fail(`forbidden_tool:${forbidden}`);
  const status = nonEmpty(readText(values, "status"));
  if (status !== undefined && !(SKILL_STATUSES as readonly string[]).includes(status)) return fail(`invalid_status:${status}`);

  const origin = values.get("origin");
  const originEntry = (key: string) => {
    const v = mapOf(origin)?.[key];
    return typeof v === "string" ? nonEmpty(v) : undefined;
  };
  const metadata = values.get("metadata");
  const connections = readList(values, "requires_connections");
  const categories = readList(values, "categories");

  const manifest: SkillManifest = {
    name,
    description,
    allowed_tools: allowed,
    requires_connections: connections.length > 0 ? connections : readList(values, "required_connections"),
    risk,
    trigger: nonEmpty(readText(values, "trigger")) ?? nonEmpty(readList(values, "trigger_phrases").join(" ")),
    version: nonEmpty(readText(values, "version")),
    categories: categories.length > 0 ? categories : readList(values, "category"),
    category: nonEmpty(readText(values, "category")),
    tags: readList(values, "tags"),
    verification_checklist: readList(values, "verification_checklist"),
    when_to_use: readList(values, "when_to_use"),
    when_not_to_use: readList(values, "when_not_to_use"),
    required_mcp_servers: readList(values, "required_mcp_servers"),
    enabled_by_default: readFlag(values, "enabled_by_default"),
    license: nonEmpty(readText(values, "license")),
    author: nonEmpty(readText(values, "author")),
    updated: nonEmpty(readText(values, "updated")),
    status: status as SkillStatus | undefined,
    origin_repo: nonEmpty(readText(values, "origin_repo")) ?? originEntry("repo"),
    origin_path: nonEmpty(readText(values, "origin_path")) ?? originEntry("path"),
    supports_automation: readFlag(values, "supports_automation"),
    supports_manual_run: readFlag(values, "supports_manual_run"),
    metadata: mapOf(metadata),
  };
  const record = manifest as unknown as Record<string, unknown>;
  for (const key of Object.keys(record)) if (record[key] === undefined) delete record[key];
  return { manifest, body: layout.body.trim() };
}

const PLACEHOLDER: SkillManifest = {
  name: "invalid",
  description: "",
  allowed_tools: [],
  requires_connections: [],
  risk: "read_only",
  categories: [],
  tags: [],
  verification_checklist: [],
  when_to_use: [],
  when_not_to_use: [],
  required_mcp_servers: [],
};

export function loadSkill(text: string, source: SkillSource): LoadedSkill {
  const parsed = parseSkillMarkdown(text);
  if (parsed.error !== undefined) {
    return { manifest: { ...PLACEHOLDER }, body: parsed.body, source, enabled: false, error: parsed.error };
  }
  const enabled = parsed.manifest.status !== "disabled" && parsed.manifest.status !== "blocked";
  return { manifest: parsed.manifest, body: parsed.body, source, enabled };
}

const SOURCE_RANK: Record<string, number> = { bundled: 0, user: 1, project: 2, workspace: 3 };

/** One skill per name: workspace over project over user over bundled; within a rank the later wins. */
export function mergeSkillsByPrecedence(...lists: readonly (readonly LoadedSkill[])[]): LoadedSkill[] {
  const all = lists.flat();
  const ranked = all
    .map((skill, i) => ({ skill, i, rank: SOURCE_RANK[skill.source] ?? -1 }))
    .sort((a, b) => a.rank - b.rank || a.i - b.i);
  const winners = new Map<string, LoadedSkill>();
  for (const { skill } of ranked) winners.set(skill.manifest.name, skill);
  return [...winners.values()];
}
