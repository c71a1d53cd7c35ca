// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { startGoogleStandin, type GoogleStandin } from "../../../../tools/standins/google/index";
import { addDriveFile } from "../../../../tools/standins/google/drive";
import { GOOGLE_DRIVE_SOURCE, setGoogleApiBases } from "../../../src/tools/google/drive-readers";
import { resetRunServices, setRunServices } from "../../../src/agent/run/services";

let google: GoogleStandin;

beforeAll(async () => {
  google = await startGoogleStandin({ tokens: ["tok-picker"] });
  setGoogleApiBases({ drive: google.url, sheets: google.url, docs: google.url });
  setRunServices({
    connections: {
      listConnectorHubEntries: async () => [],
      resolveConnectionCredentials: async (_provider: string, owner: { userId: string }) =>
        owner.userId === "u-connected" ? { ok: true, secrets: { GOOGLE_WORKSPACE_ACCESS_TOKEN: "tok-picker" } } : { ok: false, message: "" },
      getMcpServer: async () => null,
      listMcpTools: async () => [],
    } as never,
  });
});

afterAll(async () => {
  resetRunServices();
  setGoogleApiBases();
  await google.stop();
});

describe("the chat page's Drive source", () => {
  it("has a token only for a user with a connected account", async () => {
    expect(await GOOGLE_DRIVE_SOURCE.accessToken("u-connected")).toBe("tok-picker");
    expect(await GOOGLE_DRIVE_SOURCE.accessToken("u-other")).toBeNull();
    expect(await GOOGLE_DRIVE_SOURCE.accessToken(null)).toBeNull();
  });

  it("lists the account's files as Drive references", async () => {
    const file = addDriveFile(google.state.drive, { name: "Budget", mimeType: "application/vnd.google-apps.spreadsheet" });
    const refs = await GOOGLE_DRIVE_SOURCE.recent("u-connected", "all");
    expect(refs).toContainEqual(expect.objectContaining({ id: `drive-${file.id}`, label: "Budget", kind: "google_sheet", source: "connection" }));
  });
});
