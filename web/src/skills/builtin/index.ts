/** The built-in skill texts: the written ones in name order, then the generated ones a written text does not replace. */
import { generateSkillText } from "./generate";
import { GENERATED_SKILL_ROWS } from "./generated-rows";
import { ARTIFACT_SKILL_TEXTS } from "./written-artifacts";
import { OFFICE_SKILL_TEXTS } from "./written-office";
import { WEB_SKILL_TEXTS } from "./written-web";

const WRITTEN: Readonly<Record<string, string>> = { ...ARTIFACT_SKILL_TEXTS, ...OFFICE_SKILL_TEXTS, ...WEB_SKILL_TEXTS };

export const WRITTEN_SKILL_TEXTS: readonly string[] = Object.keys(WRITTEN)
  .sort()
  .map((name) => WRITTEN[name]);

/** The name a text declares on its first "name:" line, quotes and blanks aside. */
export function declaredSkillName(text: string): string | undefined {
  const line = text.split(/\r?\n/).find((l) => l.startsWith("name:"));
  if (line === undefined) return undefined;
  const m = /^name:\s*["']?([^"']*)/.exec(line);
  return m ? m[1].trim() : undefined;
}

const writtenNames = new Set(WRITTEN_SKILL_TEXTS.map(declaredSkillName));

export const GENERATED_SKILL_TEXTS: readonly string[] = GENERATED_SKILL_ROWS.map(generateSkillText).filter(
  (text) => !writtenNames.has(declaredSkillName(text)),
);

export const BUILTIN_SKILL_TEXTS: readonly string[] = [...WRITTEN_SKILL_TEXTS, ...GENERATED_SKILL_TEXTS];

export { GENERATED_SKILL_ROWS, generateSkillText };
