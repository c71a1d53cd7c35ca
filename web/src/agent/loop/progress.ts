/** The Hungarian one-line progress text of a running agent task. */
import type { AgentStep } from "../core/types";

type Row = { names?: readonly string[]; prefixes?: readonly string[]; text: string };

export const TOOL_PROGRESS_LABELS: readonly Row[] = [
  { names: ["web.search", "web.batch_search"], text: "Keresek az interneten…" },
  { names: ["web.extract_page"], text: "Weboldal beolvasása…" },
  { prefixes: ["web."], text: "Webes művelet…" },
  { prefixes: ["browser."], text: "Böngészés…" },
  { names: ["sheet.read"], text: "Táblázat beolvasása…" },
  { names: ["sheet.format_range", "sheet.add_table", "sheet.add_chart", "sheet.autofit_columns", "sheet.set_autofilter"], text: "Táblázat formázása…" },
  { prefixes: ["sheet."], text: "Táblázat készítése…" },
  { names: ["artifact.render_pdf"], text: "PDF készítése…" },
  { names: ["artifact.render_docx"], text: "Word-dokumentum készítése…" },
  { names: ["artifact.render_pptx"], text: "Prezentáció készítése…" },
  { prefixes: ["artifact.verify", "artifact.design_lint", "artifact.pdf_"], text: "Ellenőrzöm az eredményt…" },
  { prefixes: ["artifact."], text: "Dokumentum készítése…" },
  { prefixes: ["doc.", "document."], text: "Dokumentum feldolgozása…" },
  { prefixes: ["file.", "folder."], text: "Fájlműveletek…" },
  { prefixes: ["email."], text: "E-mail írása…" },
  { prefixes: ["connection."], text: "Integráció hívása…" },
  { names: ["code.execute"], text: "Kód futtatása…" },
  { prefixes: ["cli.", "process."], text: "Parancs futtatása…" },
  { prefixes: ["visualization."], text: "Ábra készítése…" },
  { names: ["screen.verify", "task.complete"], text: "Ellenőrzöm az eredményt…" },
];

const WORKING = "Dolgozom a feladaton…";
const THINKING = "Gondolkodom…";

export function toolProgressLabel(name: string, input?: string): string {
  if (name === "skill.run") {
    const skill = /"skill"\s*:\s*"((?:[^"\\]|\\.)*)"/.exec(input ?? "")?.[1];
    return skill ? `Skill betöltése: ${skill}` : "Skill betöltése…";
  }
  const row = TOOL_PROGRESS_LABELS.find((r) => r.names?.includes(name) || r.prefixes?.some((p) => name.startsWith(p)));
  return row ? row.text : `Eszköz futtatása: ${name}…`;
}

const BY_STEP: Partial<Record<string, string>> = {
  thinking: THINKING,
  plan: THINKING,
  verification: "Ellenőrzöm az eredményt…",
  tool_result: "Gondolkodom a következő lépésen…",
  narration: "Válasz írása…",
  approval: "Jóváhagyásra várok…",
  error: "Újratervezés…",
  blocked: "Beavatkozásra várok…",
  handoff: "Beavatkozásra várok…",
};

export function progressLabel(status: string | undefined, last: Pick<AgentStep, "type" | "tool" | "input"> | null | undefined): string {
  if (status === "complete") return "Kész";
  if (status === "error") return "Hiba történt";
  if (status === "waiting_user") return "Válaszodra várok…";
  if (status === "planning" || status === "idle") return THINKING;
  if (!last) return WORKING;
  if (last.type === "tool_call") return last.tool ? toolProgressLabel(last.tool, last.input) : WORKING;
  return BY_STEP[last.type] ?? WORKING;
}
