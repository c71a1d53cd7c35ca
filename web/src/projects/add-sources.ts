/** What the add-source dialog does with pasted text and chosen files, apart from drawing. */
import {
  checkSourceFile,
  checkSourceText,
  createProjectSource,
  detectSecrets,
  fileExtension,
  normalizeSourceText,
  ProjectContextLimits,
  readSourceFile,
  type CreateProjectSourceInput,
  type ProjectSource,
} from "./sources";

export interface AddSourceDeps {
  projectId: string;
  userId: string;
  confirm: (question: string) => boolean;
  create?: (input: CreateProjectSourceInput) => Promise<ProjectSource>;
}

export const PASTE_SECRET_QUESTION = "This looks like a secret or credential. Project Context may be visible to project members. Are you sure?";
export const uploadSecretQuestion = (name: string) => `${name} looks like it may contain a secret or credential. Project Context may be visible to project members. Upload it anyway?`;
export const uploadLimitMessage = () => `Upload up to ${ProjectContextLimits.maxUploadFilesAtOnce} files at once.`;

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Returns the message to show, or null when the text was added (or the user said no). */
export async function addPastedSource(title: string, text: string, deps: AddSourceDeps): Promise<{ added: boolean; message: string | null }> {
  const normalized = normalizeSourceText(text);
  const check = checkSourceText(normalized);
  if (!check.ok) return { added: false, message: check.message };
  if (detectSecrets(normalized).length > 0 && !deps.confirm(PASTE_SECRET_QUESTION)) return { added: false, message: null };
  try {
    await (deps.create ?? createProjectSource)({
      projectId: deps.projectId,
      createdByUserId: deps.userId,
      title: title.trim() || "Pasted source",
      sourceType: "pasted_text",
      contentText: normalized,
    });
    return { added: true, message: null };
  } catch (error) {
    return { added: false, message: messageOf(error) };
  }
}

export interface UploadOutcome {
  /** Whether anything ran (the upload limit stops before any file). */
  ran: boolean;
  added: number;
  message: string;
  close: boolean;
}

type PickedFile = { name: string; size: number; type: string; arrayBuffer(): Promise<ArrayBuffer> };

export async function addSourceFiles(files: readonly PickedFile[], deps: AddSourceDeps): Promise<UploadOutcome> {
  if (files.length === 0) return { ran: false, added: 0, message: "", close: false };
  if (files.length > ProjectContextLimits.maxUploadFilesAtOnce) return { ran: false, added: 0, message: uploadLimitMessage(), close: false };
  let added = 0;
  const lines: string[] = [];
  for (const file of files) {
    const check = checkSourceFile(file);
    if (!check.ok) {
      lines.push(`${file.name}: ${check.message}`);
      continue;
    }
    try {
      const text = await readSourceFile(file);
      if (detectSecrets(text).length > 0 && !deps.confirm(uploadSecretQuestion(file.name))) continue;
      await (deps.create ?? createProjectSource)({
        projectId: deps.projectId,
        createdByUserId: deps.userId,
        title: file.name,
        sourceType: "upload_text",
        contentText: text,
        fileName: file.name,
        mimeType: file.type || "text/plain",
        extension: fileExtension(file.name),
      });
      added++;
    } catch (error) {
      lines.push(`${file.name}: ${messageOf(error)}`);
    }
  }
  const head = added > 0 ? [`${added} source${added === 1 ? "" : "s"} added.`] : [];
  return { ran: true, added, message: [...head, ...lines].join("\n"), close: added > 0 && lines.length === 0 };
}
