import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { listGatewayChannels } from "../../src/automations/gateway/channels";
import { GatewayPanel } from "../../src/automations/gateway/GatewayPanel";

afterEach(() => {
  cleanup();
  setCoworkerBackend(new MemoryCoworkerBackend());
  localStorage.clear();
});

describe("the gateway test panel", () => {
  it("creates a local channel in the active workspace and round-trips a task and its status", async () => {
    localStorage.setItem("active_workspace_id", "ws-7");
    render(<GatewayPanel userId="u1" />);
    await screen.findByText("No gateway channels.");
    fireEvent.click(screen.getByRole("button", { name: "Create local channel" }));
    await screen.findByText("local · linked");
    const [stored] = await listGatewayChannels({ userId: "u1" });
    expect(stored).toMatchObject({ displayName: "Local mock gateway", kind: "local", trustedSenderIds: ["local-user"], workspaceId: "ws-7" });

    const text = screen.getByLabelText("Message") as HTMLInputElement;
    expect(text.value).toBe("/task create a test file and verify it");
    fireEvent.keyDown(text, { key: "Enter" });
    await waitFor(() => expect(text.value).toMatch(/^\/status queue-\d+-[0-9a-z]{6}$/));
    const cards = await screen.findAllByTestId("gateway-message");
    expect(cards.map((c) => c.textContent?.split(" · ").slice(0, 2).join(" · "))).toEqual(["inbound · local-user", "outbound · varnok"]);

    fireEvent.change(screen.getByLabelText("Sender"), { target: { value: "someone" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(screen.getAllByTestId("gateway-message")).toHaveLength(3));
    expect(text.value).toMatch(/^\/status queue-/);
  });

  it("shows a loading failure in a red card", async () => {
    setCoworkerBackend({
      all: async () => {
        throw new Error("store unavailable");
      },
      get: async () => null,
      put: async () => undefined,
      delete: async () => undefined,
      replaceIf: async () => false,
    });
    render(<GatewayPanel userId="u1" />);
    expect((await screen.findByRole("alert")).textContent).toBe("store unavailable");
  });
});
