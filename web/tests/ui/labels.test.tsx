import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { StatusPill } from "../../src/frame/PageKit";
import { authLabel, isCode, shownLabel } from "../../src/ui/labels";

afterEach(cleanup);

describe("the label table", () => {
  it.each([
    ["read_only", "Read only", "Csak olvasás"],
    ["external_send", "Sends or publishes", "Küld vagy közzétesz"],
    ["file_read_back", "File read back", "A fájl visszaolvasva"],
    ["TaskRun", "Task run", "Feladatfuttatás"],
    ["waiting_approval", "Waiting for approval", "Jóváhagyásra vár"],
    // Codes without an entry still read as words.
    ["user_profile", "User profile", "User profile"],
    ["mcp.call_tool", "Mcp call tool", "Mcp call tool"],
    ["browser.extractTable", "Browser extract table", "Browser extract table"],
  ])("%s → %s / %s", (code, en, hu) => {
    expect(shownLabel(code, "en")).toBe(en);
    expect(shownLabel(code, "hu")).toBe(hu);
  });

  it.each(["Default", "MCP available", "docx-report", "3 to review", "setup running", ""])("leaves the text %j as it is", (text) => {
    expect(shownLabel(text)).toBe(text);
    expect(isCode(text)).toBe(false);
  });

  it.each([
    ["api_key", "API key"],
    ["oauth", "OAuth sign-in"],
    ["none", "No sign-in"],
  ])("a connection's sign-in %s reads %s", (type, words) => {
    expect(authLabel(type)).toBe(words);
  });

  it("a status pill shows a code as words and any other text as it is", () => {
    const { container } = render(
      <>
        <StatusPill text="read_only" />
        <StatusPill text="app.example.com" />
        <StatusPill text="Default" />
      </>,
    );
    expect([...container.querySelectorAll(".status-pill")].map((p) => p.textContent)).toEqual(["Read only", "app.example.com", "Default"]);
  });
});
