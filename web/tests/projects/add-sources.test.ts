// @vitest-environment node
import { describe, expect, it } from "vitest";
import { addPastedSource, addSourceFiles, PASTE_SECRET_QUESTION, uploadSecretQuestion } from "../../src/projects/add-sources";
import { DOCUMENT_EXTRACTION_LATER, ProjectContextMessages as M, type CreateProjectSourceInput, type ProjectSource } from "../../src/projects/sources";

const file = (name: string, text: string, type = "text/plain") => {
  const bytes = new TextEncoder().encode(text);
  return { name, size: bytes.length, type, arrayBuffer: async () => bytes.slice().buffer };
};

function deps(answer = true, refuse?: (input: CreateProjectSourceInput) => string | undefined) {
  const created: CreateProjectSourceInput[] = [];
  const asked: string[] = [];
  return {
    created,
    asked,
    deps: {
      projectId: "p",
      userId: "u",
      confirm: (q: string) => (asked.push(q), answer),
      create: async (input: CreateProjectSourceInput) => {
        const why = refuse?.(input);
        if (why) throw new Error(why);
        created.push(input);
        return {} as ProjectSource;
      },
    },
  };
}

describe("uploading files", () => {
  it("eleven files upload nothing", async () => {
    const d = deps();
    const files = Array.from({ length: 11 }, (_, i) => file(`f${i}.txt`, `text ${i}`));
    expect(await addSourceFiles(files, d.deps)).toEqual({ ran: false, added: 0, message: "Upload up to 10 files at once.", close: false });
    expect(d.created).toEqual([]);
  });

  it("three files with a PDF: two added, the PDF's line, the dialog stays", async () => {
    const d = deps();
    const outcome = await addSourceFiles([file("a.md", "# A"), file("Scan.PDF", "%PDF-1.4", "application/pdf"), file("b.csv", "x,y", "")], d.deps);
    expect(outcome).toEqual({ ran: true, added: 2, message: `2 sources added.\nScan.PDF: ${DOCUMENT_EXTRACTION_LATER}`, close: false });
    expect(d.created.map((c) => [c.title, c.sourceType, c.fileName, c.mimeType, c.extension])).toEqual([
      ["a.md", "upload_text", "a.md", "text/plain", "md"],
      ["b.csv", "upload_text", "b.csv", "text/plain", "csv"],
    ]);
  });

  it("a secret answered no is skipped without a line; refusals of the back end are lines", async () => {
    const d = deps(false, (input) => (input.title === "dup.txt" ? M.duplicate : undefined));
    const outcome = await addSourceFiles([file("keys.txt", "password = x"), file("dup.txt", "same"), file("bin.txt", "a\u0000b")], d.deps);
    expect(d.asked).toEqual([uploadSecretQuestion("keys.txt")]);
    expect(outcome.message).toBe(`dup.txt: ${M.duplicate}\nbin.txt: ${M.binary}`);
    expect(await addSourceFiles([file("keys.txt", "password = x")], deps(false).deps)).toEqual({ ran: true, added: 0, message: "", close: false });
    expect(await addSourceFiles([file("one.txt", "fine")], deps().deps)).toEqual({ ran: true, added: 1, message: "1 source added.", close: true });
  });
});

describe("pasting", () => {
  it("names a blank title, asks about secrets, and shows a refusal", async () => {
    const d = deps();
    expect(await addPastedSource("  ", "\r\n api_key=1 \n", d.deps)).toEqual({ added: true, message: null });
    expect(d.asked).toEqual([PASTE_SECRET_QUESTION]);
    expect(d.created[0]).toMatchObject({ title: "Pasted source", sourceType: "pasted_text", contentText: "api_key=1" });
    expect(await addPastedSource("t", "x", deps(true, () => M.sourceLimit).deps)).toEqual({ added: false, message: M.sourceLimit });
    expect(await addPastedSource("t", "api_key=1", deps(false).deps)).toEqual({ added: false, message: null });
  });
});
