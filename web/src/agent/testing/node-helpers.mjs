// Node-only helpers of the agent's tests. Kept in plain JavaScript with a declaration file beside it,
// so that the web application's type check never reaches into the stand-ins or Node's own modules.
import { createServer } from "node:http";

export { startLocalBackend } from "../../../../tools/standins/cloud/index.ts";

/** A proxy stand-in that answers 200 with one SSE line and then sends nothing more. */
export async function startStallingProxy(line) {
  const server = createServer((_req, res) => {
    res.writeHead(200, { "content-type": "text/event-stream" });
    res.write(line);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    stop: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

export { startFaultProxy } from "../../../../e2e/fault-proxy.mjs";
