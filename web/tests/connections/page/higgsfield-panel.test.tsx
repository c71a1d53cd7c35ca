import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";

import { freshMcp, USER } from "../../mcp/setup";

afterEach(() => cleanup());

describe("Higgsfield panel", () => {
  it("with no server at all, Test connection checks the command-line tool", async () => {
    const run = await freshMcp({
      cli_run: (a) => {
        const args = a.args as string[];
        if (args[0] === "version") return { success: true, stdout: "higgsfield 1.4.2\n", exit_code: 0 };
        return { success: true, stdout: '{"email":"a@b.test"}', exit_code: 0 };
      },
    });
    const { HiggsfieldPanel } = await import("../../../src/connections/page/HiggsfieldPanel");
    render(<HiggsfieldPanel projectId={null} userId={USER} onBack={() => {}} />);
    await waitFor(() => expect(screen.getAllByText("Add MCP URL or use CLI").length).toBeGreaterThan(0));
    expect(screen.getByText("No tools yet. Connect & inspect to discover the Higgsfield tool catalog.")).toBeTruthy();
    fireEvent.click(screen.getByText("Test connection"));
    await waitFor(() => expect(document.querySelector(".higgsfield-message")?.textContent).toBe(" · ✓ Higgsfield CLI is installed and signed in. (higgsfield 1.4.2)"));
    expect(run.calls.filter((c) => c.name === "cli_run").map((c) => (c.args.args as string[])[0])).toEqual(["version", "account"]);
    expect(await run.mcp.listMcpServers({ userId: USER })).toEqual([]);
  });

  it("labels a tool's review state", async () => {
    await freshMcp();
    const { toolReviewLabel } = await import("../../../src/connections/page/HiggsfieldPanel");
    const base = { approved: false, enabled: false, flags: [] as { kind: string; severity: string; message: string }[] };
    expect(toolReviewLabel({ ...base, approved: true, enabled: true } as never).text).toBe("approved");
    expect(toolReviewLabel({ ...base, flags: [{ kind: "mentions_secrets", severity: "critical", message: "m" }] } as never).text).toBe("blocked");
    expect(toolReviewLabel(base as never).text).toBe("pending review");
    expect(toolReviewLabel({ ...base, approved: true, enabled: true, flags: [{ kind: "metadata_changed", severity: "warn", message: "m" }] } as never).text).toBe("changed — re-review");
  });
});
