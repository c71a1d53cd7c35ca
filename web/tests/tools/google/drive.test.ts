import { describe, expect, it } from "vitest";

import { addDriveFile, FOLDER_TYPE } from "../../../../tools/standins/google/drive";
import { useGoogleHarness } from "./harness";

const h = useGoogleHarness();
const queryOf = (url: string) => new URL(url, "http://x").searchParams.get("q");

describe("google.drive.ensure_folder", () => {
  it("creates the folder once and finds it the second time", async () => {
    const first = await h.call("google.drive.ensure_folder", { name: "Reports 2026" });
    expect(first.success).toBe(true);
    expect(first.output).toBe("Drive folder created: Reports 2026. Read-back: verified.");
    expect(first.details).toMatchObject({ created: true, verified: true });
    const second = await h.call("google.drive.ensure_folder", { name: "Reports 2026" });
    expect(second.output).toBe("Drive folder exists: Reports 2026. Read-back: verified.");
    expect(second.details).toMatchObject({ created: false, verified: true, folderId: first.details!.folderId });
    expect([...h.google.state.drive.files.values()].filter((f) => f.name === "Reports 2026")).toHaveLength(1);
  });

  it("escapes an apostrophe and a backslash in the name so the search still finds it", async () => {
    const name = "Anna's \\ folder";
    await h.call("google.drive.ensure_folder", { name });
    const again = await h.call("google.drive.ensure_folder", { name });
    expect(again.details).toMatchObject({ created: false });
    const search = h.sent("GET", "/drive/v3/files?q=").at(-1)!;
    expect(queryOf(search.url)).toBe(`name='Anna\\'s \\\\ folder' and mimeType='${FOLDER_TYPE}' and trashed=false`);
  });

  it("refuses a parent id outside the id characters before any request", async () => {
    const result = await h.call("google.drive.ensure_folder", { name: "x", parentId: "abc' or name contains '" });
    expect(result.success).toBe(false);
    expect(result.error).toMatch(/^invalid_parent_id/);
    expect(h.google.requests).toHaveLength(0);
  });

  it("answers missing_folder_name before the token check", async () => {
    expect((await h.call("google.drive.ensure_folder", { name: "  " }, {})).error).toBe("missing_folder_name");
  });
});

describe("google.drive search tools", () => {
  it.each([
    [100, "25"],
    [0, "10"],
    ["many", "10"],
    [5, "5"],
  ])("search_and_read with maxResults %s asks for %s", async (maxResults, pageSize) => {
    const result = await h.call("google.drive.search_and_read", { q: "trashed=false", maxResults });
    expect(result.success).toBe(true);
    expect(new URL(h.sent("GET", "/drive/v3/files")[0].url, "http://x").searchParams.get("pageSize")).toBe(pageSize);
  });

  it("resolve_reference takes the id out of an edit link", async () => {
    const file = addDriveFile(h.google.state.drive, { name: "Plan", mimeType: "application/vnd.google-apps.document" });
    const result = await h.call("google.drive.resolve_reference", { url: `https://docs.google.com/document/d/${file.id}/edit?usp=sharing` });
    expect(JSON.parse(result.output)).toMatchObject({ id: file.id, name: "Plan" });
  });

  it("puts an id into the path as one encoded segment and refuses dot segments", async () => {
    await h.call("google.drive.get_file", { fileId: "a/b?c" });
    expect(h.google.requests[0].url).toMatch(/^\/drive\/v3\/files\/a%2Fb%3Fc\?/);
    const dots = await h.call("google.drive.get_file", { fileId: ".." });
    expect(dots.success).toBe(false);
    expect(h.google.requests).toHaveLength(1);
  });
});

describe("google.drive writes", () => {
  it("move_file removes every current parent and adds the target", async () => {
    const file = addDriveFile(h.google.state.drive, { name: "Doc", mimeType: "text/plain", parents: ["p1", "p2"] });
    const result = await h.call("google.drive.move_file", { fileId: file.id, folderId: "target9" });
    expect(result.success).toBe(true);
    expect(h.google.state.drive.files.get(file.id)!.parents).toEqual(["target9"]);
    expect(new URL(h.sent("PATCH", "/drive/v3/files/")[0].url, "http://x").searchParams.get("removeParents")).toBe("p1,p2");
  });

  it("upload sends the file whole in a multipart form, named after a backslash path", async () => {
    const bytes = new Uint8Array(70_000).map((_, i) => (i * 7) % 256);
    h.local.set("C:\\work\\report.bin", bytes);
    const result = await h.call("google.drive.upload", { path: "C:\\work\\report.bin", parentId: "folderA" });
    expect(result.error ?? result.output).toBe("Feltöltve a Drive-ra: report.bin. Read-back: ✓.");
    const stored = h.google.state.drive.files.get(String(result.details!.fileId))!;
    expect(stored).toMatchObject({ name: "report.bin", parents: ["folderA"] });
    expect(Buffer.from(stored.content!).equals(Buffer.from(bytes))).toBe(true);
  });

  it("upload of an unreadable local file answers the host's error line", async () => {
    const result = await h.call("google.drive.upload", { path: "/nope.txt" });
    expect(result.error).toBe("google_unexpected_error: file_read_bytes_failed:/nope.txt: No such file or directory");
  });

  it("download_export writes the exported bytes through the host and answers its text", async () => {
    const content = new Uint8Array([0x50, 0x4b, 3, 4, 0, 255, 128]);
    const file = addDriveFile(h.google.state.drive, { name: "Sheet", mimeType: "application/vnd.google-apps.spreadsheet", content });
    const result = await h.call("google.drive.download_export", { fileId: file.id, targetPath: "/tmp/out.xlsx" });
    expect(result.output).toBe("Wrote binary file /tmp/out.xlsx");
    expect(result.details).toMatchObject({ fileId: file.id, bytes: 7 });
    expect(h.written.get("/tmp/out.xlsx")).toEqual(Array.from(content));
  });

  it("an export Drive refuses comes back as the guidance result", async () => {
    const file = addDriveFile(h.google.state.drive, { name: "photo.png", mimeType: "image/png" });
    const result = await h.call("google.drive.download_export", { fileId: file.id });
    expect(result.details).toMatchObject({ status: 403, api: "drive", blocker: "forbidden" });
  });

  it("copy_file reads the copy back", async () => {
    const file = addDriveFile(h.google.state.drive, { name: "Src", mimeType: "text/plain" });
    const result = await h.call("google.drive.copy_file", { fileId: file.id, name: "Dst", folderId: "f1" });
    expect(result.output).toBe("Drive file copied: Dst. Read-back: verified.");
    expect(h.google.state.drive.files.get(String(result.details!.fileId))!.parents).toEqual(["f1"]);
  });
});
