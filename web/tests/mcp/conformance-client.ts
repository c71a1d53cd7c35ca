// The client program the conformance suite starts: `tsx conformance-client.ts <server url>`.
// It connects with the application's own HTTP client, lists the tools and calls each with numbers.
import { StreamableHttpMcpClient } from "../../src/mcp/http-client";
import { createMcpServer } from "../../src/mcp/store";
import { setServiceTransport } from "../../src/shell/service-fetch";

// Outside the desktop shell the program plays the native side with Node's own fetch.
setServiceTransport((url, { sseUntilId: _ignored, ...init }) => fetch(url, init as RequestInit));

const url = process.argv[process.argv.length - 1];
const server = await createMcpServer({ userId: "conformance", name: "conformance", transport: "streamable_http", url });
const client = new StreamableHttpMcpClient();
await client.connect(server);
const tools = await client.listTools(server.id);
for (const tool of tools) {
  const result = await client.callTool(server.id, tool.name, { a: 2, b: 3 });
  console.log(`${tool.name}: ${result.success ? result.output : result.error}`);
}
process.exit(0);
