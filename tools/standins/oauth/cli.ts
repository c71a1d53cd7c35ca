// varnok OAuth stand-in:
//   start    runs until interrupted; prints {issuerUrl, extrasUrl, settings} (the app settings that point
//            every OAuth provider here, with stand-in client ids)
import { startOAuthStandin } from "./index.ts";

const [command] = process.argv.slice(2);
if (command !== "start") {
  console.error("usage: oauth/cli.ts start");
  process.exit(2);
}
const standin = await startOAuthStandin();
console.log(JSON.stringify({ issuerUrl: standin.issuerUrl, extrasUrl: standin.extrasUrl, settings: standin.settings() }));
const stop = () => void standin.stop().finally(() => process.exit(0));
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
