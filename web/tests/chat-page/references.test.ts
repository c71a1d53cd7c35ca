// @vitest-environment node
import { describe, expect, it } from "vitest";

import {
  attachmentBadge,
  documentReferenceOf,
  fileReference,
  filterMentionCandidates,
  mentionQueryBefore,
  mentionReference,
  mergeReferences,
  messageReferences,
  parseReferences,
  serializeReferences,
  storedReferenceItems,
  toMentionReference,
  urlReference,
  type DocumentReference,
  type MentionResource,
} from "../../src/chat/references";

describe("mention detection", () => {
  it.each([
    ["@", ""],
    ["@ski", "ski"],
    ["hello @ski", "ski"],
    ["line\n@x", "x"],
    ["mail a@b", undefined],
    ["a@", undefined],
    ["@ski ", undefined],
    ["@a@b", undefined],
    ["plain", undefined],
  ])("%j → %j", (before, query) => {
    expect(mentionQueryBefore(before)).toBe(query);
  });
});

describe("reference records", () => {
  it("labels paths by their last segment and web addresses without the scheme, cut to 64", () => {
    expect(fileReference("C:\\Data\\report.pdf").label).toBe("report.pdf");
    expect(fileReference("/home/anna/work/").label).toBe("work");
    expect(fileReference("/", "folder").label).toBe("/");
    const long = `https://${"a".repeat(80)}.example`;
    const ref = urlReference(long);
    expect(ref.label).toBe("a".repeat(64));
    expect(ref.url).toBe(long);
    expect(ref.id).toMatch(/^url-\d+-[0-9a-z]{6}$/);
  });

  it.each([
    ["file", "file"],
    ["folder", "folder"],
    ["url", "file"],
    ["google_drive_folder", "drive_folder"],
    ["google_doc", "drive_file"],
    ["google_sheet", "drive_file"],
    ["google_slide", "drive_file"],
    ["google_drive_file", "drive_file"],
  ])("a %s attachment is sent as a %s mention", (kind, mentionKind) => {
    const doc: DocumentReference = { id: "d1", kind, label: "L", path: kind === "url" ? undefined : "/x/L", url: kind === "url" ? "https://e.x" : undefined, source: "user_reference" };
    const item = toMentionReference(doc);
    expect(item.kind).toBe(mentionKind);
    expect(item.id).toBe("d1");
    expect(item.displayText).toBe("@L");
    expect(documentReferenceOf(item)).toEqual(doc);
  });

  it("rebuilds a document reference from a bare file or Drive mention, and none for other kinds", () => {
    const base = { label: "a.txt", displayText: "@a.txt", insertedAt: "", status: "available", resolvedAtSendTime: true };
    expect(documentReferenceOf({ ...base, id: "r1", kind: "file", refId: "/tmp/a.txt" })).toEqual({ id: "r1", kind: "file", label: "a.txt", path: "/tmp/a.txt", source: "user_reference" });
    expect(documentReferenceOf({ ...base, id: "r2", kind: "drive_folder", refId: "F1" })).toEqual({ id: "r2", kind: "google_drive_folder", label: "a.txt", driveFileId: "F1", source: "connection" });
    expect(documentReferenceOf({ ...base, id: "r3", kind: "skill", refId: "s" })).toBeUndefined();
  });

  it("keeps one attachment per path in any letter case, and sends a mentioned file once", () => {
    const a = fileReference("/Data/Report.PDF");
    const b = fileReference("/data/report.pdf");
    expect(mergeReferences([a], [b])).toEqual([a]);
    const mention = { id: "ref-1-0", kind: "file", label: "report.pdf", refId: "/DATA/report.pdf", displayText: "@report.pdf", insertedAt: "", status: "available", resolvedAtSendTime: true };
    const sent = messageReferences([mention], [a]);
    expect(sent).toHaveLength(1);
    expect(sent[0].id).toBe("ref-1-0");
  });

  it("makes a mention from a candidate, marking one that is not ready", () => {
    const candidate: MentionResource = { kind: "app", refId: "app-1", label: "Billing", detail: "billing.example · needs password", available: false, metadata: { domain: "billing.example" } };
    const item = mentionReference(candidate);
    expect(item).toMatchObject({ kind: "app", refId: "app-1", label: "Billing", displayText: "@Billing", status: "needs_setup", resolvedAtSendTime: true });
    expect(item.metadata).toEqual({ domain: "billing.example", detail: "billing.example · needs password" });
    expect(item.id).toMatch(/^ref-\d+-[0-9a-z]+$/);
    expect(mentionReference(candidate).id).not.toBe(item.id);
  });
});

describe("stored references", () => {
  it.each([null, "", "not json", "{}", '"text"'])("%j gives none", (stored) => {
    expect(parseReferences(stored)).toEqual([]);
  });

  it("keeps mentions and document references item by item, dropping the malformed", () => {
    const stored = JSON.stringify([
      { id: "ref-1", kind: "web_source", label: "Docs", refId: "https://docs.example", metadata: { source: { url: "https://docs.example" } } },
      { id: "ref-2", kind: "x_post", label: "post", refId: "123", snapshot: { text: "hi" }, status: "needs_setup" },
      { id: "ref-3", kind: "app", label: 5, refId: "x" },
      { id: "file-1", kind: "file", label: "a.csv", path: "/a.csv", source: "user_reference" },
      { id: "file-2", kind: "file", label: "b.csv", path: "/b.csv", source: "somewhere" },
      "junk",
    ]);
    const items = parseReferences(stored);
    expect(items.map((i) => i.id)).toEqual(["ref-1", "ref-2", "file-1"]);
    expect(items[0]).toMatchObject({ displayText: "@Docs", status: "available", resolvedAtSendTime: true, metadata: { source: { url: "https://docs.example" } } });
    expect(items[1]).toMatchObject({ snapshot: { text: "hi" }, status: "needs_setup" });
    const shown = storedReferenceItems(stored);
    expect(shown[2]).toMatchObject({ kind: "file", refId: "/a.csv", metadata: { documentReference: { id: "file-1" } } });
  });

  it("reads back what it wrote", () => {
    const refs = messageReferences([], [fileReference("/x/y.png")]);
    expect(parseReferences(serializeReferences(refs))).toEqual(refs);
  });
});

describe("looks", () => {
  it.each([
    [{ kind: "folder", label: "f" }, "FOLDER"],
    [{ kind: "google_sheet", label: "s" }, "SHEET"],
    [{ kind: "file", label: "photo.JPG" }, "JPG"],
    [{ kind: "file", label: "clip", mimeType: "image/png" }, "IMAGE"],
    [{ kind: "file", label: "data.csv" }, "CSV"],
    [{ kind: "file", label: "doc.pdf" }, "PDF"],
    [{ kind: "file", label: "notes.md" }, "MD"],
    [{ kind: "file", label: "deck.pptx" }, "PPTX"],
    [{ kind: "url", label: "example.com/page" }, "URL"],
    [{ kind: "file", label: "archive.zip" }, "ZIP"],
    [{ kind: "file", label: "README" }, "FILE"],
  ])("%j has the badge %s", (ref, badge) => {
    expect(attachmentBadge({ id: "x", source: "user_reference", ...ref }).label).toBe(badge);
  });

  it("filters candidates by query over label, detail and kind, grouped in menu order", () => {
    const c = (kind: MentionResource["kind"], label: string, detail = ""): MentionResource => ({ kind, refId: label, label, detail, available: true, metadata: {} });
    const all = [c("web_source", "Paris facts", "wiki.example"), c("skill", "Report writer", "Built-in skill"), c("app", "Wiki", "wiki.example · ready")];
    expect(filterMentionCandidates(all, "").map((g) => g.title)).toEqual(["Apps", "Skills", "Sources"]);
    expect(filterMentionCandidates(all, " WIKI ").flatMap((g) => g.items.map((i) => i.label))).toEqual(["Wiki", "Paris facts"]);
    expect(filterMentionCandidates(all, "skill").flatMap((g) => g.items.map((i) => i.label))).toEqual(["Report writer"]);
    expect(filterMentionCandidates(all, "", ["app"]).map((g) => g.title)).toEqual(["Apps"]);
  });
});
