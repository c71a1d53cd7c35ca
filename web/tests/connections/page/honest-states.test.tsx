// What the connections pages say must hold: a state, result or failure shown is the one the user has.
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";

import type { ToolPackManifest } from "../../../src/tools";
import { freshRun, type Modules } from "../setup";

let m: Modules;
let dialog: typeof import("../../../src/connections/page/ConnectDialog");
let page: typeof import("../../../src/connections/page/ConnectionsPage");
let email: typeof import("../../../src/email");

beforeEach(async () => {
  localStorage.clear();
  m = await freshRun();
  const collections = await import("../../../src/data/collections");
  collections.setCoworkerBackend(new collections.MemoryCoworkerBackend());
  dialog = await import("../../../src/connections/page/ConnectDialog");
  page = await import("../../../src/connections/page/ConnectionsPage");
  email = await import("../../../src/email");
});
afterEach(() => {
  cleanup();
  delete window.__VARNOK__;
});

const U = "u1";
const entryOf = (id: string, ctx: { userId: string; workspaceId?: string } = { userId: U }) => m.hub.listConnectorHubEntries(ctx).find((e) => e.id === id)!;

/** A Billingo address where nothing listens, so a Test cannot reach the service. */
async function unreachableBillingo(): Promise<void> {
  const probe = createServer();
  await new Promise<void>((done) => probe.listen(0, "127.0.0.1", done));
  const { port } = probe.address() as AddressInfo;
  await new Promise<void>((done) => probe.close(() => done()));
  await m.secrets.setConnectionSecret("VARNOK_BILLINGO_API_URL", `http://127.0.0.1:${port}/v3`);
}

async function billingoAccount(workspaceId?: string) {
  const ctx = { userId: U, ...(workspaceId ? { workspaceId } : {}) };
  return m.accounts.saveApiKeyAccount({ ctx, providerId: "billingo", accountLabel: "Billingo account", fields: { BILLINGO_API_KEY: "key-1" } });
}

const ECHO_PACK: ToolPackManifest = {
  id: "echo",
  name: "Echo",
  description: "",
  auth: { type: "api_key", envVars: ["ECHO_API_KEY"] },
  tools: [{ name: "echo.args", description: "Answers its arguments.", risk: "read_only", run: async (args) => ({ success: true, output: JSON.stringify(args) }) }],
};

const CASES: { name: string; check: () => Promise<void> }[] = [
  {
    name: "a declared provider with a stored key is not Connected and stays under Available soon",
    check: async () => {
      await m.accounts.saveApiKeyAccount({ ctx: { userId: U }, providerId: "slack", accountLabel: "Slack", fields: { SLACK_BOT_TOKEN: "xoxb-1" } });
      expect(entryOf("slack").runtime).toBe("coming_soon");
      render(<page.ConnectionsPage userId={U} projectId={null} isAdmin={false} />);
      await waitFor(() => expect(document.querySelector('.provider-card[data-provider="github"]')).not.toBeNull());
      expect(document.querySelector('.provider-card[data-provider="slack"]')).toBeNull();
      fireEvent.click(screen.getByText("Show upcoming"));
      const soon = screen.getByText("Available soon").closest("section")!;
      const card = soon.querySelector('.provider-card[data-provider="slack"]')!;
      expect(card.querySelector(".provider-state")!.textContent).toBe("Coming soon");
      expect(card.textContent).not.toContain("Connected");
    },
  },
  {
    name: "a declared provider is not offered in the main grid and its connect dialog has no credential form",
    check: async () => {
      render(<page.ConnectionsPage userId={U} projectId={null} isAdmin={false} />);
      await waitFor(() => expect(document.querySelector('.provider-card[data-provider="github"]')).not.toBeNull());
      expect(document.querySelector('.provider-card[data-provider="resend"]')).toBeNull();
      cleanup();
      render(<dialog.ConnectDialog providerId="resend" provider={entryOf("resend")} name="Resend" userId={U} isAdmin={false} projectId={null} onClose={() => {}} onSaved={() => {}} />);
      expect(document.querySelector('input[type="password"]')).toBeNull();
      expect(screen.queryByText("Connect")).toBeNull();
      expect(screen.getByText("Native tools are not implemented yet. No fake capability.")).toBeTruthy();
    },
  },
  {
    name: "a failed Test leaves the account marked failing with the time, as a sentence with the code under Details",
    check: async () => {
      await unreachableBillingo();
      const account = await billingoAccount();
      render(<dialog.ConnectDialog providerId="billingo" provider={entryOf("billingo")} name="Billingo" userId={U} isAdmin={false} projectId={null} onClose={() => {}} onSaved={() => {}} />);
      const row = document.querySelector(`.connected-account[data-account="${account.id}"]`) as HTMLElement;
      fireEvent.click(within(row).getByText("Test"));
      const message = await waitFor(() => {
        const found = document.querySelector(".connect-message");
        expect(found).not.toBeNull();
        return found as HTMLElement;
      });
      expect(message.firstChild!.textContent).toBe("Test failed: Billingo could not be reached.");
      expect(message.querySelector("details summary")!.textContent).toBe("Details");
      expect(message.querySelector("details code")!.textContent).toMatch(/^billingo_request_failed: /);
      const stored = m.accounts.listProviderAccounts("billingo", { userId: U })[0]!;
      expect(stored).toMatchObject({ lastTestResult: "failed" });
      expect(stored.lastTestedAt).toBeTruthy();
      const status = within(row).getByText(/test failed/);
      expect(status.getAttribute("style")).toContain("var(--warning)");
      expect(row.textContent).not.toMatch(/connected · tested/);
    },
  },
  {
    name: "credentials stored for another project are not Connected here and can be taken over",
    check: async () => {
      await billingoAccount("project-a");
      expect(entryOf("billingo", { userId: U, workspaceId: "project-a" }).runtime).toBe("connected");
      const here = entryOf("billingo", { userId: U, workspaceId: "project-b" });
      expect(here.runtime).toBe("other_project");
      expect(m.registry.createConnectionRegistry(U, "project-b").isConfigured("billingo")).toBe(false);
      render(<dialog.ConnectDialog providerId="billingo" provider={here} name="Billingo" userId={U} isAdmin={false} projectId="project-b" onClose={() => {}} onSaved={() => {}} />);
      fireEvent.click(screen.getByText("Use in this project"));
      await waitFor(() => expect(screen.getByText("Billingo can now be used in this project.")).toBeTruthy());
      expect(entryOf("billingo", { userId: U, workspaceId: "project-b" }).runtime).toBe("connected");
      // The other project keeps its own account.
      expect(entryOf("billingo", { userId: U, workspaceId: "project-a" }).runtime).toBe("connected");
    },
  },
  {
    name: "an administrator without developer mode is told how to finish the setup, not to ask an administrator",
    check: async () => {
      expect(entryOf("github").runtime).toBe("developer_setup_missing");
      render(<dialog.ConnectDialog providerId="github" provider={entryOf("github")} name="GitHub" userId={U} isAdmin projectId={null} onClose={() => {}} onSaved={() => {}} />);
      expect(screen.getByText("Varnok developer setup is missing. Turn on Developer mode in Settings to set GITHUB_CLIENT_ID, GITHUB_CLIENT_SECRET.")).toBeTruthy();
      expect(screen.queryByText(/Ask the Varnok admin/)).toBeNull();
    },
  },
  {
    name: "mock and __mock written into a call's arguments do not reach the tool",
    check: async () => {
      await m.accounts.saveApiKeyAccount({ ctx: { userId: U }, providerId: "echo", accountLabel: "Echo", fields: { ECHO_API_KEY: "k" } });
      const registry = m.registry.createConnectionRegistry(U, null, { manifests: [ECHO_PACK] });
      const result = await registry.call("echo", "echo.args", { text: "hi", mock: true, __mock: true });
      expect(result).toMatchObject({ success: true });
      expect(JSON.parse(result.output)).toEqual({ text: "hi" });
    },
  },
  {
    name: "an e-mail draft edited after its save updates the Gmail draft, not a new one",
    check: async () => {
      const calls: { tool: string; args: Record<string, unknown> }[] = [];
      const registry = { call: async (_p: string, tool: string, args: Record<string, unknown>) => (calls.push({ tool, args }), { success: true, output: "", details: { draftId: "d1" } }) };
      const shown = { id: "email-1", to: "anna@pelda.hu", subject: "Ajánlat", body: "Edited text", status: "gmail_draft_created" as const, gmailConnected: true, gmailDraftId: "d1", sources: [], updatedAt: "" };
      await email.saveGmailDraft(U, shown, registry);
      expect(calls).toEqual([{ tool: "google.gmail.update_draft", args: { draftId: "d1", to: "anna@pelda.hu", subject: "Ajánlat", body: "Edited text" } }]);
    },
  },
];

describe("honest connection states", () => {
  it.each(CASES)("$name", async ({ check }) => check());
});
