/** Hand-over of a skill from the skills page to the chat and the automation editor, through local storage. */
import type { SkillLibraryItem } from "../library";

export const PENDING_SKILL_DRY_RUN = "pending_skill_dry_run";
export const PENDING_CHAT_SKILL_ID = "pending_chat_skill_id";
export const PENDING_CHAT_SKILL_MENTION = "pending_chat_skill_mention";
export const PENDING_AUTOMATION_SKILL_ID = "pending_automation_skill_id";

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage may be unavailable; the page still navigates.
  }
}

function take(key: string): string | null {
  try {
    const value = localStorage.getItem(key);
    if (value !== null) localStorage.removeItem(key);
    return value;
  } catch {
    return null;
  }
}

export function handOverDryRun(item: SkillLibraryItem): void {
  write(
    PENDING_SKILL_DRY_RUN,
    JSON.stringify({
      skillId: item.id,
      name: item.name,
      allowedTools: item.allowedTools,
      requiredConnections: item.requiredConnections,
      verificationChecklist: item.verificationChecklist.map((c) => c.title),
      createdAt: new Date().toISOString(),
    }),
  );
  handOverToChat(item);
}

/** "Save and test": the chat opens with the skill and the test prompt, and sends it. */
export function handOverTestPrompt(item: SkillLibraryItem, prompt: string): void {
  write(PENDING_SKILL_DRY_RUN, JSON.stringify({ skillId: item.id, name: item.name, testPrompt: prompt, createdAt: new Date().toISOString() }));
  handOverToChat(item);
}

export function handOverToChat(item: SkillLibraryItem): void {
  write(PENDING_CHAT_SKILL_ID, item.id);
  write(PENDING_CHAT_SKILL_MENTION, `@${item.name}`);
}

export function handOverMention(item: SkillLibraryItem): string {
  const text = `@${item.name}`;
  write(PENDING_CHAT_SKILL_MENTION, text);
  return text;
}

export function handOverToAutomation(item: SkillLibraryItem): void {
  write(PENDING_AUTOMATION_SKILL_ID, item.id);
}

export interface PendingChatSkill {
  skillId: string;
  label: string;
  /** A composer text for a dry run of the skill, when the user asked to test it. */
  draft?: string;
  /** Send the draft at once: the wizard's test prompt is run, not only written. */
  send?: boolean;
}

/** What the chat composer should start with; read once, then forgotten. */
export function takePendingChatSkill(): PendingChatSkill | null {
  const id = take(PENDING_CHAT_SKILL_ID);
  const mention = take(PENDING_CHAT_SKILL_MENTION);
  const dryRun = take(PENDING_SKILL_DRY_RUN);
  if (!id) return null;
  const label = mention?.startsWith("@") ? mention.slice(1) : (id.split(":").pop() ?? id);
  let draft: string | undefined;
  let send = false;
  if (dryRun) {
    try {
      const parsed = JSON.parse(dryRun) as { skillId?: unknown; testPrompt?: unknown };
      if (parsed.skillId === id && typeof parsed.testPrompt === "string" && parsed.testPrompt.trim()) {
        draft = parsed.testPrompt.trim();
        send = true;
      } else if (parsed.skillId === id) draft = "Test this skill without executing external actions: show the plan and the checks you would run with";
    } catch {
      draft = undefined;
    }
  }
  return { skillId: id, label, ...(draft ? { draft } : {}), ...(send ? { send } : {}) };
}
