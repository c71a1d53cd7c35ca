// @vitest-environment node
import { describe, expect, it } from "vitest";

import { GoogleApiError, argNumber, argText, googleErrorResult, pathId, runGoogleCall } from "../../../src/tools/google/common";

describe("guidance for a failed Google call", () => {
  it.each([
    [401, "drive", "whatever", "expired", "A Google Drive hozzáférési token lejárt vagy érvénytelen.", "Kösd be újra a Google Workspace connectiont a Connections oldalon."],
    [
      403,
      "drive",
      '{"error":{"message":"Google Drive API has not been used in project 1 before or it is disabled."}}',
      "api_not_enabled",
      "A Google Drive API nincs engedélyezve a Google Cloud projektben.",
      "Engedélyezd a Google Drive API-t a Google Cloud Console-ban, majd próbáld újra.",
    ],
    [403, "sheets", '{"reason":"accessNotConfigured"}', "api_not_enabled", "A Google Sheets API nincs engedélyezve a Google Cloud projektben.", "Engedélyezd a Google Sheets API-t a Google Cloud Console-ban, majd próbáld újra."],
    [403, "gmail", "SERVICE_DISABLED", "api_not_enabled", "A Gmail API nincs engedélyezve a Google Cloud projektben.", "Engedélyezd a Gmail API-t a Google Cloud Console-ban, majd próbáld újra."],
    [
      403,
      "gmail",
      "Request had insufficient authentication scopes.",
      "insufficient_scope",
      "A Gmail művelethez hiányzik egy OAuth scope.",
      "Kösd be újra a connectiont, hogy a bővített jogosultságokat megadd.",
    ],
    [
      403,
      "calendar",
      "The caller does not have permission",
      "forbidden",
      "A Google Calendar elutasította a kérést (nincs jogosultság ehhez az erőforráshoz).",
      "Ellenőrizd, hogy a bekötött fiók hozzáfér-e ehhez az elemhez.",
    ],
    [404, "docs", "", "not_found", "A kért Google Docs erőforrás nem található.", "Ellenőrizd az azonosítót (id/range), vagy hogy az elem nem lett-e törölve."],
    [
      429,
      "gmail",
      "",
      "rate_limited",
      "A Gmail API túl sok kérést jelzett (rate limit / kvóta).",
      "Várj néhány másodpercet, majd próbáld újra; nagy mennyiségnél lassíts a hívásokon.",
    ],
    [503, "gmail", "", "server_error", "A Gmail szolgáltatás átmeneti hibát adott (503).", "Próbáld újra kicsit később."],
    [400, "auth", "", "api_error", "A Google bejelentkezés API hibát adott (400).", "Nézd meg a részleteket, és próbáld újra."],
    [409, "photos", "", "api_error", "A photos API hibát adott (409).", "Nézd meg a részleteket, és próbáld újra."],
  ])("%i from %s (%s)", (status, api, body, blocker, message, action) => {
    const result = googleErrorResult(new GoogleApiError(api, status, body));
    expect(result).toEqual({
      success: false,
      output: "",
      error: `${message} ${action}`,
      details: { status, api, blocker, suggestedAction: action, raw: body },
    });
  });

  it("names the error after its api and status and cuts the raw reply to 500 characters", () => {
    const error = new GoogleApiError("drive", 404, "x".repeat(501) + "tail");
    expect(error.message).toBe("google_drive_404");
    expect(error.name).toBe("GoogleApiError");
    expect(googleErrorResult(error).details?.raw).toBe("x".repeat(500));
  });

  it("reports any other failure as unexpected, without details", async () => {
    const result = await runGoogleCall(async () => {
      throw new TypeError("fetch failed");
    });
    expect(result).toEqual({ success: false, output: "", error: "google_unexpected_error: fetch failed" });
  });
});

describe("arguments and path ids", () => {
  it.each([
    [{ maxResults: 200 }, 50],
    [{ maxResults: 0 }, 10],
    [{ maxResults: "7" }, 7],
    [{ maxResults: "many" }, 10],
    [{ max_results: 3, maxResults: 40 }, 3],
    [{}, 10],
  ])("reads %j as %i", (args, n) => {
    expect(argNumber(args, ["max_results", "maxResults"], 10, 50)).toBe(n);
  });

  it("takes the first present alias and converts values to text", () => {
    expect(argText({ file_id: "b", fileId: "a" }, ["fileId", "file_id"])).toBe("a");
    expect(argText({ fileId: null, file_id: 12 }, ["fileId", "file_id"])).toBe("12");
    expect(argText({}, ["x"], "dflt")).toBe("dflt");
  });

  it("encodes an id as one segment and refuses . and ..", () => {
    expect(pathId("a/b?c#d e")).toBe("a%2Fb%3Fc%23d%20e");
    expect(() => pathId("..")).toThrow('invalid_id: ".." cannot be used as an id');
    expect(() => pathId(".")).toThrow(/invalid_id/);
  });
});
