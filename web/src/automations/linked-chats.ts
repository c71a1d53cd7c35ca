/** The chats that automation runs are mirrored into. */
import { getChatSession, upsertChatSession } from "../data/chats";
import { newRecordId } from "../data/collections";

export function linkedChatTitle(automationName: string): string {
  const name = automationName.trim();
  return (name || "Automation: Untitled").slice(0, 80);
}

/** Creates a new chat for an automation; nothing when the chat database refuses it. */
export async function createAutomationLinkedChat(input: { automationName: string; projectId?: string | null }): Promise<{ sessionId: string; title: string } | null> {
  const sessionId = newRecordId("auto-chat");
  const title = linkedChatTitle(input.automationName);
  await upsertChatSession(sessionId, title, input.projectId ?? null);
  return { sessionId, title };
}

/** The linked chat's title, or nothing when that chat no longer exists. */
export async function getLinkedChatTitle(chatId: string | undefined | null): Promise<string | null> {
  if (!chatId) return null;
  const chat = await getChatSession(chatId);
  return chat ? chat.title : null;
}
