// The connect dialog's sign-in through the OAuth stand-in (oauth2-mock-server) and the shell's loopback listener.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";

import { startOAuthStandin, type OAuthStandin } from "../../../../tools/standins/oauth/index";
import { freshRun, type Modules } from "../setup";
import { authorizeRedirect, freePort, shellStandin, type ShellStandin } from "../standin-bridge";

let provider: OAuthStandin;
let shell: ShellStandin;
let m: Modules;

beforeAll(async () => {
  provider = await startOAuthStandin();
});
afterAll(() => provider.stop());
beforeEach(async () => {
  localStorage.clear();
  shell = shellStandin();
  const port = await freePort();
  m = await freshRun(shell.handlers, { ...provider.settings(), VARNOK_OAUTH_CALLBACK_BASE: `http://127.0.0.1:${port}` }, shell.callbacks);
});
afterEach(async () => {
  cleanup();
  await shell.close();
  delete window.__VARNOK__;
});

describe("connect dialog sign-in", () => {
  it("connects an X account through the provider and lists it, then offers another", async () => {
    shell.browser = async (url) => {
      await fetch(await authorizeRedirect(url));
    };
    const { ConnectDialog } = await import("../../../src/connections/page/ConnectDialog");
    const entry = m.hub.listConnectorHubEntries({ userId: "u1" }).find((e) => e.id === "x")!;
    render(<ConnectDialog providerId="x" provider={entry} name="X" userId="u1" isAdmin={false} projectId={null} onClose={() => {}} onSaved={() => {}} />);
    fireEvent.change(screen.getByLabelText("Label this account (optional, e.g. work)"), { target: { value: "  Work  " } });
    fireEvent.click(screen.getByRole("button", { name: "Connect X" }));
    await waitFor(() => expect(screen.getByText("Connected Work.")).toBeTruthy(), { timeout: 50_000 });
    const [account] = m.accounts.listProviderAccounts("x", { userId: "u1" });
    expect(account).toMatchObject({ accountLabel: "Work", status: "connected" });
    const row = document.querySelector(`.connected-account[data-account="${account!.id}"]`) as HTMLElement;
    expect(within(row).getByText("Work")).toBeTruthy();
    expect(screen.getByText("Connect another X account")).toBeTruthy();
  });

  it("a refused sign-in shows the provider's failure and stores nothing", async () => {
    shell.browser = async (url) => {
      const sent = new URL(url).searchParams;
      const back = new URL(sent.get("redirect_uri")!);
      back.searchParams.set("state", "forged");
      back.searchParams.set("code", "c");
      await fetch(back);
    };
    const { ConnectDialog } = await import("../../../src/connections/page/ConnectDialog");
    const entry = m.hub.listConnectorHubEntries({ userId: "u1" }).find((e) => e.id === "x")!;
    render(<ConnectDialog providerId="x" provider={entry} name="X" userId="u1" isAdmin={false} projectId={null} onClose={() => {}} onSaved={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Connect X" }));
    await waitFor(() => expect(screen.getByText("Security check failed. Please try again.")).toBeTruthy(), { timeout: 50_000 });
    expect(m.accounts.listProviderAccounts("x", { userId: "u1" })).toEqual([]);
  });
});
