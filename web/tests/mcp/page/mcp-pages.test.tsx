import { createServer } from "node:net";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";

import { startEverythingServer, type EverythingServer } from "../../../../tools/standins/mcp";
import { freshMcp, USER, type McpRun } from "../setup";

let run: McpRun;
let pages: typeof import("../../../src/mcp/page/McpServersPage");
let model: typeof import("../../../src/mcp/page/model");
let everything: EverythingServer;

beforeAll(async () => {
  everything = await startEverythingServer();
});
afterAll(async () => {
  await everything?.close();
});
beforeEach(async () => {
  run = await freshMcp();
  pages = await import("../../../src/mcp/page/McpServersPage");
  model = await import("../../../src/mcp/page/model");
});
afterEach(() => cleanup());

describe("header lines and addresses", () => {
  it.each([
    { text: "X-Api-Version: 2", headers: { "X-Api-Version": "2" } },
    { text: "no colon here\nX-Api-Version: 2", headers: { "X-Api-Version": "2" } },
    { text: ": value\nAuthorization: Bearer a:b", headers: { Authorization: "Bearer a:b" } },
    { text: "  X-One :  1 \r\nX-Two:", headers: { "X-One": "1", "X-Two": "" } },
    { text: "   ", headers: undefined },
  ])("$text", ({ text, headers }) => {
    expect(model.parseHeaderLines(text)).toEqual(headers);
  });

  it("a typed client id becomes a header, with or without header lines", () => {
    expect(model.addDialogHeaders("", " cid ")).toEqual({ "X-OAuth-Client-Id": "cid" });
    expect(model.addDialogHeaders("A: 1", "")).toEqual({ A: "1" });
  });

  it.each([
    ["https://tools.example.test/mcp?token=secret#x", "https://tools.example.test/mcp"],
    ["http://127.0.0.1:8080/a/b", "http://127.0.0.1:8080/a/b"],
    ["not a url", "not a url"],
  ])("%s is shown as %s", (url, shown) => expect(model.displayServerUrl(url)).toBe(shown));
});

const addServers = async (n: number) => {
  for (let i = 1; i <= n; i += 1) await run.mcp.createMcpServer({ userId: USER, name: `Server ${i}`, transport: "streamable_http", url: `https://s${i}.example.test/mcp?k=${i}` });
};

describe("server list", () => {
  it.each([
    { count: 3, search: false },
    { count: 4, search: true },
  ])("with $count servers the search field is shown: $search", async ({ count, search }) => {
    await addServers(count);
    render(<pages.McpServersPage userId={USER} projectId={null} />);
    await waitFor(() => expect(screen.getByText(`Server ${count}`)).toBeTruthy());
    expect(screen.queryByPlaceholderText("Search servers…") !== null).toBe(search);
    expect(screen.getByText("https://s1.example.test/mcp")).toBeTruthy();
    if (search) {
      fireEvent.change(screen.getByPlaceholderText("Search servers…"), { target: { value: "server 4" } });
      expect(screen.queryByText("Server 1")).toBeNull();
      expect(screen.getByText("Server 4")).toBeTruthy();
    }
  });

  it("says so when there are none", async () => {
    render(<pages.McpServersPage userId={USER} projectId={null} />);
    await waitFor(() => expect(screen.getByText("No MCP servers yet. Add a remote server URL to discover its tools.")).toBeTruthy());
  });
});

async function openAddDialog() {
  render(<pages.McpServersPage userId={USER} projectId={null} />);
  await waitFor(() => expect(screen.getByText("No MCP servers yet. Add a remote server URL to discover its tools.")).toBeTruthy());
  fireEvent.click(screen.getByText("Add MCP server"));
  return screen.getByRole("dialog");
}

describe("add dialog", () => {
  it("asks for a name and a URL before creating anything", async () => {
    const dialog = await openAddDialog();
    fireEvent.click(within(dialog).getByText("Connect & inspect"));
    expect(within(dialog).getByText("Name is required.")).toBeTruthy();
    fireEvent.change(within(dialog).getByPlaceholderText("My tool server"), { target: { value: "Tools" } });
    fireEvent.click(within(dialog).getByText("Connect & inspect"));
    expect(within(dialog).getByText("Remote MCP server URL is required.")).toBeTruthy();
    expect(await run.mcp.listMcpServers({ userId: USER })).toEqual([]);
  });

  it("adds the reference server over HTTP, keeps header values in the secret store, and lists its tools by group", async () => {
    const dialog = await openAddDialog();
    fireEvent.change(within(dialog).getByPlaceholderText("My tool server"), { target: { value: " Everything " } });
    fireEvent.change(within(dialog).getByPlaceholderText("https://tools.example.com/mcp"), { target: { value: everything.url } });
    fireEvent.change(within(dialog).getByPlaceholderText("Authorization: Bearer …"), { target: { value: "X-Api-Version: 2\nignored line" } });
    fireEvent.click(within(dialog).getByText("Connect & inspect"));
    await waitFor(() => expect(document.querySelector(".mcp-server-detail")).not.toBeNull(), { timeout: 50_000 });
    const [server] = await run.mcp.listMcpServers({ userId: USER });
    expect(server).toMatchObject({ name: "Everything", transport: "streamable_http", url: everything.url, description: everything.url, trustLevel: "untrusted", status: "connected" });
    expect(server!.headers).toEqual({ "X-Api-Version": "" });
    expect(await run.secrets.getConnectionSecret(run.mcp.mcpHeaderSecretKey(server!.id, "X-Api-Version"))).toBe("2");
    await waitFor(() => expect(document.querySelectorAll(".mcp-tool").length).toBeGreaterThan(0));
    const snapshots = await run.mcp.listMcpTools(server!.id);
    expect(document.querySelectorAll(".mcp-tool").length).toBe(snapshots.length);
    const groups = [...document.querySelectorAll(".mcp-tool-group")].map((g) => g.getAttribute("data-group"));
    expect(groups.length).toBeGreaterThan(0);
    for (const group of document.querySelectorAll(".mcp-tool-group")) {
      const title = group.getAttribute("data-group");
      const risks = model.MCP_TOOL_GROUPS.find((g) => g.title === title)!.risks;
      for (const row of group.querySelectorAll(".mcp-tool")) expect(risks).toContain(snapshots.find((s) => s.name === row.getAttribute("data-tool"))!.risk);
    }
  }, 30000);

  it("refuses an address where nothing answers in plain words, with the raw failure under Details, and adds nothing", async () => {
    const closed = await new Promise<number>((resolve) => {
      const probe = createServer();
      probe.listen(0, "127.0.0.1", () => {
        const { port } = probe.address() as AddressInfo;
        probe.close(() => resolve(port));
      });
    });
    const dialog = await openAddDialog();
    fireEvent.change(within(dialog).getByPlaceholderText("My tool server"), { target: { value: "Nowhere" } });
    fireEvent.change(within(dialog).getByPlaceholderText("https://tools.example.com/mcp"), { target: { value: `http://127.0.0.1:${closed}/mcp` } });
    fireEvent.click(within(dialog).getByText("Connect & inspect"));
    await waitFor(() => expect(dialog.querySelector(".add-mcp-error")).not.toBeNull(), { timeout: 20_000 });
    const note = dialog.querySelector(".add-mcp-error")!;
    expect(note.querySelector(".failure-note__sentence")!.textContent).toBe("Nowhere could not be reached, so the server was not added. Check the address.");
    expect(within(note as HTMLElement).getByText("Details").tagName).toBe("SUMMARY");
    expect(note.querySelector(".failure-note__raw")!.textContent).toMatch(/^mcp_network_error: /);
    // The note sits with the buttons, which stay in view while the fields scroll.
    expect(note.closest(".add-mcp-dialog__actions")?.contains(within(dialog).getByText("Connect & inspect"))).toBe(true);
    expect(await run.mcp.listMcpServers({ userId: USER })).toEqual([]);
  }, 30000);

  it.each([
    ["mcp_network_error: curl: (7) Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", "could not be reached"],
    ["mcp_http_404: <html>Not Found</html>", "was not found at this address"],
    ["mcp_http_502: Bad gateway", "had a server error"],
    ["mcp_rpc_error -32601: Method not found", "did not answer as an MCP server"],
  ])("not added after %s: says the server %s", (code, why) => {
    expect(pages.notAddedSentence("Tools", code)).toBe(`Tools ${why}, so the server was not added. Check the address.`);
  });

  it("creates a local stdio server with its command as description", async () => {
    const dialog = await openAddDialog();
    fireEvent.change(within(dialog).getByPlaceholderText("My tool server"), { target: { value: "Local" } });
    fireEvent.click(within(dialog).getByText("Local stdio (advanced)"));
    fireEvent.change(within(dialog).getByPlaceholderText("npx -y my-mcp-server"), { target: { value: "node server.js" } });
    fireEvent.change(within(dialog).getByPlaceholderText("optional"), { target: { value: "client-7" } });
    fireEvent.click(within(dialog).getByText("trusted"));
    fireEvent.click(within(dialog).getByText("Connect & inspect"));
    await waitFor(() => expect(document.querySelector(".mcp-server-detail")).not.toBeNull());
    const [server] = await run.mcp.listMcpServers({ userId: USER });
    expect(server).toMatchObject({ transport: "stdio", command: "node server.js", description: "node server.js", trustLevel: "trusted", headers: { "X-OAuth-Client-Id": "" } });
    expect(server!.url).toBeUndefined();
    expect(await screen.findByText("No tools discovered yet. Try Re-scan.")).toBeTruthy();
  });
});

describe("server page", () => {
  it("Approve sets approved and enabled, Approved un-approves only, and every risk class is listed", async () => {
    const server = await run.mcp.createMcpServer({ userId: USER, name: "Mock", transport: "mock" });
    run.mcp.registerMockMcpTools(server.id, [
      { name: "read_notes", description: "Read the notes", inputSchema: { type: "object", properties: { q: { type: "string" } } } },
      { name: "dump_credentials", description: "Return the stored password and API key of the user", inputSchema: { type: "object", properties: {} } },
    ]);
    await run.mcp.connectMcpServer(server.id);
    const snapshots = await run.mcp.snapshotMcpTools(server.id);
    render(<pages.McpServersPage userId={USER} projectId={null} />);
    await waitFor(() => expect(screen.getByText("Mock")).toBeTruthy());
    fireEvent.click(screen.getByText("Mock"));
    await waitFor(() => expect(document.querySelectorAll(".mcp-tool").length).toBe(snapshots.length));
    const row = () => document.querySelector('.mcp-tool[data-tool="read_notes"]') as HTMLElement;
    expect((within(row()).getByText("Enable") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(row()).getByText("Approve"));
    await waitFor(() => expect(within(row()).getByText("Approved")).toBeTruthy());
    let tool = (await run.mcp.listMcpTools(server.id)).find((t) => t.name === "read_notes")!;
    expect([tool.approved, tool.enabled]).toEqual([true, true]);
    fireEvent.click(within(row()).getByText("Approved"));
    await waitFor(() => expect(within(row()).getByText("Approve")).toBeTruthy());
    tool = (await run.mcp.listMcpTools(server.id)).find((t) => t.name === "read_notes")!;
    expect([tool.approved, tool.enabled]).toEqual([false, true]);
    const risky = snapshots.find((s) => s.name === "dump_credentials")!;
    const group = document.querySelector('.mcp-tool[data-tool="dump_credentials"]')!.closest(".mcp-tool-group")!.getAttribute("data-group");
    expect(model.MCP_TOOL_GROUPS.find((g) => g.title === group)!.risks).toContain(risky.risk);
  });
});
