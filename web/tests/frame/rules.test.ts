import { describe, expect, it } from "vitest";
import { statusColor } from "../../src/frame/PageKit";
import { toProjectError } from "../../src/frame/projects";
import { emailInitials, visibleRoutes } from "../../src/frame/routes";
import { mapSignInError } from "../../src/frame/session";
import { applyTheme, getStoredTheme, normalizeTheme } from "../../src/frame/theme";

describe("sign-in errors", () => {
  it.each([
    ["Invalid login credentials", "Hibás e-mail-cím vagy jelszó."],
    ["INVALID LOGIN CREDENTIALS", "Hibás e-mail-cím vagy jelszó."],
    ["Email not confirmed", "Az e-mail-cím még nincs megerősítve. Ellenőrizd a postafiókodat."],
    ["TypeError: Failed to fetch", "Nincs kapcsolat a szerverrel. Ellenőrizd az internetkapcsolatot, majd próbáld újra."],
    ["subnetwork unreachable", "Nincs kapcsolat a szerverrel. Ellenőrizd az internetkapcsolatot, majd próbáld újra."],
    ["Nem sikerült elindítani a helyi adatbázist. Indítsd újra az alkalmazást, majd próbálkozz újra.", "Nem sikerült elindítani a helyi adatbázist. Indítsd újra az alkalmazást, majd próbálkozz újra."],
    ["", "A bejelentkezés nem sikerült. Próbáld újra."],
  ])("%s", (message, shown) => {
    expect(mapSignInError(message)).toBe(shown);
  });
});

describe("rail", () => {
  it.each([
    ["anna.kiss@example.test", "AK"],
    ["john@example.test", "JO"],
    ["a..b@example.test", "AB"],
    ["x@example.test", "X"],
    [undefined, "U"],
  ])("initials of %s", (email, initials) => {
    expect(emailInitials(email)).toBe(initials);
  });

  it("shows ten routes without Automations to a user and eleven to an administrator", () => {
    expect(visibleRoutes(false).map((r) => r.label)).toEqual(["Chat", "Tasks", "Email", "Artifacts", "Skills", "Memory", "Projects", "Connections", "Apps", "MCP"]);
    expect(visibleRoutes(true)).toHaveLength(11);
  });

  it.each([
    ["verified", "var(--success)"],
    ["needs_review", "var(--warning)"],
    ["rejected", "var(--danger)"],
    ["something", "var(--text-hint)"],
  ])("status %s", (text, color) => {
    expect(statusColor(text)).toBe(color);
  });
});

describe("theme", () => {
  it("reads only the three lower-case choices back, and paints the document", () => {
    localStorage.setItem("varnok_theme", "Light");
    expect(getStoredTheme()).toBe("dark");
    expect(normalizeTheme("Light")).toBe("light");
    applyTheme("light");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(getStoredTheme()).toBe("light");
    applyTheme("dark");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });
});

describe("project errors", () => {
  it.each([
    ["duplicate: already_invited", "That user already has a pending invitation."],
    ["owner_cannot_leave", "The owner cannot leave. Transfer ownership or archive the project instead."],
    ["some other refusal", "some other refusal"],
    ["", "Something went wrong."],
  ])("%s", (message, shown) => {
    expect(toProjectError({ message }).message).toBe(shown);
  });
});
