// varnok MCP stand-in: the SDK's reference server ("everything") over streamable HTTP.
//   start    runs until interrupted; prints {url} once the server listens
import { startEverythingServer } from "./index.ts";

const [command] = process.argv.slice(2);
if (command !== "start") {
  console.error("usage: mcp/cli.ts start");
  process.exit(2);
}
const server = await startEverythingServer();
console.log(JSON.stringify({ url: server.url }));
const stop = () => void server.close().finally(() => process.exit(0));
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
process.on("SIGHUP", stop);
