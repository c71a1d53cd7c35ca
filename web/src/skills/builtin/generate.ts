/** Writes a built-in skill text from its compact row, in the fixed SKILL.md layout. */
import type { SkillRow } from "./groups";

const list = (items: readonly string[]) => `[${items.map((i) => JSON.stringify(i)).join(", ")}]`;

const DEFAULT_WHEN_NOT = "Do not use when another skill exactly matches the requested surface or connection.";
const NO_POINTER = "Do not use mouse, cursor, screenshot, OCR-click, coordinates, or pixel fallback.";
const WORKFLOW = [
  "1. Confirm the requested target surface, input references, and output format.",
  "2. Load/read the real source data with the allowed tools before transforming it.",
  "3. Perform the smallest sufficient action using only allowed Varnok tools.",
  "4. If a required connection is missing, stop with a blocker or ask before changing target surface.",
  "5. Verify the final result with read-back evidence before task.complete.",
];

export function generateSkillText(row: SkillRow): string {
  const tools = [...new Set(row.tools)];
  const whenNot = row.whenNotToUse ?? [];
  const front = [
    "---",
    `name: ${JSON.stringify(row.name)}`,
    `description: ${JSON.stringify(row.description)}`,
    'version: "1.0.0"',
    'source: "bundled"',
    `categories: ${list(row.categories)}`,
    `trigger: ${JSON.stringify(row.triggers.join(" "))}`,
    `trigger_phrases: ${list(row.triggers)}`,
    `when_to_use: ${list(row.whenToUse)}`,
    `when_not_to_use: ${list(whenNot)}`,
    `allowed_tools: ${list(tools)}`,
    `requires_connections: ${list(row.connections ?? [])}`,
    "required_mcp_servers: []",
    `risk: ${JSON.stringify(row.risk)}`,
    `verification_checklist: ${list(row.verification)}`,
    "supports_automation: true",
    "supports_manual_run: true",
    'status: "enabled"',
    "---",
    "",
  ];
  const body = [
    `# ${row.name}`,
    row.description,
    "",
    "## When to use",
    ...row.whenToUse.map((s) => `- ${s}`),
    "",
    "## When not to use",
    ...(whenNot.length > 0 ? whenNot : [DEFAULT_WHEN_NOT]).map((s) => `- ${s}`),
    `- ${NO_POINTER}`,
    "",
    "## Workflow",
    ...WORKFLOW,
    "",
    "## Verification checklist",
    ...row.verification.map((s) => `- ${s}`),
  ];
  return [...front, ...body].join("\n");
}
