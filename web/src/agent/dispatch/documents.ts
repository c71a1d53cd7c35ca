/** The in-app document reader and folder scan, and the two plain document writers. */
import type { ActionContext } from "../core/types";
import {
  formatFolderScan,
  makeSectionSummarizer,
  readDocument,
  readManyDocuments,
  readRelevantFolderFiles,
  scanFolder,
  summarizeReadResults,
  type DocumentReadResult,
  type ReadOptions,
} from "../tools/documents";
import type { DocumentReference } from "../tools/types";
import { arg, native, pretty, referenceFromAction, text, type ActionHandler } from "./common";
import type { ToolResult } from "../core/types";

function withSummarizer(context: ActionContext): ReadOptions {
  const summarizer = makeSectionSummarizer(undefined, context);
  return summarizer ? { summarizer } : {};
}

function readResult(result: DocumentReadResult, output: string): ToolResult {
  return { success: result.ok, output, ...(result.ok ? {} : { error: result.error ?? "document_read_failed" }), details: { documentRead: result } };
}

function folderLimits(a: Record<string, unknown>): ReadOptions["limits"] {
  const limits: NonNullable<ReadOptions["limits"]> = {};
  if (typeof a.max_entries === "number") limits.maxFolderEntries = a.max_entries;
  if (typeof a.max_depth === "number") limits.maxDepth = a.max_depth;
  return limits;
}

function refsOf(a: Record<string, unknown>, context: ActionContext): DocumentReference[] {
  const listed = Array.isArray(a.refs) ? a.refs : [];
  const refs = listed.flatMap((entry): DocumentReference[] => {
    if (typeof entry === "string" && entry) {
      const known = context.references.some((ref) => ref.id === entry);
      return [referenceFromAction(context, known ? { ref_id: entry } : { path: entry })];
    }
    if (entry !== null && typeof entry === "object") return [referenceFromAction(context, entry as Record<string, unknown>)];
    return [];
  });
  return refs.length > 0 ? refs : context.references.filter((ref) => ref.kind !== "folder");
}

export const DOCUMENT_HANDLERS: Record<string, ActionHandler> = {
  "document.read": async (a, context) => {
    const result = await readDocument(referenceFromAction(context, a), withSummarizer(context));
    return readResult(result, pretty(result));
  },
  "document.summarize": async (a, context) => {
    const result = await readDocument(referenceFromAction(context, a), withSummarizer(context));
    return readResult(result, result.summary || result.contentText || "");
  },
  "doc.read": async (a, context) => {
    const result = await readDocument(referenceFromAction(context, { path: a.path, label: a.path }, "file"), withSummarizer(context));
    return readResult(result, pretty(result));
  },
  "document.read_many": async (a, context) => {
    const results = await readManyDocuments(refsOf(a, context), withSummarizer(context));
    const ok = results.every((r) => r.ok);
    return { success: ok, output: summarizeReadResults(results), ...(ok ? {} : { error: "one_or_more_documents_failed" }), details: { documentReads: results } };
  },
  "folder.scan": async (a, context) => {
    const scan = await scanFolder(referenceFromAction(context, a, "folder"), { limits: folderLimits(a) });
    return { success: scan.ok, output: formatFolderScan(scan), ...(scan.error !== undefined ? { error: scan.error } : {}), details: { folderScan: scan } };
  },
  "folder.read_relevant": async (a, context) => {
    const query = typeof a.query === "string" && a.query.trim() ? a.query : context.task;
    const { scan, documents } = await readRelevantFolderFiles(referenceFromAction(context, a, "folder"), query, {
      ...withSummarizer(context),
      limits: folderLimits(a),
    });
    const ok = scan.ok && documents.every((d) => d.ok);
    return {
      success: ok,
      output: `${formatFolderScan(scan)}\n\nRead documents:\n${summarizeReadResults(documents)}`,
      ...(ok ? {} : { error: "folder_relevant_read_failed" }),
      details: { folderScan: scan, documentReads: documents },
    };
  },
  "doc.write_txt": (a) => native("file_write", { path: arg(a, "path"), content: arg(a, "content") }, () => `Wrote text document ${text(a.path)}`),
  "doc.write_docx": (a) => native("docx_write", { path: arg(a, "path"), content: arg(a, "content"), title: arg(a, "title"), tables: arg(a, "tables") }),
};
