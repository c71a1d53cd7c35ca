/**
 * Every service pack in its fixed order, and the declared risk of every tool under its full and short name.
 * A working pack joins by adding its folder and its manifest at its place in `ALL_MANIFESTS`.
 */
import type { RiskClass } from "../agent/core/registry";
import type { ToolPackManifest } from "./frame";
import { BILLINGO_MANIFEST } from "./billingo";
import { GITHUB_MANIFEST } from "./github";
import { GOOGLE_WORKSPACE_MANIFEST } from "./google";
import { HUBSPOT_MANIFEST } from "./hubspot";
import { NOTION_MANIFEST } from "./notion";
import { AIRTABLE_MANIFEST, SCAFFOLD_MANIFESTS, SLACK_MANIFEST } from "./scaffolds";
import { WOOCOMMERCE_MANIFEST } from "./woocommerce";
import { WORDPRESS_MANIFEST } from "./wordpress";
import { X_MANIFEST } from "./x";

export * from "./frame";
export { AIRTABLE_MANIFEST, SCAFFOLD_MANIFESTS, SLACK_MANIFEST };

/** The place of every pack; the order decides which pack owns a short tool name. */
export const PACK_ORDER: readonly string[] = [
  "github",
  "notion",
  "google-workspace",
  "x",
  "slack",
  "billingo",
  "woocommerce",
  "hubspot",
  "airtable",
  "wordpress",
  ...SCAFFOLD_MANIFESTS.map((m) => m.id),
];

export const ALL_MANIFESTS: readonly ToolPackManifest[] = [
  GITHUB_MANIFEST,
  NOTION_MANIFEST,
  GOOGLE_WORKSPACE_MANIFEST,
  X_MANIFEST,
  SLACK_MANIFEST,
  BILLINGO_MANIFEST,
  WOOCOMMERCE_MANIFEST,
  HUBSPOT_MANIFEST,
  AIRTABLE_MANIFEST,
  WORDPRESS_MANIFEST,
  ...SCAFFOLD_MANIFESTS,
];

/** "google.gmail.send" gives "gmail.send", "github.read_file" gives "read_file"; no dot: the name itself. */
export function shortToolName(name: string): string {
  const dot = name.indexOf(".");
  return dot < 0 ? name : name.slice(dot + 1);
}

/** Full names replace earlier entries; a short name goes to the first pack that has it. */
export function buildToolRiskMap(manifests: readonly ToolPackManifest[]): ReadonlyMap<string, RiskClass> {
  const map = new Map<string, RiskClass>();
  for (const pack of manifests) {
    for (const tool of pack.tools) {
      map.set(tool.name, tool.risk);
      const short = shortToolName(tool.name);
      if (!map.has(short)) map.set(short, tool.risk);
    }
  }
  return map;
}

export const TOOL_RISK_BY_NAME: ReadonlyMap<string, RiskClass> = buildToolRiskMap(ALL_MANIFESTS);

export function connectionToolDeclaredRisk(toolName: string): RiskClass | undefined {
  return TOOL_RISK_BY_NAME.get(toolName);
}
