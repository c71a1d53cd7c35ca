// Leaving the Email page or a draft card while its Gmail sign-in waits frees the loopback port at once.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createElement, type ReactElement } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { startOAuthStandin, type OAuthStandin } from "../../../tools/standins/oauth/index";
import { freshRun } from "./setup";
import { freePort, shellStandin, type ShellStandin } from "./standin-bridge";

let provider: OAuthStandin;
let shell: ShellStandin;
let port: number;

beforeAll(async () => {
  provider = await startOAuthStandin();
});
afterAll(() => provider.stop());
beforeEach(async () => {
  localStorage.clear();
  shell = shellStandin();
  port = await freePort();
  await freshRun(shell.handlers, { ...provider.settings(), VARNOK_OAUTH_CALLBACK_BASE: `http://127.0.0.1:${port}` }, shell.callbacks);
});
afterEach(async () => {
  cleanup();
  await shell.close();
  delete window.__VARNOK__;
});

const DRAFT = { id: "email-1-abcdef", to: "anna@pelda.hu", subject: "Ajánlat", body: "Szia", status: "local_draft", gmailConnected: false, sources: [], updatedAt: "2026-01-01T00:00:00.000Z" };

// The components come from the same fresh module run as the bridge above.
const PLACES: [string, () => Promise<ReactElement>][] = [
  ["the Email page", async () => createElement((await import("../../src/email/page/EmailPage")).EmailPage, { userId: "u1" })],
  ["an email draft card", async () => createElement((await import("../../src/email/EmailDraftCard")).EmailDraftCard, { draft: DRAFT as never, userId: "u1", onChange: () => undefined })],
];

describe("a Gmail sign-in that is still waiting", () => {
  it.each(PLACES)("ends with %s when it goes away", async (_name, make) => {
    const view = render(await make());
    fireEvent.click(screen.getByRole("button", { name: "Gmail csatlakoztatása" }));
    await vi.waitFor(() => expect(shell.opened).toHaveLength(1), { timeout: 30_000 });
    expect(shell.listening()).toEqual([port]);
    view.unmount();
    await vi.waitFor(() => expect(shell.listening()).toEqual([]), { timeout: 30_000 });
    expect(shell.cancelled).toEqual([port]);
    expect(shell.subscriptionCount()).toBe(0);
  });
});
